// Exchanges through the real serial control on Windows' COM1, with the simulated controller on the
// far end of the line; windows_exchange.sh starts the controller as each group of cases needs it:
//   windowsShowTheAnswers                    plcsim --trailing TEXT
//   answeredAndEarlierCharactersDropped,
//   secondOpenerRefused                      plcsim --trailing TEXT
//   timeOutOneSecondAfterTheLastCharacter    plcsim --stop-after 3
//   failuresInWindowsWords                   "no such port": any; "access denied": a folder
//                                            behind COM1; "COM1 held by another plclink": plcsim
//   writeThatTheLineStopsTaking              plcsim --deaf
//   deviceNamespacePrefix                    plcsim

#include "bytes_string.h"
#include "comm_error.h"
#include "exchange.h"
#include "exchange_runner.h"
#include "failure_text.h"
#include "frames.h"
#include "message_boxes.h"
#include "protocol.h"
#include "read_window.h"
#include "serial_control.h"
#include "write_window.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <QProcess>
#include <QTest>

#include <thread>

#include <windows.h>

using namespace plclink;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const frames::DataTexts data{"1111", "2222", "3333", "4444", "5555",
                             "6666", "7777", "8888", "9999", "0000"};

struct Outcome {
    ExchangeEnd end{};
    Bytes buffer;
    std::vector<std::string> messages;
    steady_clock::time_point lastCharacter{};
    steady_clock::time_point timedOut{};
};

// Event processing whose waits end on a tick of the system timer, as they do on Windows (every
// 15.625 ms unless a program asked for finer); wine's end when asked.
ProcessEvents ticking(microseconds tick) {
    return [tick](steady_clock::time_point until) {
        const bool waits = until > steady_clock::now();
        processEventsUntil(until);
        if (waits && tick.count() > 0) {
            const auto since = duration_cast<microseconds>(steady_clock::now().time_since_epoch());
            std::this_thread::sleep_until(steady_clock::time_point((since / tick + 1) * tick));
        }
    };
}

Outcome exchangeOn(SerialLine& port, const std::string& frame,
                   const ProcessEvents& processEvents = processEventsUntil) {
    Outcome o;
    std::string last;
    ExchangeEvents events;
    events.pollResult = [&](const std::string& c, const Bytes&) {
        if (!c.empty())
            o.lastCharacter = steady_clock::now();
    };
    events.timeOut = [&] { o.timedOut = steady_clock::now(); };
    events.failure = [&](const ExchangeFailure& failure) {
        o.messages.push_back(failure.end == ExchangeEnd::timedOut
                                 ? "Time Out Error"
                                 : failureDescription(failure.number, failure.facts).toStdString());
    };
    o.end = runExchange(port, frame, o.buffer, last, events, processEvents, {});
    return o;
}

// Windows' own words for an error code, as the error report gives them.
QString windowsReason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words = QString::fromWCharArray(text, int(length)).trimmed();
    ::LocalFree(text);
    if (words.endsWith('.'))
        words.chop(1);
    return words;
}

// Another plclink that holds COM1 open until the test ends.
struct OtherInstance {
    QProcess probe;
    bool open() {
        probe.start(PORT_PROBE, {"COM1", "--hold"});
        return probe.waitForReadyRead(30000) && probe.readLine().trimmed() == "open";
    }
    ~OtherInstance() {
        probe.closeWriteChannel();
        probe.waitForFinished(30000);
    }
};

} // namespace

class TestWindowsExchange : public QObject {
    Q_OBJECT
private slots:
    void portOneIsCom1();
    void answeredAndEarlierCharactersDropped();
    void windowsShowTheAnswers();
    void secondOpenerRefused();
    void timeOutOneSecondAfterTheLastCharacter_data();
    void timeOutOneSecondAfterTheLastCharacter();
    void failuresInWindowsWords_data();
    void failuresInWindowsWords();
    void writeThatTheLineStopsTaking();
    void deviceNamespacePrefix();
};

