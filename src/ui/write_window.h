#pragma once

#include "answer_notice.h"
#include "display_label.h"
#include "exchange_runner.h"
#include "port_factory.h"

#include <QWidget>

#include <array>

class QGroupBox;
class QLineEdit;
class QPushButton;

// The write window, the form FRM쓰기: ten data boxes, six buttons that send the six write requests
// filled from them, the frame last sent and the answer. Each widget carries the form's name for it
// as its object name.
class WriteWindow : public QWidget {
    // First, so that it exists before serialControl refers to it.
    std::unique_ptr<plclink::SerialLine> m_port;

public:
    explicit WriteWindow(plclink::PortFactory makePort = {}, QWidget* parent = nullptr);

    QGroupBox* requestGroup;                    // Frame1
    std::array<QPushButton*, 6> requestButtons; // Command1 to Command6, at index 0 to 5
    plclink::SerialLine& serialControl;         // MSComm1
    QGroupBox* sentGroup;                       // Frame2
    DisplayLabel* sentDisplay;                  // Label1
    QGroupBox* dataGroup;                       // Frame4
    std::array<QLineEdit*, 10> dataBoxes;       // Text(0) to Text(9)
    QGroupBox* receiveGroup;                    // Frame3
    DisplayLabel* receiveDisplay;               // Label2
    QPushButton* clearButton;                   // CmdScreenClear
    QPushButton* quitButton;                    // CmdQuit

    // The form's client size.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void commandClick(int n);

    plclink::ExchangeRunner m_exchanges{this, serialControl};
    AnswerNotice* m_arrival;
};
