/*
 * Builds the write window and runs one exchange with the PLC for each click on a request button.
 * The constructor lays out the widgets in twips and connects them. A click gathers the data boxes'
 * texts, has a frame made from them and hands it to the exchange runner, whose events fill the two
 * displays and the screen reader's notice. The runner also learns of each show and close, which
 * decides when the window starts afresh and when a running exchange is given up.
 */
#include "write_window.h"

#include "accessible_widgets.h"
#include "controls.h"
#include "frames.h"
#include "look.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

using namespace plclink;
using look::twipsRect;

namespace {

const std::string waitingText = "PLC와 통신 확인중 잠시 기다려주세요.";

// The order matters: the entry at index i labels Command i + 1, whose click asks
// frames::writeRequest() for request i + 1.
const std::array<controls::Request, 6> requests{{
    {"직접 변수 개별 쓰기", "%QW0.3.0 1WORD를 쓰기"},
    {"직접 변수 연속 쓰기", "%QW0.3.0에서 10WORD를 쓰기"},
    {"액세스 WORD형 변수 쓰기", "액세스 변수 OUT_1,2. MOTOR1,2 쓰기"},
    {"액세스 INT형 변수 쓰기", "INT_CV,INT_CV1 쓰기"},
    {"액세스 INT형 Array 변수 쓰기", "INT_ARRAY 10개 쓰기"},
    {"액세스 UDINT형 Array 변수 쓰기", "DINT_ARRAY 5개 쓰기"},
}};

// Left edges in twips inside the data frame. They are listed because the steps are uneven: 540
// between the fourth and the fifth, 555 between the others.
const std::array<int, 10> dataBoxLefts{105, 660, 1215, 1770, 2310, 2865, 3420, 3975, 4530, 5085};
const std::array<const char*, 10> initialTexts{"1111", "2222", "3333", "4444", "5555",
                                               "6666", "7777", "8888", "9999", "0000"};

} // namespace

// The factory must give a port, since serialControl is bound to what it returns and the exchanges
// run over that.
WriteWindow::WriteWindow(PortFactory makePort, QWidget* parent)
    : QWidget(parent)
    , m_port(makePort())
    , serialControl(*m_port) {
    setObjectName("FRM쓰기");
    setWindowTitle("변수 쓰기");
    resize(sizeHint());
    setFont(look::dotum(9.75, look::regular));
    accessible::install();

    requestGroup = controls::frame(this, "Frame1", "", twipsRect(90, 0, 3735, 3855));
    for (int i = 0; i < 6; ++i) {
        // Command1 stands 15 twips further right, and is 15 narrower, than the others.
        const QRect geometry =
            i == 0 ? twipsRect(135, 240, 3480, 495) : twipsRect(120, 240 + 600 * i, 3495, 495);
        const QByteArray name = "Command" + QByteArray::number(i + 1);
        requestButtons[i] = controls::button(requestGroup, name, requests[i].caption,
                                             requests[i].toolTip, geometry, font());
        // The index is captured by value, as the loop's variable is gone by the time of a click.
        connect(requestButtons[i], &QPushButton::clicked, this, [this, i] { commandClick(i + 1); });
    }

    sentGroup = controls::frame(this, "Frame2", "송신 Form", twipsRect(3945, -15, 5760, 1530));
    look::setTextColour(sentGroup, look::red);
    sentDisplay = new DisplayLabel(sentGroup);
    sentDisplay->setObjectName("Label1");
    // The display has no caption of its own, so a screen reader is given the frame's title as its
    // name.
    sentDisplay->setAccessibleName(sentGroup->title());
    sentDisplay->setGeometry(twipsRect(105, 210, 5565, 1185));
    look::setColours(sentDisplay, look::yellow, look::black);

    dataGroup = controls::frame(this, "Frame4", "Write Data", twipsRect(3945, 1515, 5760, 645));
    look::setTextColour(dataGroup, look::red);
    for (int i = 0; i < 10; ++i) {
        dataBoxes[i] = new QLineEdit(initialTexts[i], dataGroup);
        dataBoxes[i]->setObjectName(QString("Text(%1)").arg(i));
        dataBoxes[i]->setAccessibleName(
            QCoreApplication::translate("WriteWindow", "Write Data %1").arg(i));
        dataBoxes[i]->setGeometry(twipsRect(dataBoxLefts[i], 225, 560, 285));
        // Without this a QLineEdit stops at 32767 characters.
        dataBoxes[i]->setMaxLength(look::noLengthLimit);
        look::setTextColour(dataBoxes[i], look::red);
    }

    receiveGroup = controls::frame(this, "Frame3", "수신 Form", twipsRect(3960, 2190, 5745, 1185));
    look::setTextColour(receiveGroup, look::blue);
    receiveDisplay = new DisplayLabel(receiveGroup);
    receiveDisplay->setObjectName("Label2");
    receiveDisplay->setAccessibleName(receiveGroup->title());
    receiveDisplay->setGeometry(twipsRect(105, 225, 5535, 855));
    look::setColours(receiveDisplay, look::green, look::black);
    // Made only now because it takes the accessible name set just above.
    m_arrival = new AnswerNotice(receiveDisplay->accessibleName(), this);

    clearButton = controls::button(this, "CmdScreenClear", "화면삭제", "상단창의 내용을 지움",
                                   twipsRect(3960, 3390, 2775, 480), look::dotum(12, look::bold));
    // Empties both displays and leaves the data boxes as they are. The notice tells a screen
    // reader what is otherwise only seen.
    connect(clearButton, &QPushButton::clicked, this, [this] {
        sentDisplay->clear();
        receiveDisplay->clear();
        m_arrival->say(QCoreApplication::translate("WriteWindow", "Cleared"));
    });
    quitButton = controls::button(this, "CmdQuit", "종료", "", twipsRect(6840, 3390, 2865, 480),
                                  look::dotum(12, look::bold));
    // Closing goes through closeEvent(), so quitting in the middle of an exchange ends it as well.
    connect(quitButton, &QPushButton::clicked, this, &QWidget::close);

    // The tab order starts at Command6, which showEvent() focuses, and runs up to Command1, then
    // to the two lower buttons and the data boxes. Each call places one widget after another, so
    // the pairs must be linked from first to last.
    QWidget* tabOrder[] = {requestButtons[5], requestButtons[4], requestButtons[3],
                           requestButtons[2], requestButtons[1], requestButtons[0],
                           quitButton,        clearButton};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);
    QWidget::setTabOrder(clearButton, dataBoxes[0]);
    for (int i = 0; i + 1 < 10; ++i)
        QWidget::setTabOrder(dataBoxes[i], dataBoxes[i + 1]);
}

