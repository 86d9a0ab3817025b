/*
 * Runs runExchange against a scripted serial port and checks what it does with the port and which
 * events it raises, with no device and no real waiting. A test fills in a Run: the poll results,
 * perhaps an operation that fails, and perhaps a hook that acts while events are processed.
 * Calling the Run plays one exchange, after which the test compares the recorded events and
 * failures with the port's log and state. Time is a clock inside the port that moves only when the
 * exchange waits, so polls by the thousand and their pacing are checked exactly and at once.
 */
#include "comm_error.h"
#include "exchange.h"

#include "bytes_string.h"

#include <QTest>

#include <deque>
#include <functional>

using namespace plclink;

namespace {

const std::string ETX(1, '\x03');
// An octal escape ends after three digits, so "\00500" is the byte 5 followed by the characters
// "00".
const std::string frame = "\00500RSS0108%QW0.3.0\004";

// A port that plays a script of poll results and fails the named operation, as a real control
// would: a port number cannot be set while open, an open port cannot be opened again.
class ScriptedPort final : public SerialLine {
public:
    std::deque<std::string> script; // what Input returns, poll by poll; "" once it runs out
    std::string failing;            // "CommPort", "Settings", "InputLen", "PortOpen=true", ...
    // Operations in call order, with the failing one included. A run of polls is a single "Input",
    // so a time-out does not fill the log with a thousand entries.
    std::vector<std::string> log;
    std::string sent;
    // Changes only when setPortOpen succeeds: a scripted failure of the close leaves it true.
    bool open = false;
    // Counts each poll, also the one that fails and those after the script has run out, where the
    // log merges neighbouring polls.
    int inputs = 0;
    // How much longer than asked a wait lasts, as a system timer's tick makes it.
    std::chrono::milliseconds overshoot{0};
    std::vector<std::chrono::steady_clock::time_point> polled; // by the port's clock
    // How many times Output is still found going out, and whether the line then stops taking it.
    int sendingFor = 0;
    bool writeStops = false;

    // One number for every scripted failure, which is why the tests expect "error 8020" whichever
    // operation fails. The facts name the operation and tell the failures apart.
    static constexpr std::int32_t failure = commerr::readError;

    // The step is logged before the open check, so a refused call still shows in the log. The
    // refusal carries no facts, unlike a scripted failure.
    void setCommPort(std::int16_t p) override {
        step("CommPort");
        if (open)
            throw CommError(commerr::portOpened);
        port = p;
    }
    std::int16_t commPort() const override { return port; }
    void setSettings(const std::string&) override { step("Settings"); }
    void setInputLen(std::int16_t) override { step("InputLen"); }
    void setPortOpen(bool o) override {
        step(o ? "PortOpen=true" : "PortOpen=false");
        if (o && open)
            throw CommError(commerr::portAlreadyOpen);
        open = o;
    }
    bool portOpen() const override { return open; }
    void setOutput(const std::string& data) override {
        step("Output");
        sent += data;
    }
    std::string input() override {
        ++inputs;
        // Noted before the step, which may throw, so that polled has one entry for each count in
        // inputs.
        polled.push_back(clock);
        step("Input");
        if (script.empty())
            return {};
        std::string c = script.front();
        script.pop_front();
        return c;
    }
    // A scripted "" at the front counts as silence, so a wait before it lets time pass, while a
    // wait before a character returns at once.
    bool inputReady() const override { return !script.empty() && !script.front().empty(); }
    // With sendingFor at 3, three calls find output pending and the fourth returns false. If
    // writeStops is set, the third call throws instead of returning true.
    bool outputPending() override {
        if (sendingFor == 0)
            return false;
        if (--sendingFor == 0 && writeStops)
            throw CommError(commerr::writeError);
        return true;
    }
    std::chrono::steady_clock::time_point now() const override { return clock; }
    // Time passes only while the exchange waits for events, so that a second of polls takes none.
    void waitForEvents(std::chrono::steady_clock::time_point until) {
        // A time already reached moves nothing and adds no overshoot. After a wait for 1 ms that
        // ended at 16 ms, a wait for 2 ms costs no time.
        if (until > clock && !inputReady())
            clock = until + overshoot;
    }

private:
    // Logs the operation, then throws if it is the one scripted to fail. The callers run it before
    // they change any state, so a failed operation has no other effect on the port than its log
    // entry.
    void step(const std::string& operation) {
        if (operation != "Input" || log.empty() || log.back() != "Input")
            log.push_back(operation);
        if (operation == failing)
            throw CommError(failure,
                            FailureFacts::systemReason("scripted failure of " + operation));
    }
    std::int16_t port = 1;
    std::chrono::steady_clock::time_point clock{};
};

// Records the events one exchange raises, in order.
struct Recorder {
    std::vector<std::string> events;
    std::vector<ExchangeFailure> failures;
    // Called from inside the failure report, so a test can act at the moment a message would be on
    // the screen. The empty default keeps the call valid where a test sets nothing.
    std::function<void()> onFailure = [] {};

