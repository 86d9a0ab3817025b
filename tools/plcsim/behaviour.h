#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace plcsim {

// How the controller behaves towards the requests it receives: properly, or with one fault.
struct Behaviour {
    enum class Fault {
        none,
        silent,    // reads requests, never answers
        stopAfter, // sends the first `count` characters of each answer, then nothing
        trickle,   // sends one character of the answer every `interval`
        trailing,  // sends `extra` after each answer's ETX
        flood,     // answers with `count` characters without ETX (endless when 0), or, when an
                   // `interval` is given, floods for that long and then sends ETX
        hangUp,    // sends `count` characters of the answer, then hangs up the line
    };
    Fault fault = Fault::none;
    // Answers every request with this text instead of the protocol's answer, when set.
    std::optional<std::string> answer;
    // Refuses every request with this four-character code (NAK, the request's header, the code,
    // ETX), when set.
    std::optional<std::string> refusal;
    std::size_t count = 0;
    std::chrono::milliseconds interval{0};
    std::string extra;
    // At 9600 baud a character (10 bits) takes about 1.04 ms; unpaced, answers go out at once.
    bool paced = true;
    // How the controller takes what comes on the line: all of it as soon as it is there, one
    // character a character time as a UART at 9600 baud does, or nothing at all (a controller
    // whose input is stopped), so that the line backs up.
    enum class Reading { atOnce, lineSpeed, never };
    Reading reading = Reading::atOnce;
};

// A behaviour with one fault, paced or not.
inline Behaviour faulty(Behaviour::Fault fault, std::size_t count = 0,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(0),
                        bool paced = true) {
    Behaviour b;
    b.fault = fault;
    b.count = count;
    b.interval = interval;
    b.paced = paced;
    return b;
}

} // namespace plcsim
