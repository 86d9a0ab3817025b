#pragma once

#include "display_line.h"
#include "exchange_runner.h"
#include "port_factory.h"

#include <QWidget>

#include <array>
#include <optional>
#include <string>

class QGroupBox;
class QPushButton;

// The read window: six buttons that send the six read requests, and the display of the answers.
class FRM읽기 : public QWidget {
    // First, so that it exists before MSComm1 refers to it.
    std::unique_ptr<plclink::SerialLine> m_port;

public:
    explicit FRM읽기(plclink::PortFactory makePort = {}, QWidget* parent = nullptr);

    DisplayLine* TextRcvData;
    QGroupBox* Frame1;
    std::array<QPushButton*, 6> Command; // Command1 to Command6, at index 0 to 5
    QPushButton* CmdScreenClear;
    QPushButton* CmdQuit;
    plclink::SerialLine& MSComm1;

    // Kept from one exchange to the next, and while the window is closed.
    std::string receiveBuffer;
    std::string lastCharacter;
    std::string currentFrame;

    // The form's client size.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void commandClick(int n);

    plclink::ExchangeRunner m_exchanges{this, MSComm1};
    // The receive buffer's length when the outermost click still running began: what lies beyond
    // belongs to exchanges that have not completed.
    std::optional<std::size_t> m_unansweredFrom;
};
