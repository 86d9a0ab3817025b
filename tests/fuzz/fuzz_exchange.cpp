// The exchange against a line that does anything: characters of any value at any poll, polls that
// bring nothing, failures of any operation, another exchange started from the event loop, the
// window closing. The line's clock is its own, so that a time-out takes no real time.
// Input: which operation fails (if any), then one byte for each poll.

#include "check.h"
#include "comm_error.h"
#include "exchange.h"
#include "frames.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace plclink;
using Clock = std::chrono::steady_clock;

namespace {

// A draw of 0 gives none, which no call passes to fail(), so nothing fails. count only bounds the
// draw, which runs from 0 to 6 (close); a new operation belongs before it.
enum class Operation { none, commPort, settings, inputLen, open, output, close, count };

// Draws from the same provider as the target: one number at construction for the failing
// operation, then one byte for each poll. Its public members let the event handlers compare what
// the exchange reports with what the line really did.
class FuzzedLine final : public SerialLine {
public:
    explicit FuzzedLine(FuzzedDataProvider& input)
        : m_input(input)
        , m_failing(Operation(input.ConsumeIntegralInRange(0, int(Operation::count) - 1))) {}

    void setCommPort(std::int16_t port) override {
        // Tested before the chosen failure, so that an exchange meeting an open port gets
        // portOpened, the number the nested exchange's handler insists on.
        if (m_open)
            throw CommError(commerr::portOpened);
        fail(Operation::commPort);
        m_port = port;
    }
    std::int16_t commPort() const override { return m_port; }
    void setSettings(const std::string&) override { fail(Operation::settings); }
    void setInputLen(std::int16_t count) override {
        fail(Operation::inputLen);
        FUZZ_CHECK(count == 1);
    }
    void setPortOpen(bool open) override {
        // Throws before m_open changes: a failed open leaves the port closed, and a failed close
        // leaves it open.
        fail(open ? Operation::open : Operation::close);
        m_open = open;
    }
    bool portOpen() const override { return m_open; }
    void setOutput(const std::string& data) override {
        FUZZ_CHECK(m_open);
        fail(Operation::output);
        FUZZ_CHECK(data.starts_with(frames::ENQ) && data.ends_with(frames::EOT));
    }
    std::string input() override {
        FUZZ_CHECK(m_open);
        // Once ETX has been handed over the exchange must not poll again.
        FUZZ_CHECK(!afterEtx);
        ++polls;
        // With the input used up, every further poll is empty, so the run of empty polls grows
        // unbroken.
        if (m_input.remaining_bytes() == 0)
            return empty();
        const std::uint8_t b = m_input.ConsumeIntegral<std::uint8_t>();
        // The top three bits choose what the poll does: 0x00 to 0x1f bring nothing, 0x20 to 0x3f
        // fail the read, 0x40 to 0x5f ask for a nested exchange, and 0x80 upwards bring a
        // character.
        switch (b >> 5) {
        case 0:
            return empty();
        case 1:
            throw CommError(commerr::readError);
        case 2:
            nestedNext = true;
            return empty();
        case 3:
            // Of 0x60 to 0x7f only 0x7f asks for a stop; the others are plain empty polls.
            stopNext = b == 0x7f;
            return empty();
        default:
            // Only a character ends the run of empty polls. A byte with any of its low five bits
            // set is passed on whole, 0x85 as 0x85; 0x80, 0xa0, 0xc0 and 0xe0 become ETX.
            m_emptyRun = 0;
            // The low bits as a character, so that control characters, ETX among them, and
            // bytes above 0x7F come often.
            const char c = char(b & 0x1f ? b : frames::ETX);
            afterEtx = c == frames::ETX;
            read += c;
            return std::string(1, c);
        }
    }
    bool inputReady() const override { return m_input.remaining_bytes() > 0; }
    Clock::time_point now() const override { return m_now; }
    // The clock moves nowhere else. It lands a microsecond past t and never runs backwards, even
    // for a t already behind it.
    void advanceTo(Clock::time_point t) {
        m_now = std::max(m_now, t + std::chrono::microseconds(1));
    }

    int emptyRun() const { return m_emptyRun; }
    bool closeFails() const { return m_failing == Operation::close; }

    std::string read;
    int polls = 0;
    bool afterEtx = false;
    bool nestedNext = false;
    bool stopNext = false;

private:
    std::string empty() {
        ++m_emptyRun;
        return {};
    }
    // The chosen operation fails at every call, not just the first.
    void fail(Operation op) {
        if (op == m_failing)
            throw CommError(commerr::deviceUnavailable);
    }

