#include "exchange_runner.h"
#include "pace.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How often the event loop went to sleep while it ran on its own for `length`, as it does while a
// message box waits for the operator.
int sleepsOfAnIdleLoop(std::chrono::milliseconds length) {
    int sleeps = 0;
    const auto connection =
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, [&] { ++sleeps; });
    QEventLoop loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return sleeps;
}

} // namespace

class TestExchangeRunner : public QObject {
    Q_OBJECT
private slots:
    void aWaitProcessesEventsAsTheyComeUntilItsTime();
    void theWaitsLeaveNoTimerWakingTheEventLoop();
};

// Events are not held back until the next poll's time, and the wait ends once it has come.
void TestExchangeRunner::aWaitProcessesEventsAsTheyComeUntilItsTime() {
    const auto began = Clock::now();
    // Time enough for the timer to come well within the wait, also on a slow processor.
    const auto until = began + scaled(20ms);
    Clock::time_point handled{};
    QTimer::singleShot(5ms, [&] { handled = Clock::now(); });
    while (Clock::now() < until)
        plclink::processEventsUntil(until);
    const auto ended = Clock::now();
    QVERIFY(handled != Clock::time_point{});
    QVERIFY(handled < until);
    // A generous bound, only so that a wait that never ends fails.
    QVERIFY2(ended - until < scaled(1s),
             QByteArray::number(qint64((ended - until) / 1ms)) + " ms late");
}

// After a run of waits that ends in a message box or a nested exchange rather than a poll that
// does not wait, nothing keeps waking the event loop at the polls' pace.
void TestExchangeRunner::theWaitsLeaveNoTimerWakingTheEventLoop() {
    const auto until = Clock::now() + 20ms;
    while (Clock::now() < until)
        plclink::processEventsUntil(until + 1ms);
    // Woken at the polls' pace, it would sleep about 200 times.
    const int sleeps = sleepsOfAnIdleLoop(200ms);
    QVERIFY2(sleeps < 50, QByteArray::number(sleeps) + " sleeps");
}

QTEST_MAIN(TestExchangeRunner)
#include "test_exchange_runner.moc"
