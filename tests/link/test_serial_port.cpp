// The serial device as the link owns it, on a pseudo-terminal whose far end the test holds.

#include "pace.h"
#include "serial_port.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace plclink;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal: the far end (the controller's side) and the device the port opens.
struct Pty {
    int far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string device;

    Pty() {
        if (far >= 0 && ::grantpt(far) == 0 && ::unlockpt(far) == 0)
            device = ::ptsname(far);
    }
    ~Pty() { closeFar(); }
    void closeFar() {
        if (far >= 0)
            ::close(far);
        far = -1;
    }
    // Everything the far end receives until `n` characters have come or a while has passed.
    std::string receive(std::size_t n) const {
        std::string got;
        char chunk[65536];
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (got.size() < n && std::chrono::steady_clock::now() < limit) {
            pollfd p{far, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t r = ::read(far, chunk, sizeof chunk);
                if (r > 0)
                    got.append(chunk, std::size_t(r));
            }
        }
        return got;
    }
};

// Whether `fd` is still an open descriptor.
bool stillOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

void ignore(int) {}

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT

private slots:
    void writesAllWhileTheDriverIsFull_data();
    void writesAllWhileTheDriverIsFull();
    void writeThatTheLineStopsTaking();
    void inputReadyTellsTheTruth();
    void eachArrivalAfterAnEmptyReadWakesTheEventLoop();
    void deviceThatVanishes();
    void closedTwiceClosesNothingElse();
    void settingsRestoredAsFound();
};

void TestSerialPort::writesAllWhileTheDriverIsFull_data() {
    QTest::addColumn<bool>("signalled");
    QTest::newRow("drained late") << false;
    // Each signal interrupts the wait for room (EINTR), which goes on waiting.
    QTest::newRow("drained late, signals meanwhile") << true;
}

// The driver takes only part of a large write (a partial write), then nothing until the far end
// reads (EAGAIN): the write returns at once, the event loop runs while the rest goes out, and every
// character still goes out, once and in order.
void TestSerialPort::writesAllWhileTheDriverIsFull() {
    QFETCH(bool, signalled);
    Pty pty;
    QVERIFY(!pty.device.empty());
    SerialPort port;
    QVERIFY(!port.open(pty.device, LineSettings{}));
    std::string data(256 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char('A' + i % 26);

    struct sigaction action {
    }, before{};
    action.sa_handler = ignore; // no SA_RESTART: a waiting call returns EINTR
    ::sigaction(SIGUSR2, &action, &before);
    const pthread_t writer = ::pthread_self();
    std::atomic<bool> done = false;
    std::string received;
    std::thread far([&] {
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(10ms);
            if (signalled)
                ::pthread_kill(writer, SIGUSR2);
        }
        received = pty.receive(data.size());
        done = true;
    });
    const auto written = port.write(data);
    QVERIFY2(!written, written ? written->reason.c_str() : "");
    // The event loop's own timer ticks while the line takes the data.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    QDeadlineTimer limit(10s);
    bool sending = true;
    while (sending && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        sending = port.sending();
    }
    far.join();
    ::sigaction(SIGUSR2, &before, nullptr);
    QVERIFY(!sending);
    QVERIFY(done);
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);
    QVERIFY2(ticks >= 20, std::to_string(ticks).c_str());
}

