#pragma once

#include "answer_notice.h"
#include "characters.h"
#include "display_line.h"
#include "exchange_runner.h"
#include "port_factory.h"

#include <QWidget>

#include <array>
#include <optional>
#include <string>

class QGroupBox;
class QPushButton;

// The read window, the form FRM읽기: six buttons that send the six read requests, and the display
// of the answers. Each widget carries the form's name for it as its object name.
class ReadWindow : public QWidget {
    // First, so that it exists before serialControl refers to it.
    std::unique_ptr<plclink::SerialLine> m_port;

public:
    explicit ReadWindow(plclink::PortFactory makePort = {}, QWidget* parent = nullptr);

    DisplayLine* receiveDisplay;                // TextRcvData
    QGroupBox* requestGroup;                    // Frame1
    std::array<QPushButton*, 6> requestButtons; // Command1 to Command6, at index 0 to 5
    QPushButton* clearButton;                   // CmdScreenClear
    QPushButton* quitButton;                    // CmdQuit
    plclink::SerialLine& serialControl;         // MSComm1

    // Kept from one exchange to the next, and while the window is closed.
    plclink::Bytes receiveBuffer;
    std::string lastCharacter;
    std::string currentFrame;

    // The form's client size.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void commandClick(int n);
    // Decodes a piece more of the receive buffer while an answer comes in, so that showing a long
    // answer at its end costs no more than showing its last piece.
    void decodeAhead(const plclink::Bytes& buffer);
    void forgetDecoded();

    plclink::ExchangeRunner m_exchanges{this, serialControl};
    AnswerNotice* m_arrival;
    // The receive buffer's length when the outermost click still running began: what lies beyond
    // belongs to exchanges that have not completed.
    std::optional<std::size_t> m_unansweredFrom;
    // What the first m_decodedBytes bytes of the receive buffer show as.
    plclink::Characters m_decoded;
    std::size_t m_decodedBytes = 0;
};
