#pragma once

#include <cstddef>
#include <string_view>

namespace plclink {

// Bytes that grow at their end, as an answer comes in a character at a time, up to a flood of
// tens of millions. A standard string grows by allocating anew and copying, so that at each growth
// the old bytes and their copy are both held; these grow in place (realloc, which moves a large
// block's pages rather than copying them), so that they hold about one byte for each byte even
// while they grow.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string_view bytes) { *this += bytes; }
    Bytes(const Bytes& other)
        : Bytes(std::string_view(other)) {}
    Bytes(Bytes&& other) noexcept { swap(other); }
    Bytes& operator=(Bytes other) noexcept {
        swap(other);
        return *this;
    }
    Bytes& operator=(std::string_view bytes) { return *this = Bytes(bytes); }
    ~Bytes();

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    operator std::string_view() const { return {m_data, m_size}; }
    bool operator==(std::string_view other) const { return std::string_view(*this) == other; }

    // `more` is no part of these bytes, which the growth may move. Throws std::bad_alloc where
    // the memory for them is not to be had.
    Bytes& operator+=(std::string_view more);
    // Keeps the first `size` bytes, or all where there are fewer.
    void truncate(std::size_t size);
    // Empties them and gives their memory back, which a flood's answer would otherwise keep.
    void clear() { *this = Bytes(); }
    void swap(Bytes& other) noexcept;

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace plclink