    FuzzedDataProvider& m_input;
    const Operation m_failing;
    std::int16_t m_port = 0;
    bool m_open = false;
    int m_emptyRun = 0;
    Clock::time_point m_now{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    FuzzedLine line(input);
    std::stop_source stop;

    struct Seen {
        int frames = 0, polls = 0, timeOuts = 0, completes = 0, errors = 0, failures = 0;
    } seen;
    // The buffer starts with text in it, so the checks also show that the exchange appends and
    // keeps what was there.
    const std::string before = "kept";
    Bytes buffer(before);
    std::string last;

    ExchangeEvents events;
    events.frameSent = [&](const std::string&) { ++seen.frames; };
    events.pollResult = [&](const std::string& c, const Bytes& b) {
        // The poll result must come after the one frame, with the caller's own buffer and not a
        // copy.
        FUZZ_CHECK(seen.frames == 1 && &b == &buffer && c == last);
        FUZZ_CHECK(b == before + line.read);
        ++seen.polls;
    };
    events.timeOut = [&] {
        // The time-out is due at the first empty poll beyond the limit, neither sooner nor later.
        FUZZ_CHECK(line.emptyRun() == emptyPollLimit + 1);
        ++seen.timeOuts;
    };
    events.answerComplete = [&](Bytes& b) {
        FUZZ_CHECK(line.afterEtx && b == before + line.read);
        ++seen.completes;
    };
    events.error = [&](std::int32_t) { ++seen.errors; };
    events.failure = [&](const ExchangeFailure& f) {
        FUZZ_CHECK(f.port == exchangePort || seen.frames == 0);
        ++seen.failures;
    };

    // A second exchange started from the event loop meets the open port and reports it, and reads
    // nothing of the first one's answer.
    ProcessEvents processEvents = [&](Clock::time_point until) {
        line.advanceTo(until);
        if (line.stopNext)
            stop.request_stop();
        if (!line.nestedNext)
            return;
        // Cleared before the nested run, which is given this same function and would otherwise
        // start another exchange inside itself.
        line.nestedNext = false;
        int nestedErrors = 0;
        ExchangeEvents nested;
        nested.error = [&](std::int32_t number) {
            FUZZ_CHECK(number == commerr::portOpened);
            ++nestedErrors;
        };
        nested.pollResult = [](const std::string&, const Bytes&) { FUZZ_CHECK(false); };
        Bytes otherBuffer;
        std::string otherLast;
        const int polls = line.polls;
        const ExchangeEnd end = runExchange(line, frames::readRequest(1), otherBuffer, otherLast,
                                            nested, processEvents, stop.get_token());
        FUZZ_CHECK(line.polls == polls && otherBuffer.empty());
        // The nested exchange shares the stop token, so it may end as stopped instead of failing
        // on the open port.
        FUZZ_CHECK(end == ExchangeEnd::stopped ||
                   (end == ExchangeEnd::failed && nestedErrors == 1));
        // The nested exchange must not close the port that the first one is using.
        FUZZ_CHECK(line.portOpen());
    };

    const ExchangeEnd end = runExchange(line, frames::readRequest(4), buffer, last, events,
                                        processEvents, stop.get_token());
    // Holds however the exchange ended: what was read before a failure or a stop stays in the
    // buffer.
    FUZZ_CHECK(buffer == before + line.read);
    FUZZ_CHECK(seen.frames <= 1 && seen.timeOuts <= 1 && seen.completes <= 1 && seen.errors <= 1);
    switch (end) {
    case ExchangeEnd::answerComplete:
        FUZZ_CHECK(seen.completes == 1 && seen.failures == 0 && !line.portOpen());
        break;
    case ExchangeEnd::timedOut:
        // A time-out raises the failure event but not the error event.
        FUZZ_CHECK(seen.timeOuts == 1 && seen.failures == 1 && seen.errors == 0 &&
                   !line.portOpen());
        break;
    case ExchangeEnd::failed:
        // A failure to close after the time-out's message is reported as well.
        FUZZ_CHECK(seen.errors == 1 && seen.failures == 1 + seen.timeOuts);
        break;
    case ExchangeEnd::stopped:
        // The port may still be open after a stop only if closing it was the operation chosen to
        // fail.
        FUZZ_CHECK(stop.stop_requested() && (!line.portOpen() || line.closeFails()));
        break;
    }
    return 0;
}
