#include "exchange.h"

#include "comm_error.h"
#include "frames.h"

#include <chrono>

namespace plclink {
namespace {

using Clock = std::chrono::steady_clock;

// The pace of a run of empty polls: the kth is not taken before k of these have passed since the
// run began, so that 1001 of them span about a second whatever the machine, the processor sleeps
// meanwhile, and a sleep that lasts longer (a whole timer tick on some systems) is made up for by
// the polls after it.
constexpr std::chrono::milliseconds emptyPollPace{1};

struct Stopped {};

class Exchange {
public:
    Exchange(SerialLine& port, const ExchangeEvents& events, const ProcessEvents& processEvents,
             std::stop_token stop)
        : m_port(port)
        , m_events(events)
        , m_processEvents(processEvents)
        , m_stop(stop) {}

    ExchangeEnd run(const std::string& frame, Bytes& buffer, std::string& lastCharacter) {
        try {
            try {
                return exchange(frame, buffer, lastCharacter);
            } catch (const CommError& e) {
                report(e);
                return ExchangeEnd::failed;
            }
        } catch (const Stopped&) {
            closeQuietly();
            return ExchangeEnd::stopped;
        }
    }

private:
    ExchangeEnd exchange(const std::string& frame, Bytes& buffer, std::string& lastCharacter) {
        m_port.setCommPort(exchangePort);
        m_port.setSettings(exchangeSettings);
        m_port.setInputLen(1);
        m_port.setPortOpen(true);
        m_opened = true;
        m_port.setOutput(frame);
        m_events.frameSent(frame);
        checkStop();

        int emptyPolls = 0;
        Clock::time_point runBegan{};
        // When the next poll is due; at once after a poll that brought a character.
        Clock::time_point due{};
        for (;;) {
            // After a poll that brought nothing, the events that come are processed while the
            // next poll's time comes.
            if (due == Clock::time_point{})
                m_processEvents(Clock::time_point{});
            else
                waitUntil(due);
            checkStop();
            lastCharacter = m_port.input();
            buffer += lastCharacter;
            m_events.pollResult(lastCharacter, buffer);
            checkStop();
            if (!lastCharacter.empty()) {
                emptyPolls = 0;
                due = {};
            } else if (m_port.outputPending()) {
                // No answer can begin before the controller has had the whole frame: while the
                // line still takes it, an empty poll counts for nothing, and the next comes a
                // pace later.
                emptyPolls = 0;
                due = m_port.now() + emptyPollPace;
            } else {
                if (++emptyPolls == 1)
                    runBegan = m_port.now();
                due = runBegan + emptyPolls * emptyPollPace;
            }
            if (emptyPolls > emptyPollLimit) {
                m_events.timeOut();
                tell({ExchangeEnd::timedOut, m_port.commPort(), 0, {}});
                m_port.setPortOpen(false);
                return ExchangeEnd::timedOut;
            }
            if (lastCharacter.size() == 1 && lastCharacter[0] == frames::ETX)
                break;
        }
        m_events.answerComplete(buffer);
        checkStop();
        m_port.setPortOpen(false);
        return ExchangeEnd::answerComplete;
    }

    void report(const CommError& e) {
        m_events.error(e.number());
        checkStop();
        tell({ExchangeEnd::failed, m_port.commPort(), e.number(), e.facts()});
        // A port left open here would make every later exchange of this control fail at set-up.
        if (m_opened)
            closeQuietly();
    }

    void tell(const ExchangeFailure& failure) {
        checkStop();
        m_events.failure(failure);
        checkStop();
    }

    // Processes events until `due`, or until the port has input; behind time, it does not wait.
    void waitUntil(Clock::time_point due) {
        do {
            m_processEvents(due);
            checkStop();
        } while (m_port.now() < due && !m_port.inputReady());
    }

    void checkStop() const {
        if (m_stop.stop_requested())
            throw Stopped{};
    }

    void closeQuietly() {
        if (!m_opened)
            return;
        try {
            m_port.setPortOpen(false);
        } catch (const CommError&) {
            // The port goes away with the failure that made it unusable; nothing to report.
        }
    }

    SerialLine& m_port;
    const ExchangeEvents& m_events;
    const ProcessEvents& m_processEvents;
    std::stop_token m_stop;
    bool m_opened = false;
};

} // namespace

ExchangeEnd runExchange(SerialLine& port, std::string frame, Bytes& buffer,
                        std::string& lastCharacter, const ExchangeEvents& events,
                        const ProcessEvents& processEvents, std::stop_token stop) {
    return Exchange(port, events, processEvents, std::move(stop)).run(frame, buffer, lastCharacter);
}

} // namespace plclink
