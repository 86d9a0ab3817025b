/*
 * Drives a WriteWindow against a simulated PLC and checks the exact bytes that leave, the two
 * labels, the message boxes and the state of the port afterwards. A test builds its own window,
 * sets the simulator's behaviour where it matters, then clicks a request button and compares once
 * the click has returned. Events are still handled while a click is in progress, so timers armed
 * before it can sample the window, press another button or clear the labels in the middle of an
 * exchange. Anything meant to happen during an exchange must therefore be set up before the click.
 */
#include "frames.h"
#include "look.h"
#include "message_boxes.h"
#include "pace.h"
#include "std_strings.h"
#include "window_bench.h"
#include "write_window.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Fault = plcsim::Behaviour::Fault;

namespace {

// Shown in the receive label while an answer is still coming in; compared character for character.
const QString waiting = "PLC와 통신 확인중 잠시 기다려주세요.";
// The ten data boxes' initial texts joined in box order, 40 characters. Requests 2, 5 and 6 send
// them whole: as ten items of four characters in the first two, and as five of eight in request 6,
// whose count is 05.
const std::string all = "1111222233334444555566667777888899990000";

struct Bench : WindowBench<WriteWindow> {
    // Copies the label's raw bytes, so a value taken here stays as it was when the label changes
    // later. Comparing bytes rather than text keeps control characters and UTF-8 sequences exact.
    std::string label1() const {
        return std::string(std::string_view(window.sentDisplay->bytes()));
    }
    std::string label2() const {
        return std::string(std::string_view(window.receiveDisplay->bytes()));
    }
    // Replaces the whole content of a box, so an empty text empties it. The index is not checked
    // and must be 0 to 9.
    void type(int box, const QString& text) { window.dataBoxes[box]->setText(text); }
};

// How many rows of the label, one text line high each, have text drawn on the black background.
int inkedLines(DisplayLabel* label) {
    const QImage image = label->grab().toImage();
    const int lineHeight = QFontMetrics(label->font()).lineSpacing();
    int lines = 0;
    // Starting at 1 and ending one pixel short of the bottom keeps the label's border from
    // counting as ink. A row that does not fit whole is left out: with a height of 79 and a line
    // of 13, tops 1, 14, 27, 40 and 53 are examined, and 66 is not, since 66 + 13 exceeds 78.
    for (int top = 1; top + lineHeight <= image.height() - 1; top += lineHeight) {
        bool inked = false;
        // Stops at the first bright pixel of the row. The threshold of 80 lies between the black
        // background, gray 0, and the text colours: qGray gives 215 for the sent label's yellow
        // and 127 for the receive label's green.
        for (int y = top; y < top + lineHeight && !inked; ++y)
            for (int x = 1; x < image.width() - 1 && !inked; ++x)
                inked = qGray(image.pixel(x, y)) > 80;
        lines += inked;
    }
    return lines;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a test with a matching _data slot
// once for each row of it. No window or simulator is shared between them, so a test can be run
// alone or moved.
class TestWriteWindow : public QObject {
    Q_OBJECT
private slots:
    void layoutOfTheForm();
    void eachButtonSendsItsFrameAndShowsTheAnswer_data();
    void eachButtonSendsItsFrameAndShowsTheAnswer();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void dataBoxesGoIntoTheFrameUnchanged_data();
    void dataBoxesGoIntoTheFrameUnchanged();
    void twoExchangesInARowShowOnlyTheSecondAnswer();
    void waitingTextWhileTheAnswerTrickles();
    void timeOutShowsZero();
    void failureInSetUpLeavesLabel1();
    void screenClearEmptiesBothLabels();
    void closeAndShowAgainResetsShowOnScreenKeeps();
    void nestedClickReportsOnceAndTheFirstExchangeCompletes();
    void closingDuringAnExchangeStopsIt();
    void labelsWrapAndClip();
    void screenReaderReadsTheDisplaysAndTheDataBoxes();
};

// Captions, colours and fonts are checked at any resolution, pixel positions at 96 dpi alone, and
// the tab order last, because it needs the window shown and active.
void TestWriteWindow::layoutOfTheForm() {
    WriteWindow w;
    QCOMPARE(w.windowTitle(), QString("변수 쓰기"));
    QCOMPARE(w.font().family(), QString("돋움체"));
    QCOMPARE(w.font().pointSizeF(), 9.75);
    const QStringList captions{"직접 변수 개별 쓰기",          "직접 변수 연속 쓰기",
                               "액세스 WORD형 변수 쓰기",      "액세스 INT형 변수 쓰기",
                               "액세스 INT형 Array 변수 쓰기", "액세스 UDINT형 Array 변수 쓰기"};
    const QStringList tips{
        "%QW0.3.0 1WORD를 쓰기", "%QW0.3.0에서 10WORD를 쓰기", "액세스 변수 OUT_1,2. MOTOR1,2 쓰기",
        "INT_CV,INT_CV1 쓰기",   "INT_ARRAY 10개 쓰기",        "DINT_ARRAY 5개 쓰기"};
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(w.requestButtons[i]->text(), captions[i]);
        QCOMPARE(w.requestButtons[i]->toolTip(), tips[i]);
        QCOMPARE(w.requestButtons[i]->parentWidget(), w.requestGroup);
    }
    QCOMPARE(w.sentGroup->title(), QString("송신 Form"));
    QCOMPARE(w.dataGroup->title(), QString("Write Data"));
    QCOMPARE(w.receiveGroup->title(), QString("수신 Form"));
    QCOMPARE(w.sentGroup->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(w.dataGroup->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(w.receiveGroup->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(w.sentDisplay->palette().color(QPalette::WindowText), QColor(255, 255, 0));
    QCOMPARE(w.receiveDisplay->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    QCOMPARE(w.sentDisplay->palette().color(QPalette::Window), QColor(0, 0, 0));
    QCOMPARE(w.receiveDisplay->palette().color(QPalette::Window), QColor(0, 0, 0));
    QCOMPARE(w.sentDisplay->frameShape(), QFrame::Box);
    QCOMPARE(w.receiveDisplay->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w.clearButton->text(), QString("화면삭제"));
    QCOMPARE(w.clearButton->toolTip(), QString("상단창의 내용을 지움"));
    QCOMPARE(w.clearButton->font().weight(), QFont::Bold);
    QCOMPARE(w.quitButton->text(), QString("종료"));
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(w.dataBoxes[i]->objectName(), QString("Text(%1)").arg(i));
        QCOMPARE(w.dataBoxes[i]->palette().color(QPalette::Text), QColor(255, 0, 0));
        QCOMPARE(w.dataBoxes[i]->font().pointSizeF(), 9.75);
    }

    // The fonts are sized in points, so these pixel values are compared only at 96 dpi. Positions
    // are relative to the parent widget: the request buttons' to requestGroup, for example, not to
    // the window.
    if (w.logicalDpiX() == 96) {
        QCOMPARE(w.size(), QSize(653, 264));
        QCOMPARE(w.requestButtons[0]->geometry(), QRect(9, 16, 232, 33));
        QCOMPARE(w.requestButtons[1]->geometry(), QRect(8, 56, 233, 33));
        QCOMPARE(w.sentGroup->geometry(), QRect(263, -1, 384, 102));
        QCOMPARE(w.dataGroup->geometry(), QRect(263, 101, 384, 43));
        QCOMPARE(w.sentDisplay->geometry(), QRect(7, 14, 371, 79));
        QCOMPARE(w.receiveDisplay->geometry(), QRect(7, 15, 369, 57));
        QCOMPARE(w.dataBoxes[0]->geometry(), QRect(7, 15, 37, 19));
        QCOMPARE(w.dataBoxes[4]->geometry(), QRect(154, 15, 37, 19));
        QCOMPARE(w.dataBoxes[9]->geometry(), QRect(339, 15, 37, 19));
        QCOMPARE(w.clearButton->geometry(), QRect(264, 226, 185, 32));
        QCOMPARE(w.quitButton->geometry(), QRect(456, 226, 191, 32));
    }

    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Focus may arrive a little after activation, so this waits for it. The walk below depends on
    // starting from the sixth request button.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), w.requestButtons[5], scaledMs(5000));
    // The 18 stops after the starting button, ending on that button again, which shows that the
    // tab chain is closed and takes in nothing else.
    QWidget* order[] = {w.requestButtons[4], w.requestButtons[3], w.requestButtons[2],
                        w.requestButtons[1], w.requestButtons[0], w.quitButton,
                        w.clearButton,       w.dataBoxes[0],      w.dataBoxes[1],
                        w.dataBoxes[2],      w.dataBoxes[3],      w.dataBoxes[4],
                        w.dataBoxes[5],      w.dataBoxes[6],      w.dataBoxes[7],
                        w.dataBoxes[8],      w.dataBoxes[9],      w.requestButtons[5]};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// In the string literals an octal escape takes at most three digits, so "\00500W" is the byte 5
// followed by "00W". The two digits before a variable name are its length in hexadecimal: 08 for
// %QW0.3.0, 05 for OUT_1, 0A for the ten characters of DINT_ARRAY.
void TestWriteWindow::eachButtonSendsItsFrameAndShowsTheAnswer_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<std::string>("frame");
    QTest::addColumn<std::string>("answer");
    // The std::string wrapper is needed: Qt Test stores a bare literal as a QString, which would
    // not match the column's type.
    QTest::newRow("1") << 1 << std::string("\00500WSS0108%QW0.3.01111\004")
                       << std::string("\00600WSS\003");
    QTest::newRow("2") << 2 << "\00500WSB08%QW0.3.00A" + all + "\004"
                       << std::string("\00600WSB\003");
    QTest::newRow("3") << 3
                       << std::string(
                              "\00500W020405OUT_1111105OUT_2222206MOTOR1333306MOTOR24444\004")
                       << std::string("\00600W02\003");
    QTest::newRow("4") << 4 << std::string("\00500W060206INT_CV111107INT_CV12222\004")
                       << std::string("\00600W06\003");
    QTest::newRow("5") << 5 << "\00500W1B09INT_ARRAY0A" + all + "\004"
                       << std::string("\00600W1B\003");
    QTest::newRow("6") << 6 << "\00500W200ADINT_ARRAY05" + all + "\004"
                       << std::string("\00600W20\003");
}

// One whole exchange per request: the frame that reached the simulator must equal the one
// displayed, and the port must be closed again at the end.
void TestWriteWindow::eachButtonSendsItsFrameAndShowsTheAnswer() {
    QFETCH(int, n);
    QFETCH(std::string, frame);
    QFETCH(std::string, answer);
    Bench b;
    b.click(n);
    QCOMPARE(b.plc.received(), frame);
    QCOMPARE(b.label1(), frame);
    QCOMPARE(b.label2(), answer);
    QVERIFY(b.window.sentDisplay->text().startsWith("\00500W"));
    QVERIFY(b.window.sentDisplay->text().endsWith("\004"));
    QVERIFY(b.boxes.shown.empty());
    QVERIFY(!b.window.serialControl.portOpen());
}

void TestWriteWindow::keysPressTheFocusedButton_data() {
    keysThatPressAButton();
}

void TestWriteWindow::keysPressTheFocusedButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Bench b;
    const auto [sent, withControl] = b.pressWithKey(4, key, modifiers);
    // All ten box texts are handed over, though request 4 puts just the first two in its frame.
    QCOMPARE(sent, plclink::frames::writeRequest(4, {"1111", "2222", "3333", "4444", "5555", "6666",
                                                     "7777", "8888", "9999", "0000"}));
    QCOMPARE(withControl, sent);
}

// Shows that box contents are neither padded, cut nor trimmed, and that the lengths and counts in
// the frame do not follow them. With box 9 emptied, request 5 still announces 0A items but carries
// 36 characters instead of 40.
void TestWriteWindow::dataBoxesGoIntoTheFrameUnchanged_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QStringList>("boxes"); // "index=text"
    QTest::addColumn<std::string>("frame");

    QTest::newRow("emptied box") << 1 << QStringList{"0="}
                                 << std::string("\00500WSS0108%QW0.3.0\004");
    QTest::newRow("emptied box in a range")
        << 5 << QStringList{"9="}
        << std::string("\00500W1B09INT_ARRAY0A111122223333444455556666777788889999\004");
    QTest::newRow("five characters")
        << 4 << QStringList{"1=12345"} << std::string("\00500W060206INT_CV111107INT_CV112345\004");
    QTest::newRow("two characters")
        << 3 << QStringList{"2=12"}
        << std::string("\00500W020405OUT_1111105OUT_2222206MOTOR11206MOTOR24444\004");
    // The hexadecimal escapes have no fixed length; the backslash of \004 is what ends \x80.
    QTest::newRow("Korean, as UTF-8")
        << 1 << QStringList{"0=가"} << std::string("\00500WSS0108%QW0.3.0\xEA\xB0\x80\004");
    QTest::newRow("spaces kept") << 1 << QStringList{"0= 1 "}
                                 << std::string("\00500WSS0108%QW0.3.0 1 \004");
    QTest::newRow("boxes 1 to 9 ignored by request 1")
        << 1 << QStringList{"1=x", "5=", "9=가나다"}
        << std::string("\00500WSS0108%QW0.3.01111\004");
    QTest::newRow("boxes 2 to 9 ignored by request 4")
        << 4 << QStringList{"2=x", "9="} << std::string("\00500W060206INT_CV111107INT_CV12222\004");
    QTest::newRow("boxes 4 to 9 ignored by request 3")
        << 3 << QStringList{"4=", "8=zz"}
        << std::string("\00500W020405OUT_1111105OUT_2222206MOTOR1333306MOTOR24444\004");
}

void TestWriteWindow::dataBoxesGoIntoTheFrameUnchanged() {
    QFETCH(int, n);
    QFETCH(QStringList, boxes);
    QFETCH(std::string, frame);
    Bench b;
    // Splits at the first equals sign: "0= 1 " gives box 0 and " 1 " with its spaces, and "0="
    // gives an empty text. Boxes not listed keep their initial values.
    for (const QString& box : boxes)
        b.type(box.section('=', 0, 0).toInt(), box.section('=', 1));
    // Every row gets the same fixed answer, so the result does not hang on how the simulator would
    // reply to an odd frame. It has to be set before the click.
    plcsim::Behaviour ack;
    ack.answer = "\006\003";
    b.plc.setBehaviour(ack);
    b.click(n);
    QCOMPARE(b.plc.received(), frame);
    QCOMPARE(b.label1(), frame);
}

// The second answer must replace the first in the label, not be appended to it.
void TestWriteWindow::twoExchangesInARowShowOnlyTheSecondAnswer() {
    Bench b;
    b.click(1);
    b.click(4);
    QCOMPARE(b.label2(), std::string("\00600W06\003"));
    QCOMPARE(b.label1(), std::string("\00500W060206INT_CV111107INT_CV12222\004"));
}

void TestWriteWindow::waitingTextWhileTheAnswerTrickles() {
    Bench b;
    // Spreads the answer out in time, so that the window has a period in which it is incomplete.
    b.plc.setBehaviour(plcsim::faulty(Fault::trickle, 0, 60ms));
    std::vector<QString> seen;
    QTimer sampler;
    // Runs from the event loop while the click below is still waiting. Recording a text only when
    // it differs from the last one keeps the list to the sequence of changes.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const QString now = b.window.receiveDisplay->text();
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
    });
    sampler.start(7);
    b.click(1);
    sampler.stop();
    // The waiting text need only appear at some moment; how many samples fall within it depends on
    // timing and is not checked.
    QVERIFY(std::find(seen.begin(), seen.end(), waiting) != seen.end());
    QCOMPARE(b.label2(), std::string("\00600WSS\003"));
}