void TestWindowsExchange::portOneIsCom1() {
    QCOMPARE(PortDevices::platform().device(1), std::string("COM1"));
}

void TestWindowsExchange::answeredAndEarlierCharactersDropped() {
    SerialControl port;
    plcsim::Memory memory;
    // The controller follows every answer with characters that arrive after the port closed:
    // each exchange must show its own answer alone.
    for (const std::string& frame :
         {frames::readRequest(4), frames::writeRequest(4, data), frames::readRequest(4),
          frames::writeRequest(6, data), frames::readRequest(6)}) {
        const std::string expected = plcsim::answer(frame, memory);
        const Outcome o = exchangeOn(port, frame);
        QCOMPARE(o.end, ExchangeEnd::answerComplete);
        QCOMPARE(o.buffer, expected);
        QVERIFY(o.messages.empty());
        QVERIFY(!port.portOpen());
        std::this_thread::sleep_for(50ms); // the trailing characters arrive meanwhile
    }
}

void TestWindowsExchange::windowsShowTheAnswers() {
    MessageBoxes boxes;
    plcsim::Memory memory;
    WriteWindow write; // with the real control on port 1
    write.show();
    write.requestButtons[3]->click();
    QCOMPARE(write.sentDisplay->bytes(), frames::writeRequest(4, data));
    QCOMPARE(write.receiveDisplay->bytes(), plcsim::answer(frames::writeRequest(4, data), memory));

    ReadWindow read;
    read.show();
    read.requestButtons[3]->click();
    // The display holds the answer as it came, control characters and all.
    QCOMPARE(read.receiveDisplay->text(),
             QString::fromStdString(plcsim::answer(frames::readRequest(4), memory)));
    QVERIFY(boxes.shown.empty());
}

void TestWindowsExchange::secondOpenerRefused() {
    SerialControl first;
    first.setPortOpen(true);

    SerialControl second;
    try {
        second.setPortOpen(true);
        QFAIL("a second control opened the port that the first holds");
    } catch (const CommError& e) {
        QCOMPARE(e.number(), commerr::portAlreadyOpen);
    }

    const auto probe = [] {
        QProcess p;
        p.start(PORT_PROBE, {"COM1"});
        if (!p.waitForFinished(30000))
            return QString("no answer");
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    };
    QVERIFY2(probe().startsWith("8005 "), qPrintable(probe()));
    first.setPortOpen(false);
    QCOMPARE(probe(), QString("open"));
    second.setPortOpen(true);
    second.setPortOpen(false);
}

void TestWindowsExchange::timeOutOneSecondAfterTheLastCharacter_data() {
    QTest::addColumn<int>("tickMicroseconds");
    QTest::newRow("wine's timer") << 0;
    QTest::newRow("Windows' timer") << 15625;
}

void TestWindowsExchange::timeOutOneSecondAfterTheLastCharacter() {
    QFETCH(int, tickMicroseconds);
    SerialControl control;
    const Outcome o =
        exchangeOn(control, frames::readRequest(4), ticking(microseconds(tickMicroseconds)));
    QCOMPARE(o.end, ExchangeEnd::timedOut);
    QCOMPARE(o.buffer.size(), std::size_t(3));
    QCOMPARE(o.messages, std::vector<std::string>{"Time Out Error"});
    QVERIFY(!control.portOpen());
    // Never early. How closely it follows the second is the fake clock's to test (test_exchange);
    // on wine's real waits a poll costs a round trip to the wine server, which a loaded machine
    // makes several milliseconds long (5.9 s for the thousand polls). The upper bound still
    // catches polls that each wait out a tick of Windows' timer (15.6 s).
    const auto span = duration_cast<milliseconds>(o.timedOut - o.lastCharacter);
    QVERIFY2(span >= 1000ms && span < 10s, qPrintable(QString::number(span.count()) + " ms"));
}