// A far end that never reads: the driver stops taking the data, and the write fails once the
// line has had the time to send it and a second more; nothing more of it goes out.
void TestSerialPort::writeThatTheLineStopsTaking() {
    Pty pty;
    SerialPort port;
    LineSettings fast;
    fast.baud = 921600; // 100,000 characters in 0.11 s
    QVERIFY(!port.open(pty.device, fast));
    QElapsedTimer took;
    took.start();
    QVERIFY(!port.write(std::string(100000, 'x')));
    std::optional<LineFailure> failed;
    QDeadlineTimer limit(10s);
    try {
        while (port.sending() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    } catch (const LineFailure& failure) {
        failed = failure;
    }
    QVERIFY(failed);
    QCOMPARE(failed->facts.system.code, std::int64_t(EAGAIN));
    QVERIFY2(took.elapsed() >= 1100, std::to_string(took.elapsed()).c_str());
    QVERIFY(!port.sending());
    const std::size_t taken = pty.receive(100000).size();
    QVERIFY(taken < 100000);
    QCOMPARE(pty.receive(1).size(), std::size_t(0));
}

void TestSerialPort::inputReadyTellsTheTruth() {
    Pty pty;
    SerialPort port;
    QVERIFY(!port.inputReady());
    QVERIFY(!port.open(pty.device, LineSettings{}));
    QVERIFY(!port.inputReady());
    QCOMPARE(port.read(10), std::string()); // nothing yet
    QCOMPARE(::write(pty.far, "ab", 2), ssize_t(2));
    QTRY_VERIFY_WITH_TIMEOUT(port.inputReady(), scaledMs(5000));
    QCOMPARE(port.read(1), std::string("a"));
    QVERIFY(port.inputReady());
    QCOMPARE(port.read(10), std::string("b"));
    QVERIFY(!port.inputReady());
}

// Not only the first character after the open: a wait of the event loop ends when a character
// arrives after any read that found none, which on Linux returns 0 rather than EAGAIN.
void TestSerialPort::eachArrivalAfterAnEmptyReadWakesTheEventLoop() {
    Pty pty;
    SerialPort port;
    QVERIFY(!port.open(pty.device, LineSettings{}));
    for (const std::string c : {"a", "b", "c"}) {
        QCOMPARE(port.read(10), std::string());
        QTimer giveUp;
        giveUp.start(5000);
        QElapsedTimer waited;
        waited.start();
        std::thread farEnd([&] {
            std::this_thread::sleep_for(50ms);
            [[maybe_unused]] const ssize_t sent = ::write(pty.far, c.data(), c.size());
        });
        while (!port.inputReady() && giveUp.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        farEnd.join();
        QVERIFY2(waited.elapsed() < 2500, c.c_str());
        QCOMPARE(port.read(10), c);
    }
}

// The far end goes away, as an unplugged adapter does: input is ready, and it is the hang-up.
void TestSerialPort::deviceThatVanishes() {
    Pty pty;
    SerialPort port;
    QVERIFY(!port.open(pty.device, LineSettings{}));
    pty.closeFar();
    QVERIFY(port.inputReady());
    try {
        port.read(10);
        QFAIL("a read on a line hung up returned");
    } catch (const LineFailure& failure) {
        QCOMPARE(failure.facts.cause, FailureFacts::Cause::hungUp);
    }
    const auto written = port.write("x");
    QVERIFY(written);
    QCOMPARE(written->code, std::int64_t(EIO));
    port.close();
    QVERIFY(!port.isOpen());
}

// A descriptor that the system hands out again after the close stays another's.
void TestSerialPort::closedTwiceClosesNothingElse() {
    Pty pty;
    SerialPort port;
    QVERIFY(!port.open(pty.device, LineSettings{}));
    port.close();
    QVERIFY(!port.isOpen());
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    port.close();
    QVERIFY(stillOpen(other));
    // And once more by the destructor.
    {
        SerialPort another;
        QVERIFY(!another.open(pty.device, LineSettings{}));
        another.close();
    }
    QVERIFY(stillOpen(other));
    ::close(other);
    QVERIFY(port.write("x").has_value());
    QVERIFY_THROWS_EXCEPTION(LineFailure, port.read(1));
}

// The line as the port sets it while open, and as it was found after.
void TestSerialPort::settingsRestoredAsFound() {
    Pty pty;
    const int slave = ::open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(slave >= 0);
    termios found{};
    QCOMPARE(::tcgetattr(slave, &found), 0);
    found.c_lflag |= ICANON | ECHO;
    found.c_cflag &= ~HUPCL;
    ::cfsetspeed(&found, B1200);
    QCOMPARE(::tcsetattr(slave, TCSANOW, &found), 0);
    QCOMPARE(::tcgetattr(slave, &found), 0);

    SerialPort port;
    QVERIFY(!port.open(pty.device, LineSettings{}));
    termios t{};
    QCOMPARE(::tcgetattr(slave, &t), 0);
    QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    QVERIFY(t.c_cflag & HUPCL);
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(int(t.c_cc[VMIN]), 0);
    QCOMPARE(int(t.c_cc[VTIME]), 0);
    port.close();

    QCOMPARE(::tcgetattr(slave, &t), 0);
    QCOMPARE(t.c_cflag, found.c_cflag);
    QCOMPARE(t.c_lflag, found.c_lflag);
    QCOMPARE(t.c_iflag, found.c_iflag);
    QCOMPARE(t.c_oflag, found.c_oflag);
    QCOMPARE(::cfgetospeed(&t), ::cfgetospeed(&found));
    ::close(slave);
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "test_serial_port.moc"
