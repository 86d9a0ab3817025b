#pragma once

#include "exchange.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace plclink {

// How an exchange keeps the user interface live (see ProcessEvents): a wait for the next poll is
// the event loop's own, a single wait for the port, the operator and the program's timers.
void processEventsUntil(std::chrono::steady_clock::time_point until);

// What both operator windows do alike around an exchange: run it inside the click with the user
// interface live, tell the operator why it failed in a modal box over the window, and abandon it
// when the window closes.
class ExchangeRunner {
public:
    ExchangeRunner(QWidget* window, SerialLine& port)
        : m_window(window)
        , m_port(port) {}

    ExchangeEnd run(std::string frame, Bytes& buffer, std::string& lastCharacter,
                    ExchangeEvents events);

    // The window is closing: its port is released at once, every box its exchanges show is closed,
    // and the exchanges end without further events when control returns to them.
    void windowClosed();
    // The window is being shown; true if it comes up anew, not being on screen already.
    bool windowShown();

private:
    QWidget* m_window;
    SerialLine& m_port;
    std::stop_source m_stop;
    // One for each exchange of this window that is showing a message, the latest on top.
    std::vector<QPointer<QMessageBox>> m_messages;
    bool m_onScreen = false;
};

} // namespace plclink
