#include "exchange_runner.h"

#include "comm_error.h"
#include "failure_text.h"
#include "language.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QMessageBox>

namespace plclink {
namespace {

using Clock = std::chrono::steady_clock;

// Wakes the event loop once a pace while an exchange waits for its next poll. It repeats rather
// than being set for every poll, which would cost more than the rest of the poll, and stops once
// its ticks go untaken: while a message box or a nested exchange has the event loop, or once no
// exchange waits any more.
class PollClock : public QObject {
public:
    explicit PollClock(QObject* parent)
        : QObject(parent) {}

    void wait() {
        m_untaken = 0;
        if (!m_timer.isActive())
            m_timer.start(paceMs, Qt::PreciseTimer, this);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_untaken = 0;
    }

    // A poll that does not wait: the next wait starts a run of its own, on time.
    void stop() { m_timer.stop(); }

protected:
    void timerEvent(QTimerEvent*) override {
        if (++m_untaken > 1)
            m_timer.stop();
    }

private:
    static constexpr int paceMs = 1; // the exchange's pace of empty polls
    QBasicTimer m_timer;
    int m_untaken = 0;
};

const QString messageTitle = "에러";

// What the box says of a failure.
QString messageText(const ExchangeFailure& failure) {
    if (failure.end == ExchangeEnd::timedOut)
        return "Time Out Error";
    return QString("COM%1 is %2.")
        .arg(failure.port)
        .arg(failureDescription(failure.number, failure.facts));
}

} // namespace

void processEventsUntil(Clock::time_point until) {
    // The application owns it, so that its timer goes before the event loop does.
    static QPointer<PollClock> clock;
    if (!clock)
        clock = new PollClock(QCoreApplication::instance());
    if (until > Clock::now()) {
        clock->wait();
        return;
    }
    clock->stop();
    QCoreApplication::processEvents();
}

ExchangeEnd ExchangeRunner::run(std::string frame, Bytes& buffer, std::string& lastCharacter,
                                ExchangeEvents events) {
    events.failure = [this](const ExchangeFailure& failure) {
        QMessageBox box(QMessageBox::NoIcon, messageTitle, messageText(failure),
                        QMessageBox::NoButton, m_window);
        // The system's words and other processes' names are text, never markup.
        box.setTextFormat(Qt::PlainText);
        // An OK button of the box's own: the toolkit's standard one looks its icon up in the
        // desktop's icon theme at every box, hundreds of files, while the exchange waits.
        box.setDefaultButton(
            box.addButton(language::toolkit("QPlatformTheme", "OK"), QMessageBox::AcceptRole));
        m_messages.emplace_back(&box);
        box.exec();
        m_messages.pop_back();
    };
    static const ProcessEvents processEvents = processEventsUntil;
    return runExchange(m_port, std::move(frame), buffer, lastCharacter, events, processEvents,
                       m_stop.get_token());
}

void ExchangeRunner::windowClosed() {
    m_onScreen = false;
    m_stop.request_stop();
    for (const auto& box : m_messages)
        if (box)
            box->done(QMessageBox::Ok);
    // Not left to the exchange: it may lie beneath another window's box for as long as the
    // operator leaves that open.
    try {
        m_port.setPortOpen(false);
    } catch (const CommError&) {
        // The port goes away with the failure that made it unusable; nothing to report.
    }
}

bool ExchangeRunner::windowShown() {
    if (m_onScreen)
        return false;
    m_onScreen = true;
    if (m_stop.stop_requested())
        m_stop = std::stop_source();
    return true;
}

} // namespace plclink