    // The handlers hold a pointer to this recorder, which therefore has to outlive the exchange
    // and stay where it is.
    ExchangeEvents handlers() {
        ExchangeEvents e;
        e.frameSent = [this](const std::string& f) { events.push_back("sent " + f); };
        e.pollResult = [this](const std::string& c, const Bytes&) {
            // Neighbouring empty polls become one "poll " event, so 1000 silent polls read the
            // same as one. Their number is checked through the port's inputs.
            if (c.empty() && !events.empty() && events.back() == "poll ")
                return;
            events.push_back("poll " + c);
        };
        e.timeOut = [this] { events.push_back("time-out"); };
        e.answerComplete = [this](Bytes& buffer) {
            events.push_back("complete " + std::string(std::string_view(buffer)));
            // The handler is the one that takes the answer out, so a test that finds the buffer
            // empty afterwards knows that this ran.
            buffer.clear();
        };
        e.error = [this](std::int32_t n) { events.push_back("error " + std::to_string(n)); };
        // Kept apart from events, so a time-out leaves "time-out" as the last event and its
        // details here.
        e.failure = [this](const ExchangeFailure& f) {
            failures.push_back(f);
            onFailure();
        };
        return e;
    }
};

// One exchange with all it needs. Members are set first, then the object is called; the port, the
// buffer and the records stay readable afterwards.
struct Run {
    ScriptedPort port;
    Recorder recorder;
    Bytes buffer;
    std::string last;
    // Runs where the exchange processes user-interface events.
    std::function<void()> onEvents = [] {};
    std::stop_source stop;

