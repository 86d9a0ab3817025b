#include "exchange_runner.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace plclink {

void ExchangeRunner::run(SerialLine& port, std::string frame, std::string& buffer,
                         std::string& lastCharacter, ExchangeEvents events) {
    events.message = [this](const std::string& title, const std::string& text) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title),
                        QString::fromStdString(text), QMessageBox::Ok, m_window);
        m_message = &box;
        box.exec();
    };
    static const std::function<void()> processEvents = [] { QCoreApplication::processEvents(); };
    runExchange(port, std::move(frame), buffer, lastCharacter, events, processEvents,
                m_stop.get_token());
}

void ExchangeRunner::windowClosed() {
    m_onScreen = false;
    m_stop.request_stop();
    if (m_message)
        m_message->done(QMessageBox::Ok);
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
