#pragma once

#include "exchange.h"

#include <QPointer>

#include <functional>
#include <stop_token>
#include <string>

class QMessageBox;
class QWidget;

namespace plclink {

// What both operator windows do alike around an exchange: run it inside the click with the user
// interface live, show its messages as modal boxes over the window, and abandon it when the window
// closes.
class ExchangeRunner {
public:
    explicit ExchangeRunner(QWidget* window)
        : m_window(window) {}

    void run(SerialLine& port, std::string frame, std::string& buffer, std::string& lastCharacter,
             ExchangeEvents events);

    // The window is closing: its exchanges end at once, without further events or messages.
    void windowClosed();
    // The window is being shown; true if it comes up anew, not being on screen already.
    bool windowShown();

private:
    QWidget* m_window;
    std::stop_source m_stop;
    QPointer<QMessageBox> m_message;
    bool m_onScreen = false;
};

} // namespace plclink