    void operator()() {
        // The hook runs before the clock moves, so whatever it does, such as a stop or a nested
        // exchange, happens at the time of the last poll.
        const ProcessEvents processEvents = [this](std::chrono::steady_clock::time_point until) {
            onEvents();
            port.waitForEvents(until);
        };
        runExchange(port, frame, buffer, last, recorder.handlers(), processEvents,
                    stop.get_token());
    }
};

std::deque<std::string> empties(int n) {
    return std::deque<std::string>(static_cast<std::size_t>(n));
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it gives the rows for which the slot of the same name runs.
class TestExchange : public QObject {
    Q_OBJECT
private slots:
    void completesAtEtx();
    void charactersAfterEtxStayUnread();
    void failingOperation_data();
    void failingOperation();
    void timeOutNeeds1001EmptyPolls_data();
    void timeOutNeeds1001EmptyPolls();
    void nestedExchangeFailsAndTheFirstCompletes();
    void stopDuringPollingEndsSilently();
    void stopDuringMessageClosesThePort();
    void emptyPollsArePacedByTheClock_data();
    void emptyPollsArePacedByTheClock();
    void timeOutCountsOnceTheFrameIsOut_data();
    void timeOutCountsOnceTheFrameIsOut();
    void theBufferKeepsEveryByteAsItGrows();
};

void TestExchange::completesAtEtx() {
    Run run;
    run.port.script = {"A", "", "B", ETX};
    run();
    const std::vector<std::string> expected{"sent " + frame, "poll A",      "poll ",
                                            "poll B",        "poll " + ETX, "complete AB" + ETX};
    QCOMPARE(run.recorder.events, expected);
    QVERIFY(run.recorder.failures.empty());
    QCOMPARE(run.port.sent, frame);
    QVERIFY(!run.port.open);
    QCOMPARE(run.buffer, std::string());
    QCOMPARE(run.last, ETX);
    // The four polls appear as one "Input", since the log merges them.
    const std::vector<std::string> operations{
        "CommPort", "Settings", "InputLen", "PortOpen=true", "Output", "Input", "PortOpen=false"};
    QCOMPARE(run.port.log, operations);
}

void TestExchange::charactersAfterEtxStayUnread() {
    Run run;
    run.port.script = {"A", ETX, "B", "C"};
    run();
    // "A" and ETX are the two polls; "B" and "C" are still in the script, so nothing was read past
    // the end of the answer.
    QCOMPARE(run.port.inputs, 2);
    QCOMPARE(run.port.script.size(), std::size_t(2));
}

void TestExchange::failingOperation_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<std::deque<std::string>>("script");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<std::string>("lastOperation");
    QTest::addColumn<bool>("openAfter");

    const std::deque<std::string> answer{ETX};
    QTest::newRow("CommPort") << "CommPort" << answer << false << std::string("CommPort") << false;
    QTest::newRow("Settings") << "Settings" << answer << false << std::string("Settings") << false;
    QTest::newRow("InputLen") << "InputLen" << answer << false << std::string("InputLen") << false;
    QTest::newRow("PortOpen=true")
        << "PortOpen=true" << answer << false << std::string("PortOpen=true") << false;
    // Once the exchange has opened the port, its report closes it again.
    QTest::newRow("Output") << "Output" << answer << false << std::string("PortOpen=false")
                            << false;
    QTest::newRow("Input") << "Input" << answer << true << std::string("PortOpen=false") << false;
    // The close fails before the port's state changes, so the port is expected to be still open,
    // unlike in the rows above.
    QTest::newRow("PortOpen=false at completion")
        << "PortOpen=false" << answer << true << std::string("PortOpen=false") << true;
    QTest::newRow("PortOpen=false at time-out")
        << "PortOpen=false" << empties(1001) << true << std::string("PortOpen=false") << true;
}

void TestExchange::failingOperation() {
    QFETCH(QString, failing);
    QFETCH(std::deque<std::string>, script);
    QFETCH(bool, sent);
    QFETCH(std::string, lastOperation);
    QFETCH(bool, openAfter);

    Run run;
    run.port.failing = failing.toStdString();
    run.port.script = script;
    run();

    const auto& events = run.recorder.events;
    QCOMPARE(std::count(events.begin(), events.end(), "error 8020"), 1);
    QCOMPARE(events.back(), std::string("error 8020"));
    // When an operation up to and including Output fails, the error is the first event, with no
    // "sent" before it.
    QCOMPARE(events.front().rfind("sent", 0) == 0, sent);
    const auto& failures = run.recorder.failures;
    QCOMPARE(failures.back().end, ExchangeEnd::failed);
    QCOMPARE(failures.back().port, std::int16_t(1));
    QCOMPARE(failures.back().number, commerr::readError);
    QCOMPARE(failures.back().facts,
             FailureFacts::systemReason("scripted failure of " + failing.toStdString()));
    QCOMPARE(failures.size(), script.size() > 1 ? 2u : 1u); // after the time-out's own report
    QCOMPARE(run.port.log.back(), lastOperation);
    QCOMPARE(run.port.open, openAfter);
}

void TestExchange::timeOutNeeds1001EmptyPolls_data() {
    QTest::addColumn<std::deque<std::string>>("script");
    QTest::addColumn<bool>("timesOut");
    QTest::addColumn<int>("polls");

    // Takes the script by value, so the one passed in stays as it was and calls can be chained.
    auto then = [](std::deque<std::string> a, std::initializer_list<std::string> b) {
        a.insert(a.end(), b);
        return a;
    };
    QTest::newRow("1000 empty, then ETX") << then(empties(1000), {ETX}) << false << 1001;
    QTest::newRow("1001 empty") << empties(1001) << true << 1001;
    // 1000 empty polls, "A", then 1001 empty ones from the run-out script: 2002 in all. Without
    // the reset, the exchange would end at the first poll after "A".
    QTest::newRow("a character resets the count")
        << then(then(empties(1000), {"A"}), {}) << true << 2002;
    auto reset = then(empties(1000), {"A"});
    reset.insert(reset.end(), 1000, "");
    QTest::newRow("1000, a character, 1000, ETX") << then(reset, {ETX}) << false << 2002;
    // The three characters take a poll each and the 1001 empty polls follow, which makes 1004.
    QTest::newRow("three characters, then silence") << then({"A", "B", "C"}, {}) << true << 1004;
}

void TestExchange::timeOutNeeds1001EmptyPolls() {
    QFETCH(std::deque<std::string>, script);
    QFETCH(bool, timesOut);
    QFETCH(int, polls);

    Run run;
    run.port.script = script;
    run();
    QCOMPARE(run.port.inputs, polls);
    QVERIFY(!run.port.open);
    const auto& events = run.recorder.events;
    QCOMPARE(std::count(events.begin(), events.end(), "time-out"), timesOut ? 1 : 0);
    if (timesOut) {
        QCOMPARE(events.back(), std::string("time-out"));
        QCOMPARE(run.recorder.failures.size(), std::size_t(1));
        QCOMPARE(run.recorder.failures[0].end, ExchangeEnd::timedOut);
        // A time-out is no error of the port, so its report carries the number 0.
        QCOMPARE(run.recorder.failures[0].number, 0);
        QCOMPARE(run.port.log.back(), std::string("PortOpen=false"));
    } else {
        QVERIFY(run.recorder.failures.empty());
        QVERIFY(events.back().rfind("complete", 0) == 0);
    }
}

void TestExchange::nestedExchangeFailsAndTheFirstCompletes() {
    Run run;
    run.port.script = {"A", "", "B", ETX};
    Recorder nested;
    int calls = 0;
    run.onEvents = [&] {
        // Only the second round of events starts the nested exchange, while the first one has the
        // port open. It shares the port and the buffer but has its own recorder and last result.
        if (++calls != 2)
            return;
        std::string nestedLast;
        runExchange(
            run.port, frame, run.buffer, nestedLast, nested.handlers(),
            [](std::chrono::steady_clock::time_point) {}, run.stop.get_token());
    };
    run();

    const std::vector<std::string> nestedEvents{"error 8000"};
    QCOMPARE(nested.events, nestedEvents);
    QCOMPARE(nested.failures.size(), std::size_t(1));
    QCOMPARE(nested.failures[0].number, commerr::portOpened);
    QCOMPARE(nested.failures[0].facts, FailureFacts());
    QCOMPARE(run.recorder.events.back(), "complete AB" + ETX);
    QVERIFY(run.recorder.failures.empty());
    QVERIFY(!run.port.open);
    // The frame went out once: the nested exchange was refused before its Output.
    QCOMPARE(run.port.sent, frame);
}

void TestExchange::stopDuringPollingEndsSilently() {
    Run run;
    run.port.script = {"A"};
    int calls = 0;
    run.onEvents = [&] {
        if (++calls == 3)
            run.stop.request_stop();
    };
    run();
    // The polls are "A" and one empty one. The stop comes in the third round of events and no
    // further poll follows it.
    QCOMPARE(run.port.inputs, 2);
    QCOMPARE(run.recorder.events.back(), std::string("poll "));
    QVERIFY(run.recorder.failures.empty());
    QVERIFY(!run.port.open);
}

void TestExchange::stopDuringMessageClosesThePort() {
    Run run;
    // The stop arrives from within the failure report, after the port was opened. The exchange
    // still has to close it.
    run.recorder.onFailure = [&] { run.stop.request_stop(); };
    run.port.failing = "Input";
    run();
    QCOMPARE(run.recorder.failures.size(), std::size_t(1));
    QVERIFY(!run.port.open);
}

void TestExchange::emptyPollsArePacedByTheClock_data() {
    QTest::addColumn<int>("overshootMs");
    QTest::newRow("waits as asked") << 0;
    QTest::newRow("waits a timer tick longer") << 15;
}

// However long the system's sleeps last, 1001 empty polls span about a second, and the kth poll
// of a run is not taken before k milliseconds have passed since the run began.
void TestExchange::emptyPollsArePacedByTheClock() {
    QFETCH(int, overshootMs);
    Run run;
    run.port.overshoot = std::chrono::milliseconds(overshootMs);
    run.port.script = {"A"};
    run();
    // One poll for "A" and 1001 empty ones.
    QCOMPARE(run.port.inputs, 1002);
    const auto& polled = run.port.polled;
    const auto began = polled[1]; // the run's first empty poll
    for (std::size_t k = 1; k + 1 < polled.size(); ++k)
        QVERIFY2(polled[k + 1] - began >= std::chrono::milliseconds(k),
                 QByteArray::number(qint64(k)));
    const auto span = polled.back() - began;
    // Lateness must not add up. With 15 ms of overshoot, a thousand waits of 16 ms would take 16
    // s, while the limit here is 1017 ms.
    QVERIFY2(span < std::chrono::milliseconds(1000 + overshootMs + 2),
             QByteArray::number(qint64(span / std::chrono::milliseconds(1))) + " ms");
}

void TestExchange::timeOutCountsOnceTheFrameIsOut_data() {
    QTest::addColumn<bool>("writeStops");
    QTest::addColumn<QStringList>("events");
    const QString sent = "sent " + QString::fromStdString(frame);
    // A frame that takes the line 5 s, answered after 1000 more empty polls: no time-out.
    QTest::newRow("long frame, then the answer")
        << false << QStringList{sent, "poll ", "poll A", "poll \\x03", "complete A\\x03"};
    QTest::newRow("the line stops taking it") << true << QStringList{sent, "poll ", "error 8101"};
}

// Until the line has taken the whole frame, empty polls count for nothing and come a pace apart.
void TestExchange::timeOutCountsOnceTheFrameIsOut() {
    QFETCH(bool, writeStops);
    QFETCH(QStringList, events);
    Run run;
    run.port.sendingFor = 5000;
    run.port.writeStops = writeStops;
    // The first 5000 empty polls fall in the time when output is pending. The 1000 after them are
    // one short of a time-out, so "A" still arrives in time.
    run.port.script = empties(5000 + 1000);
    run.port.script.insert(run.port.script.end(), {"A", ETX});
    run();
    QStringList got;
    for (const std::string& e : run.recorder.events)
        got << QString::fromStdString(e).replace(QChar(3), "\\x03");
    QCOMPARE(got, events);
    QVERIFY(!run.port.open);
    const auto& polled = run.port.polled;
    QVERIFY(polled.size() >= 5000);
    // 5000 polls have 4999 gaps between them, each at least 1 ms on average.
    QVERIFY2(polled[4999] - polled[0] >= std::chrono::milliseconds(4999),
             QByteArray::number(qint64((polled[4999] - polled[0]) / std::chrono::milliseconds(1))));
}

void TestExchange::theBufferKeepsEveryByteAsItGrows() {
    // A byte at a time past many growths, as a flood comes; a copy taken on the way stays as it
    // was, and cutting back keeps the beginning.
    Bytes buffer;
    std::string expected;
    Bytes copy;
    for (int i = 0; i < 300'000; ++i) {
        // The values run from '0' to 'l' and are never zero, so each array is a C string of
        // exactly one character.
        const char byte[] = {char('0' + i % 61), 0};
        buffer += byte;
        expected += byte;
        if (i == 1000)
            copy = buffer;
    }
    QCOMPARE(buffer, expected);
    // The copy was taken after the append at i = 1000, so it holds the 1001 bytes from 0 to 1000.
    QCOMPARE(copy, expected.substr(0, 1001));
    // A length beyond the 300,000 bytes held changes nothing: truncate never lengthens the buffer.
    buffer.truncate(400'000);
    QCOMPARE(buffer.size(), expected.size());
    buffer.truncate(5);
    buffer += "x";
    QCOMPARE(buffer, std::string("01234x"));
    buffer.clear();
    QVERIFY(buffer.empty());
    buffer += "again";
    QCOMPARE(buffer, std::string("again"));
}

// No application object is made: the exchange gets its event processing as a function, so these
// tests need no Qt event loop.
QTEST_APPLESS_MAIN(TestExchange)
#include "test_exchange.moc"
