#pragma once

#include "behaviour.h"
#include "port_factory.h"
#include "protocol.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>

// The simulated controller without a serial line, for platforms without pseudo-terminals: the
// windows get ports that it answers in-process, character by character at the time the line
// would bring each, as the controller on a terminal behaves. Of the faults it plays those that
// the window suites use: silent, stopAfter, trickle, trailing, hangUp.
class ScriptedController {
public:
    using Clock = std::chrono::steady_clock;

    explicit ScriptedController(plcsim::Behaviour behaviour = {});

    // Makes ports on this controller's line; one of them at a time may have it open.
    plclink::PortFactory factory();
    // What the error descriptions name as the device.
    std::string devicePath() const { return "COM1"; }

    void setBehaviour(plcsim::Behaviour behaviour);
    // Every character received, in order of arrival.
    std::string received() const { return m_received; }
    // After a hang-up: answering again.
    void comeBack() { m_hungUp = false; }

private:
    class Port;
    friend class Port;

    void answer(const std::string& frame);
    void schedule(const std::string& text, Clock::duration spacing);

    plcsim::Behaviour m_behaviour;
    plcsim::Memory m_memory;
    std::string m_received;
    // The characters on their way, with when each arrives.
    std::deque<std::pair<Clock::time_point, char>> m_line;
    // After this many more characters the line hangs up, when set.
    std::optional<std::size_t> m_hangUpAfter;
    bool m_hungUp = false;
    const Port* m_holder = nullptr;
};
