#pragma once

#include "serial_line.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace plclink {

inline constexpr std::int16_t exchangePort = 1;
inline constexpr const char* exchangeSettings = "9600,N,8,1";
inline constexpr int emptyPollLimit = 1000;

// How an exchange ended.
enum class ExchangeEnd {
    answerComplete,
    timedOut,
    failed, // an error report
    stopped,
};

// Why an exchange ends without its answer, told before it closes the port.
struct ExchangeFailure {
    ExchangeEnd end; // timedOut or failed
    std::int16_t port;
    // The error that ended it; 0 and empty for a time-out, where none was raised.
    std::int32_t number = 0;
    std::string description;
};

// The window's reactions to what happens during an exchange, and how it tells the operator why it
// failed; a reaction the window does not set does nothing.
struct ExchangeEvents {
    std::function<void(const std::string& frame)> frameSent = [](const std::string&) {};
    std::function<void(const std::string& lastCharacter, const std::string& buffer)> pollResult =
        [](const std::string&, const std::string&) {};
    std::function<void()> timeOut = [] {};
    std::function<void(std::string& buffer)> answerComplete = [](std::string&) {};
    std::function<void(std::int32_t number)> error = [](std::int32_t) {};
    // Modal: returns when the operator has seen it.
    std::function<void(const ExchangeFailure& failure)> failure = [](const ExchangeFailure&) {};
};

// Runs one exchange inside the caller: open the port, send the frame, poll for the answer until
// ETX, close the port. `processEvents` processes pending user-interface events; it runs before
// every poll, so the user interface stays live and may start another exchange inside this one.
// Once `stop` is requested the exchange ends at its next step without any further event, poll or
// message, and closes the port it opened.
ExchangeEnd runExchange(SerialLine& port, std::string frame, std::string& buffer,
                        std::string& lastCharacter, const ExchangeEvents& events,
                        const std::function<void()>& processEvents, std::stop_token stop);

} // namespace plclink
