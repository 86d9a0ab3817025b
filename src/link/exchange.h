#pragma once

#include "bytes.h"
#include "comm_error.h"
#include "serial_line.h"

#include <chrono>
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
    // The error that ended it, and what was found of it; 0 and none for a time-out, where none was
    // raised.
    std::int32_t number = 0;
    FailureFacts facts;
};

// The window's reactions to what happens during an exchange, and how it tells the operator why it
// failed; a reaction the window does not set does nothing.
struct ExchangeEvents {
    std::function<void(const std::string& frame)> frameSent = [](const std::string&) {};
    std::function<void(const std::string& lastCharacter, const Bytes& buffer)> pollResult =
        [](const std::string&, const Bytes&) {};
    std::function<void()> timeOut = [] {};
    std::function<void(Bytes& buffer)> answerComplete = [](Bytes&) {};
    std::function<void(std::int32_t number)> error = [](std::int32_t) {};
    // Modal: returns when the operator has seen it.
    std::function<void(const ExchangeFailure& failure)> failure = [](const ExchangeFailure&) {};
};

// Processes pending user-interface events. Given a time still ahead, it waits for events until
// then and returns once it has processed some (characters arriving on the port among them) or the
// time has come; given a time that has passed, it does not wait.
using ProcessEvents = std::function<void(std::chrono::steady_clock::time_point until)>;

// Runs one exchange inside the caller: open the port, send the frame, poll for the answer until
// ETX, close the port. `processEvents` runs before every poll, so the user interface stays live
// and may start another exchange inside this one; after a poll that brought nothing, it is also
// how the exchange waits for the next poll's time, so that the wait is the event loop's own.
// Once `stop` is requested the exchange ends at its next step without any further event, poll or
// message, and closes the port it opened.
ExchangeEnd runExchange(SerialLine& port, std::string frame, Bytes& buffer,
                        std::string& lastCharacter, const ExchangeEvents& events,
                        const ProcessEvents& processEvents, std::stop_token stop);

} // namespace plclink