void TestWriteWindow::timeOutShowsZero() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::stopAfter, 3));
    QString duringMessage;
    // Reads the label while the message box is still up, which proves that the 0 is written before
    // the error is reported and not after the box closes.
    b.boxes.whileShown = [&](QMessageBox*) { duringMessage = b.window.receiveDisplay->text(); };
    b.click(4);
    const std::vector<ShownMessage> expected{{"에러", "Time Out Error"}};
    QCOMPARE(b.boxes.shown, expected);
    QCOMPARE(duringMessage, QString("0"));
    QCOMPARE(b.label2(), std::string("0"));
    QCOMPARE(b.label1(), std::string("\00500W060206INT_CV111107INT_CV12222\004"));

    // A timeout must leave the window usable: with normal behaviour restored, the next click
    // completes.
    b.plc.setBehaviour(plcsim::Behaviour{});
    b.click(1);
    QCOMPARE(b.label2(), std::string("\00600WSS\003"));
}

// The sent label changes only once a frame has gone out. A failure to open the port therefore
// leaves the earlier frame there, while one after the send shows the new frame; the receive label
// shows the error number in both cases.
void TestWriteWindow::failureInSetUpLeavesLabel1() {
    Bench b;
    b.click(1);
    // A second control holds the port, so the window's own attempt to open it fails. It must stay
    // alive and open until after the click.
    const auto other = b.otherControl();
    other->setPortOpen(true);
    b.click(4);
    QCOMPARE(b.label2(), std::string("8005"));
    QCOMPARE(b.label1(), std::string("\00500WSS0108%QW0.3.01111\004"));
    QCOMPARE(b.boxes.shown.size(), std::size_t(1));
    QVERIFY(b.boxes.shown[0].text.startsWith("COM1 is Port already open ("));

    // An error after the send shows its number too, and the next click works again.
    other->setPortOpen(false);
    b.plc.setBehaviour(plcsim::faulty(Fault::hangUp, 2));
    b.click(6);
    QCOMPARE(b.label2(), std::string("8020"));
    QCOMPARE(b.label1(), "\00500W200ADINT_ARRAY05" + all + "\004");
    b.plc.setBehaviour(plcsim::Behaviour{});
    // The simulator hung up in the previous exchange, so it has to be brought back before another
    // click can succeed.
    b.plc.comeBack();
    b.click(1);
    QCOMPARE(b.label2(), std::string("\00600WSS\003"));
}

