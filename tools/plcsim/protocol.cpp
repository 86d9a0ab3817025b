/*
 * Turns one request frame into one reply. answer() checks the framing, cuts out the header and
 * hands the rest as a Body to serve(), which consumes it from left to right, so its calls must
 * follow the order of the fields on the line. A field that does not parse throws Malformed, whose
 * code ends up in the NAK reply. serve() works on a copy of the memory, which replaces the
 * caller's only after the whole body is accepted.
 */
#include "protocol.h"

#include <cstdio>

namespace plcsim {
namespace {

constexpr char ENQ = 5, EOT = 4, ETX = 3;

struct Malformed {
    const char* code;
};

// Reads the fields of a request body from left to right.
class Body {
public:
    explicit Body(std::string text)
        : m_text(std::move(text)) {}

    // Gives 0 to 255: "1F" becomes 1 * 16 + 15 = 31. Lower-case digits are rejected.
    int hexCount() {
        const std::string digits = take(2);
        int value = 0;
        for (char c : digits) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                throw Malformed{"0002"};
            value = value * 16 + digit;
        }
        return value;
    }
    std::string take(std::size_t n) {
        if (m_pos + n > m_text.size())
            throw Malformed{"0003"};
        std::string field = m_text.substr(m_pos, n);
        m_pos += n;
        return field;
    }
    std::string name() { return take(static_cast<std::size_t>(hexCount())); }
    void end() const {
        if (m_pos != m_text.size())
            throw Malformed{"0004"};
    }

private:
    std::string m_text;
    std::size_t m_pos = 0;
};

// The mask keeps the field at two digits, so 256 would come out as "00".
std::string hex2(std::size_t n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02zX", n & 0xFF);
    return text;
}

// Characters of one element: a WORD or an INT as four hexadecimal digits, a UDINT as eight.
std::size_t elementWidth(const std::string& type) {
    return type == "20" ? 8 : 4;
}

bool listForm(const std::string& type) {
    return type == "SS" || type == "02" || type == "06";
}
bool rangeForm(const std::string& type) {
    return type == "SB" || type == "1B" || type == "20";
}

// Looks up with find(), so reading an unknown name adds no entry; whatever was never written reads
// as zeros.
std::string element(const Memory& memory, const std::string& name, std::size_t i,
                    std::size_t width) {
    auto it = memory.find(name);
    if (it == memory.end() || i >= it->second.size() || it->second[i].empty())
        return std::string(width, '0');
    return it->second[i];
}

std::string serve(char command, const std::string& type, Body body, Memory& memory) {
    const std::size_t width = elementWidth(type);
    std::string data;
    if (listForm(type)) {
        const int blocks = body.hexCount();
        if (command == 'R')
            data = hex2(static_cast<std::size_t>(blocks));
        for (int b = 0; b < blocks; ++b) {
            const std::string name = body.name();
            if (command == 'W') {
                memory[name] = {body.take(width)};
            } else {
                // The length sent is that of the stored text, which can differ from `width` if
                // another type wrote it.
                const std::string value = element(memory, name, 0, width);
                data += hex2(value.size()) + value;
            }
        }
    } else if (rangeForm(type)) {
        const std::string name = body.name();
        const auto count = static_cast<std::size_t>(body.hexCount());
        if (command == 'R')
            data = hex2(count);
        // Grows but never shrinks, so a shorter write keeps the later elements. Slots added by a
        // read stay empty and read as zeros.
        auto& elements = memory[name];
        if (elements.size() < count)
            elements.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (command == 'W')
                elements[i] = body.take(width);
            else
                data += element(memory, name, i, width);
        }
    } else {
        throw Malformed{"0001"};
    }
    body.end();
    return data;
}

} // namespace

std::string answer(const std::string& frame, Memory& memory) {
    // Seven is ENQ, five header characters and EOT, with an empty body. In ENQ 00RSB02AB02 EOT the
    // header is "00RSB" and the body "02AB02": name "AB", two elements.
    const bool framed = frame.size() >= 7 && frame.front() == ENQ && frame.back() == EOT;
    const std::string header = framed ? frame.substr(1, 5) : std::string();
    try {
        // The '?' sends an unframed request to the 0001 reply before the substr() calls below,
        // which need the full length.
        const char command = framed ? frame[3] : '?';
        if (command != 'R' && command != 'W')
            throw Malformed{"0001"};
        const std::string type = frame.substr(4, 2);
        // A write that fails half-way changes nothing.
        Memory changed = memory;
        std::string data = serve(command, type, Body(frame.substr(6, frame.size() - 7)), changed);
        memory = std::move(changed);
        return ACK + header + data + ETX;
    } catch (const Malformed& m) {
        return NAK + header + m.code + ETX;
    }
}

} // namespace plcsim
