#pragma once

#include "display_label.h"
#include "exchange_runner.h"
#include "port_factory.h"

#include <QWidget>

#include <array>

class QGroupBox;
class QLineEdit;
class QPushButton;

// The write window: ten data boxes, six buttons that send the six write requests filled from them,
// the frame last sent and the answer.
class FRM쓰기 : public QWidget {
    // First, so that it exists before MSComm1 refers to it.
    std::unique_ptr<plclink::SerialLine> m_port;

public:
    explicit FRM쓰기(plclink::PortFactory makePort = {}, QWidget* parent = nullptr);

    QGroupBox* Frame1;
    std::array<QPushButton*, 6> Command; // Command1 to Command6, at index 0 to 5
    plclink::SerialLine& MSComm1;
    QGroupBox* Frame2;
    DisplayLabel* Label1;
    QGroupBox* Frame4;
    std::array<QLineEdit*, 10> Text;
    QGroupBox* Frame3;
    DisplayLabel* Label2;
    QPushButton* CmdScreenClear;
    QPushButton* CmdQuit;

    // The form's client size.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void commandClick(int n);

    plclink::ExchangeRunner m_exchanges{this, MSComm1};
};