void TestWriteWindow::screenClearEmptiesBothLabels() {
    Bench b;
    b.type(3, "edited");
    b.click(1);
    b.window.clearButton->click();
    QCOMPARE(b.label1(), std::string());
    QCOMPARE(b.label2(), std::string());
    QCOMPARE(b.window.dataBoxes[3]->text(), QString("edited"));

    // During an exchange: receiveDisplay is written again by the next poll, sentDisplay stays
    // empty.
    b.plc.setBehaviour(plcsim::faulty(Fault::trickle, 0, 20ms));
    // Armed before the click, because the click returns only when the exchange is over. The sent
    // label is written once, at the send, so clearing it now is final.
    QTimer::singleShot(60ms, [&] { b.window.clearButton->click(); });
    b.click(4);
    QCOMPARE(b.label1(), std::string());
    QCOMPARE(b.label2(), std::string("\00600W06\003"));
}

void TestWriteWindow::closeAndShowAgainResetsShowOnScreenKeeps() {
    Bench b;
    b.click(1);
    b.type(0, "abcd");
    // Showing a window that is already visible must not reset it: the edited box and the last
    // answer stay.
    b.window.show();
    QCOMPARE(b.window.dataBoxes[0]->text(), QString("abcd"));
    QVERIFY(!b.label2().empty());

    // Quitting hides the window, and the next show starts afresh: box 0 goes from "abcd" back to
    // "1111" and both labels are empty.
    b.window.quitButton->click();
    QVERIFY(!b.window.isVisible());
    b.window.show();
    const QStringList initial{"1111", "2222", "3333", "4444", "5555",
                              "6666", "7777", "8888", "9999", "0000"};
    for (int i = 0; i < 10; ++i)
        QCOMPARE(b.window.dataBoxes[i]->text(), initial[i]);
    QCOMPARE(b.label1(), std::string());
    QCOMPARE(b.label2(), std::string());
}

