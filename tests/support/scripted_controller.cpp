/*
 * Plays a serial line in memory. Text written to an open port is searched for request frames, and
 * the reply to each goes into one queue, every character stamped with the time it arrives; reading
 * takes from the front of that queue what is already due. The queue, the holder of the line and
 * the hang-up state belong to the controller and are shared by its ports, so the controller has to
 * outlive the factory and the ports made from it.
 */
#include "scripted_controller.h"

#include "comm_error.h"

#include <stdexcept>

using namespace plclink;

namespace {

// The first character waits one spacing too, so a paced reply of 10 characters is complete about
// 10.4 ms after it is scheduled.
constexpr auto characterTime = std::chrono::microseconds(1042);

} // namespace

// A port on the scripted line, with the real control's errors for misuse.
class ScriptedController::Port final : public SerialLine {
public:
    explicit Port(ScriptedController& controller)
        : m_controller(controller) {}
    // Gives the line back; otherwise m_holder would keep pointing at a destroyed port and later
    // opens would be refused as in use.
    ~Port() override { close(); }

    void setCommPort(std::int16_t port) override {
        if (m_open)
            throw CommError(commerr::portOpened);
        m_port = port;
    }
    std::int16_t commPort() const override { return m_port; }
    void setSettings(const std::string& settings) override { LineSettings::parse(settings); }
    void setInputLen(std::int16_t count) override { m_inputLen = count; }
    void setPortOpen(bool open) override {
        if (!open)
            return close();
        if (m_open)
            throw CommError(commerr::portAlreadyOpen);
        // The same error number as for opening this port twice, but with the cause and the device,
        // because here another port holds the line.
        if (m_controller.m_holder)
            throw CommError(commerr::portAlreadyOpen, facts(FailureFacts::Cause::inUse));
        if (m_controller.m_hungUp)
            throw CommError(commerr::deviceUnavailable, facts(FailureFacts::Cause::hungUp));
        // What arrived while no port was open belongs to an earlier request.
        m_controller.m_line.clear();
        m_controller.m_holder = this;
        m_open = true;
    }
    bool portOpen() const override { return m_open; }
    void setOutput(const std::string& data) override {
        requireOpen();
        m_controller.m_received += data;
        // A frame has to lie whole within one write: an opening \005 whose \004 comes in a later
        // call gets no answer.
        for (std::size_t begin = data.find('\005'); begin != std::string::npos;
             begin = data.find('\005', begin + 1))
            if (const std::size_t end = data.find('\004', begin); end != std::string::npos)
                m_controller.answer(data.substr(begin, end - begin + 1));
    }
    std::string input() override {
        requireOpen();
        std::string got;
        const auto now = Clock::now();
        auto& line = m_controller.m_line;
        // Input length 0 takes all that is due; with 3, at most three characters leave the queue
        // and the rest wait for the next call.
        while (!line.empty() && line.front().first <= now &&
               (m_inputLen == 0 || got.size() < std::size_t(m_inputLen))) {
            got += line.front().second;
            line.pop_front();
            // Counts characters read, not characters arrived. The one that brings the count to 0
            // is still returned; the read error comes with a later call that finds nothing.
            if (m_controller.m_hangUpAfter && --*m_controller.m_hangUpAfter == 0) {
                m_controller.m_hungUp = true;
                m_controller.m_hangUpAfter.reset();
                line.clear();
            }
        }
        if (got.empty() && m_controller.m_hungUp)
            throw CommError(commerr::readError, facts(FailureFacts::Cause::hungUp));
        return got;
    }
    // A line that hung up counts as ready, so that a caller waiting for input goes on to input()
    // and meets the error there.
    bool inputReady() const override {
        const auto& line = m_controller.m_line;
        return m_controller.m_hungUp || (!line.empty() && line.front().first <= Clock::now());
    }

private:
    FailureFacts facts(FailureFacts::Cause cause) const {
        FailureFacts f;
        f.cause = cause;
        f.device = m_controller.devicePath();
        return f;
    }
    void requireOpen() const {
        if (!m_open)
            throw CommError(commerr::portNotOpen);
    }
    void close() {
        if (m_open && m_controller.m_holder == this)
            m_controller.m_holder = nullptr;
        m_open = false;
    }

    ScriptedController& m_controller;
    std::int16_t m_port = 1;
    std::int16_t m_inputLen = 0;
    bool m_open = false;
};

ScriptedController::ScriptedController(plcsim::Behaviour behaviour)
    : m_behaviour(std::move(behaviour)) {}

PortFactory ScriptedController::factory() {
    return [this]() -> std::unique_ptr<SerialLine> { return std::make_unique<Port>(*this); };
}

// Characters on their way and a pending hang-up are dropped, but a hang-up that has happened lasts
// until comeBack().
void ScriptedController::setBehaviour(plcsim::Behaviour behaviour) {
    m_behaviour = std::move(behaviour);
    m_line.clear();
    m_hangUpAfter.reset();
}

void ScriptedController::answer(const std::string& frame) {
    const plcsim::Behaviour& b = m_behaviour;
    std::string reply = plcsim::answer(frame, m_memory);
    if (b.answer)
        reply = *b.answer;
    // A refusal wins over a set answer. It repeats the five characters after the frame's first:
    // for \005, "00RSB06", \004 and refusal "1234" the reply is \025, "00RSB1234", \003.
    if (b.refusal)
        reply = std::string(1, '\025').append(frame, 1, 5).append(*b.refusal).append(1, '\003');
    const Clock::duration spacing = b.fault == plcsim::Behaviour::Fault::trickle
                                        ? Clock::duration(b.interval)
                                    : b.paced ? Clock::duration(characterTime)
                                              : Clock::duration(0);
    using F = plcsim::Behaviour::Fault;
    switch (b.fault) {
    case F::none:
    case F::trickle:
        return schedule(reply, spacing);
    case F::silent:
        return;
    case F::stopAfter:
        return schedule(reply.substr(0, b.count), spacing);
    case F::trailing:
        return schedule(reply + b.extra, spacing);
    case F::hangUp:
        // A count of 0 has to hang up here: the countdown runs only as characters are read, and
        // none would be queued.
        if (b.count == 0)
            m_hungUp = true;
        else
            m_hangUpAfter = b.count;
        return schedule(reply.substr(0, b.count), spacing);
    case F::flood:
        break;
    }
    throw std::logic_error("the scripted controller does not flood; use the one on a terminal");
}

// Times run from now: three characters spaced 100 ms apart arrive after 100, 200 and 300 ms, and
// with spacing 0 all are due at once.
void ScriptedController::schedule(const std::string& text, Clock::duration spacing) {
    auto at = Clock::now();
    for (char c : text)
        m_line.emplace_back(at += spacing, c);
}
