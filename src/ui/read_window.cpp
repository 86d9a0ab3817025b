#include "read_window.h"

#include "controls.h"
#include "decoding.h"
#include "frames.h"
#include "look.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>

using namespace plclink;
using look::twipsRect;

namespace {

const QString waitingText = "PLC와 통신중 잠시 기다려주세요.";

const std::array<controls::Request, 6> requests{{
    {"직접 변수 개별 읽기", "%QW0.3.0 1WORD를 읽음"},
    {"직접 변수 연속 읽기", "%QW0.3.0에서 10WORD를 읽음"},
    {"액세스 WORD형 변수 읽기", "액세스 변수 OUT_1,2. MOTOR1,2 읽기"},
    {"액세스 INT형 변수 읽기", "INT_CV,INT_CV1 읽기"},
    {"액세스 INT형 Array 변수 읽기", "INT_ARRAY 10개 읽기"},
    {"액세스 UDINT형 Array 변수 읽기", "DINT_ARRAY 5개 읽기"},
}};

// How much of the receive buffer one poll decodes at most: a small part of a frame's time.
constexpr std::size_t decodedAtOnce = 64 * 1024;

} // namespace

ReadWindow::ReadWindow(PortFactory makePort, QWidget* parent)
    : QWidget(parent)
    , m_port(makePort())
    , serialControl(*m_port) {
    setObjectName("FRM읽기");
    setWindowTitle("변수 읽기");
    resize(sizeHint());

    receiveDisplay = new DisplayLine(this);
    receiveDisplay->setObjectName("TextRcvData");
    receiveDisplay->setAccessibleName("수신 데이터");
    receiveDisplay->setGeometry(twipsRect(120, 120, 3975, 4695));
    receiveDisplay->setFont(look::dotum(9.75, look::bold));
    look::setColours(receiveDisplay, look::green, look::black);
    m_arrival = new AnswerNotice(receiveDisplay->accessibleName(), this);

    requestGroup = controls::frame(this, "Frame1", "", twipsRect(4200, 15, 3735, 3855));
    requestGroup->setFont(look::dotum(9.75, look::regular));
    for (int i = 0; i < 6; ++i) {
        const QByteArray name = "Command" + QByteArray::number(i + 1);
        requestButtons[i] = controls::button(
            requestGroup, name, requests[i].caption, requests[i].toolTip,
            twipsRect(120, 240 + 600 * i, 3495, 495), look::dotum(9.75, look::regular));
        connect(requestButtons[i], &QPushButton::clicked, this, [this, i] { commandClick(i + 1); });
    }

    clearButton = controls::button(this, "CmdScreenClear", "화면삭제", "우측창의 내용을 지움",
                                   twipsRect(4200, 3960, 1815, 855), look::dotum(12, look::bold));
    connect(clearButton, &QPushButton::clicked, receiveDisplay, [this] {
        receiveDisplay->clear();
        m_arrival->say(QCoreApplication::translate("ReadWindow", "Cleared"));
    });
    quitButton = controls::button(this, "CmdQuit", "종료", "", twipsRect(6120, 3960, 1815, 855),
                                  look::dotum(12, look::bold));
    connect(quitButton, &QPushButton::clicked, this, &QWidget::close);

    QWidget* tabOrder[] = {clearButton,       quitButton,        receiveDisplay,
                           requestButtons[0], requestButtons[1], requestButtons[2],
                           requestButtons[3], requestButtons[4], requestButtons[5]};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);
}

QSize ReadWindow::sizeHint() const {
    return look::twipsSize(8100, 4980);
}

void ReadWindow::showEvent(QShowEvent* event) {
    if (m_exchanges.windowShown()) {
        receiveDisplay->clear();
        if (isWindow())
            look::centre(this);
        clearButton->setFocus();
    }
    QWidget::showEvent(event);
}