void TestWriteWindow::nestedClickReportsOnceAndTheFirstExchangeCompletes() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::trickle, 0, 20ms));
    std::string label2DuringReport;
    b.boxes.whileShown = [&](QMessageBox*) { label2DuringReport = b.label2(); };
    // Fires while request 1 is still receiving its slow answer. Box 0 is changed as well, to show
    // that the frame already sent and displayed is unaffected.
    QTimer::singleShot(60ms, [&] {
        b.type(0, "9876");
        b.click(2);
    });
    b.click(1);
    const std::vector<ShownMessage> expected{
        {"에러", "COM1 is Operation not valid while the port is opened."}};
    QCOMPARE(b.boxes.shown, expected);
    // The error number stands in the label only while the report is up; the first exchange, still
    // running underneath, then overwrites it with its answer.
    QCOMPARE(label2DuringReport, std::string("8000"));
    QCOMPARE(b.label1(), std::string("\00500WSS0108%QW0.3.01111\004"));
    QCOMPARE(b.label2(), std::string("\00600WSS\003"));
    // The simulator holds request 1's frame alone, so the refused click put nothing on the line.
    QCOMPARE(b.plc.received(), std::string("\00500WSS0108%QW0.3.01111\004"));
}

void TestWriteWindow::closingDuringAnExchangeStopsIt() {
    Bench b;
    // The value compared is how long the click took to return; closing must end the wait rather
    // than let it run on to a timeout, and without a message box.
    QVERIFY2(b.closeDuringClick(4) < 2000, "the click returned soon after the window closed");
    QVERIFY(b.boxes.shown.empty());
    QVERIFY(!b.window.serialControl.portOpen());
}