void TestWindowsExchange::failuresInWindowsWords_data() {
    // The port 1 chosen, "" for the platform's; whether another plclink holds it.
    QTest::addColumn<std::string>("device");
    QTest::addColumn<bool>("heldByAnother");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("number");

    QStringList ports;
    for (const std::string& port : PortDevices::platform().systemPorts())
        ports << QString::fromStdString(port);
    const QString listing = ports.isEmpty() ? "Windows has no serial port"
                                            : "Windows' serial ports are " + ports.join(", ");
    const QString refused = "Windows refuses COM1 while another program has it open (a terminal "
                            "program, another copy of plclink, this program's other window): "
                            "close the port there and try again; if none has, see whether Device "
                            "Manager › Ports (COM & LPT) shows COM1 working";
    // Wine has a COM1 whatever lies behind it: a number it lacks stands for it.
    QTest::newRow("no such port") << std::string("COM9") << false
                                  << "COM1 is Device unavailable (COM9: " +
                                         windowsReason(ERROR_FILE_NOT_FOUND) + "; " + listing +
                                         "; plug in the serial adapter, then see its number in "
                                         "Device Manager › Ports (COM & LPT))."
                                  << "68";
    QTest::newRow("COM1 held by another plclink")
        << std::string() << true << "COM1 is Port already open (COM1: " + refused + ")."
        << "8005";
    QTest::newRow("access denied")
        << std::string() << false
        << "COM1 is Port already open (COM1: " + windowsReason(ERROR_ACCESS_DENIED) + "; " +
               refused + ")."
        << "8005";
}

// What the operator sees in the box: Windows' reason, and what to do on Windows.
void TestWindowsExchange::failuresInWindowsWords() {
    QFETCH(std::string, device);
    QFETCH(bool, heldByAnother);
    QFETCH(QString, message);
    QFETCH(QString, number);
    OtherInstance other;
    if (heldByAnother)
        QVERIFY(other.open());
    MessageBoxes boxes;
    ReadWindow read(device.empty() ? PortDevices::platform()
                                   : PortDevices::platform().withPort(1, device));
    read.show();
    read.requestButtons[0]->click();
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].text, message);
    QCOMPARE(read.receiveDisplay->text(), number);
}

// A controller that takes nothing: Output returns at once, the event loop runs while the driver
// holds the frame, and the write fails once the line has had the time to send it and a second.
void TestWindowsExchange::writeThatTheLineStopsTaking() {
    SerialControl port;
    port.setSettings("921600,N,8,1"); // 100,000 characters in 0.11 s
    port.setPortOpen(true);
    const auto began = steady_clock::now();
    port.setOutput(std::string(100000, 'x'));
    QVERIFY2(steady_clock::now() - began < 1s, "Output waited for the line");
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    std::int32_t failed = 0;
    try {
        while (port.outputPending() && steady_clock::now() - began < 30s)
            processEventsUntil(steady_clock::now() + 1ms);
    } catch (const CommError& e) {
        failed = e.number();
    }
    QCOMPARE(failed, commerr::writeError);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - began);
    QVERIFY2(took >= 1100ms, qPrintable(QString::number(took.count()) + " ms"));
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks) + " ticks"));
    port.setPortOpen(false);
}

// A device given in the system's device namespace is the same port, held by the same name.
void TestWindowsExchange::deviceNamespacePrefix() {
    SerialControl prefixed(PortDevices::platform().withPort(1, R"(\\.\COM1)"));
    plcsim::Memory memory;
    const Outcome o = exchangeOn(prefixed, frames::readRequest(4));
    QCOMPARE(o.end, ExchangeEnd::answerComplete);
    QCOMPARE(o.buffer, plcsim::answer(frames::readRequest(4), memory));
    prefixed.setPortOpen(true);
    SerialControl plain;
    try {
        plain.setPortOpen(true);
        QFAIL("COM1 opened beside \\\\.\\COM1");
    } catch (const CommError& e) {
        QCOMPARE(e.number(), commerr::portAlreadyOpen);
    }
    prefixed.setPortOpen(false);
}

QTEST_MAIN(TestWindowsExchange)
#include "test_windows_exchange.moc"