void ReadWindow::closeEvent(QCloseEvent* event) {
    m_exchanges.windowClosed();
    // The closing ends this window's exchanges; their characters go now, not when they return,
    // which one may do only after the operator closes another window's box, and a click of the
    // window shown again meanwhile would glue its answer onto them.
    if (m_unansweredFrom && receiveBuffer.size() > *m_unansweredFrom)
        receiveBuffer.truncate(*m_unansweredFrom);
    QWidget::closeEvent(event);
}

void ReadWindow::commandClick(int n) {
    currentFrame = frames::readRequest(n);
    const std::size_t mark = receiveBuffer.size();
    const bool outermost = !m_unansweredFrom;
    if (outermost) {
        m_unansweredFrom = mark;
        // The buffer is this window's to change between clicks.
        forgetDecoded();
    }

    // A replaced text shows its beginning: the acknowledgement or refusal an answer starts with.
    const auto show = [this](Characters text, bool tellScreenReader = true) {
        // The same text again (the waiting text at every poll that brings nothing) is not shown
        // again: the display would be repainted at every poll.
        if (text.text() == receiveDisplay->characters().text())
            return;
        receiveDisplay->setText(std::move(text), tellScreenReader);
        receiveDisplay->setCursorPosition(0);
    };

    ExchangeEvents events;
    // A screen reader hears the waiting text once an exchange, not at every poll that brings
    // nothing after one that brought a character, and then what the exchange ends with.
    bool waitingTold = false;
    // Told elsewhere once, where the operator is, as a sighted operator sees it.
    ToldWait wait(*m_arrival);
    events.pollResult = [this, show, &waitingTold, &wait](const std::string& last,
                                                          const Bytes& buffer) {
        show(Characters(last.empty() ? waitingText : QString()), last.empty() && !waitingTold);
        waitingTold = waitingTold || last.empty();
        if (last.empty() && !receiveDisplay->hasFocus())
            wait.stillWaiting(waitingText);
        if (!last.empty())
            decodeAhead(buffer);
    };
    events.timeOut = [show] { show(Characters()); };
    events.answerComplete = [this, show](Bytes& buffer) {
        if (m_decodedBytes > buffer.size())
            forgetDecoded();
        m_decoded.append(decoded(std::string_view(buffer).substr(m_decodedBytes)));
        // The answer's characters were made as it came; the display's text before it, if any,
        // is mended by them.
        Characters shown = receiveDisplay->characters();
        if (shown.size() == 0)
            std::swap(shown, m_decoded);
        else
            shown.append(m_decoded.text());
        forgetDecoded();
        show(std::move(shown));
        m_arrival->tell(
            [this](qsizetype units) { return receiveDisplay->characters().text().mid(0, units); });
        buffer.clear();
    };
    events.error = [show](std::int32_t number) { show(Characters(QString::number(number))); };
    // What this exchange added to the buffer is an answer only if it completed; after a time-out,
    // a failure of the line or the window's closing it would be glued in front of the next,
    // unrelated answer.
    if (m_exchanges.run(currentFrame, receiveBuffer, lastCharacter, std::move(events)) !=
            ExchangeEnd::answerComplete &&
        receiveBuffer.size() > mark) {
        receiveBuffer.truncate(mark);
        if (m_decodedBytes > mark)
            forgetDecoded();
    }
    if (outermost)
        m_unansweredFrom.reset();
}

void ReadWindow::decodeAhead(const Bytes& buffer) {
    if (m_decodedBytes > buffer.size())
        forgetDecoded();
    if (buffer.size() - m_decodedBytes <= decodedAtOnce)
        return;
    const std::size_t end = pieceEnd(buffer, m_decodedBytes, decodedAtOnce);
    m_decoded.append(
        decoded(std::string_view(buffer).substr(m_decodedBytes, end - m_decodedBytes)));
    m_decodedBytes = end;
}

void ReadWindow::forgetDecoded() {
    m_decoded = Characters();
    m_decodedBytes = 0;
}