void TestWriteWindow::labelsWrapAndClip() {
    WriteWindow w;
    w.show();
    w.sentDisplay->setText(std::string(20, 'A'));
    QCOMPARE(inkedLines(w.sentDisplay), 1);
    // Frames have no spaces: a long one wraps at any character, and fills the label.
    w.sentDisplay->setText(std::string(100000, 'A'));
    const int lines = inkedLines(w.sentDisplay);
    // At least four rows must carry text. The exact number depends on the font's line height, so
    // it is printed on failure instead of being fixed.
    QVERIFY2(lines >= 4, QByteArray::number(lines));
    // Clipping affects the drawing alone: the label still holds every byte.
    QCOMPARE(w.sentDisplay->bytes().size(), std::size_t(100000));
}

// What a screen reader reads; that it hears of changes is tested over the accessibility bus.
void TestWriteWindow::screenReaderReadsTheDisplaysAndTheDataBoxes() {
    Bench b;
    b.click(1);
    // The visible text keeps the raw control characters; the descriptions checked below spell them
    // out, so that byte 6 is read as ACK and byte 3 as ETX.
    QCOMPARE(b.window.receiveDisplay->text(), QString("\00600WSS\003"));
    // Each named by its frame's caption; what it shows is its description, the marks by their
    // names.
    const std::pair<DisplayLabel*, QString> labels[] = {{b.window.sentDisplay, "송신 Form"},
                                                        {b.window.receiveDisplay, "수신 Form"}};
    for (const auto& [label, caption] : labels) {
        QAccessibleInterface* display = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(display->role(), QAccessible::StaticText);
        QCOMPARE(display->text(QAccessible::Name), caption);
    }
    QCOMPARE(
        QAccessible::queryAccessibleInterface(b.window.sentDisplay)->text(QAccessible::Description),
        QString("ENQ 00WSS0108%QW0.3.01111 EOT"));
    QCOMPARE(QAccessible::queryAccessibleInterface(b.window.receiveDisplay)
                 ->text(QAccessible::Description),
             QString("ACK 00WSS ETX"));
    // Ten distinct names in the set mean that no two boxes share one, and the check for the empty
    // string rules out a box without a name.
    QSet<QString> names;
    for (QLineEdit* box : b.window.dataBoxes)
        names.insert(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name));
    QCOMPARE(names.size(), 10);
    QVERIFY(!names.contains(QString()));
}

// Supplies main with an application object. The moc output is included after it because the
// Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestWriteWindow)
#include "test_write_window.moc"