QSize WriteWindow::sizeHint() const {
    return look::twipsSize(9795, 3960);
}

void WriteWindow::showEvent(QShowEvent* event) {
    // A show event also comes when a minimised window is restored. Only a window that was closed,
    // or never shown, gets its first texts back, so what the operator typed survives minimising.
    if (m_exchanges.windowShown()) {
        for (int i = 0; i < 10; ++i)
            dataBoxes[i]->setText(initialTexts[i]);
        sentDisplay->clear();
        receiveDisplay->clear();
        // As a child of another widget it stays where its parent puts it.
        if (isWindow())
            look::centre(this);
        requestButtons[5]->setFocus();
    }
    QWidget::showEvent(event);
}

void WriteWindow::closeEvent(QCloseEvent* event) {
    // An exchange may be running beneath this event, inside commandClick(). This asks it to stop,
    // closes its message boxes and shuts the port.
    m_exchanges.windowClosed();
    QWidget::closeEvent(event);
}

// The whole exchange runs inside this call, for n from 1 to 6. The runner keeps processing events
// meanwhile, so another click, a clear or a close can arrive before it returns.
void WriteWindow::commandClick(int n) {
    frames::DataTexts data;
    // Read once, before anything is sent: typing during the exchange does not change its frame.
    for (int i = 0; i < 10; ++i)
        data[i] = dataBoxes[i]->text().toStdString();
    // Local to the click, so that a click arriving during this exchange fills a buffer of its own.
    Bytes receiveBuffer;
    std::string lastCharacter;

    ExchangeEvents events;
    events.frameSent = [this](const std::string& frame) { sentDisplay->setText(frame); };
    // The label takes no focus: a screen reader hears the wait from the notice, once.
    ToldWait wait(*m_arrival);
    events.pollResult = [&, this](const std::string& last, const Bytes& buffer) {
        // Showing the buffer and then the waiting text at once shows just the waiting text.
        if (last.empty()) {
            receiveDisplay->setText(waitingText);
            wait.stillWaiting(QString::fromStdString(waitingText));
            return;
        }
        // Shown where it grows, not copied: a flood's answer is held once.
        receiveDisplay->showGrowing(buffer);
    };
    // A timeout leaves "0" in the label and an error its number; the wording goes into the message
    // box that the runner opens.
    events.timeOut = [this] { receiveDisplay->setText("0"); };
    events.answerComplete = [this](Bytes& buffer) {
        m_arrival->tell([this](qsizetype units) { return receiveDisplay->textBeginning(units); });
        receiveDisplay->takeOver(buffer);
    };
    events.error = [this](std::int32_t number) { receiveDisplay->setText(std::to_string(number)); };
    // The handlers refer to this call's locals, which is sound because the exchange is over when
    // run() returns.
    m_exchanges.run(frames::writeRequest(n, data), receiveBuffer, lastCharacter, std::move(events));
    // However the exchange ended, the label shows nothing of the click's that goes with it.
    receiveDisplay->takeOver(receiveBuffer);
}
