#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace plclink {

// Numbers of the classic comm control where one fits, so that operators who know them recognise
// them; 8101 is this component's own.
namespace commerr {
inline constexpr std::int32_t deviceUnavailable = 68;
inline constexpr std::int32_t invalidPropertyValue = 380;
inline constexpr std::int32_t portOpened = 8000;
inline constexpr std::int32_t invalidPortNumber = 8002;
inline constexpr std::int32_t portAlreadyOpen = 8005;
inline constexpr std::int32_t cannotSetCommState = 8015;
inline constexpr std::int32_t portNotOpen = 8018;
inline constexpr std::int32_t readError = 8020;
inline constexpr std::int32_t writeError = 8101;

// The description of each number: the one place where it is written.
std::string describe(std::int32_t number);
} // namespace commerr

// The one failure a serial port operation raises: a number an operator can look up and a
// description that says what failed, followed by the detail of this failure (the device and the
// system's reason), if there is one.
class CommError : public std::runtime_error {
public:
    explicit CommError(std::int32_t number, const std::string& detail = {})
        : std::runtime_error(commerr::describe(number) +
                             (detail.empty() ? std::string() : " (" + detail + ")"))
        , m_number(number) {}

    std::int32_t number() const { return m_number; }
    std::string description() const { return what(); }

private:
    std::int32_t m_number;
};

} // namespace plclink
