#include "exchange_runner.h"

#include "comm_error.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace plclink {
namespace {

const QString messageTitle = "에러";

// What the box says of a failure.
QString messageText(const ExchangeFailure& failure) {
    if (failure.end == ExchangeEnd::timedOut)
        return "Time Out Error";
    return QString("COM%1 is %2.")
        .arg(failure.port)
        .arg(QString::fromStdString(failure.description));
}

} // namespace

ExchangeEnd ExchangeRunner::run(std::string frame, std::string& buffer, std::string& lastCharacter,
                                ExchangeEvents events) {
    events.failure = [this](const ExchangeFailure& failure) {
        QMessageBox box(QMessageBox::NoIcon, messageTitle, messageText(failure), QMessageBox::Ok,
                        m_window);
        m_messages.emplace_back(&box);
        box.exec();
        m_messages.pop_back();
    };
    static const std::function<void()> processEvents = [] { QCoreApplication::processEvents(); };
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
