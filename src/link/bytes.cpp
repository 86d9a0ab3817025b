/*
 * Holds the bytes in one malloc block that an append enlarges as needed, while truncating lowers
 * the size alone and leaves the capacity for later appends.
 */
#include "bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace plclink {

Bytes::~Bytes() {
    std::free(m_data);
}

Bytes& Bytes::operator+=(std::string_view more) {
    // Subtracting cannot wrap, as the size never exceeds the capacity.
    if (more.size() > m_capacity - m_size) {
        // Doubling, so that growing a byte at a time costs a constant time a byte.
        const std::size_t capacity =
            std::max({m_size + more.size(), 2 * m_capacity, std::size_t(64)});
        char* grown = static_cast<char*>(std::realloc(m_data, capacity));
        // A failed realloc leaves the old block alone, so the bytes held so far survive the throw.
        if (!grown)
            throw std::bad_alloc();
        m_data = grown;
        m_capacity = capacity;
    }
    if (!more.empty())
        std::memcpy(m_data + m_size, more.data(), more.size());
    m_size += more.size();
    return *this;
}

void Bytes::truncate(std::size_t size) {
    m_size = std::min(m_size, size);
}

void Bytes::swap(Bytes& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
}

} // namespace plclink
