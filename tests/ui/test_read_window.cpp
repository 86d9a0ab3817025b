/*
 * Runs the read window against a simulated PLC and compares the bytes that reach the PLC, the text
 * on the display, the message boxes and the state left behind. A test sets the simulator's
 * behaviour, clicks a request button through the bench and looks at the results once the click has
 * returned. The window handles events while it waits for an answer, so a timer started before the
 * click fires in the middle of the exchange; this is how the tests clear, click again or read the
 * display during one. Expected answers are written out byte for byte, control characters included.
 */
#include "bytes_string.h"
#include "decoding.h"
#include "look.h"
#include "message_boxes.h"
#include "pace.h"
#include "read_window.h"
#include "window_bench.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Fault = plcsim::Behaviour::Fault;

namespace {

// Compared whole with what the display holds 200 ms into an exchange with a silent PLC.
const QString waiting = "PLC와 통신중 잠시 기다려주세요.";

// The tests use the bench's `window`, `plc` and `boxes` directly; a new Bench in each test keeps
// one test's faults and leftovers out of the next.
struct Bench : WindowBench<ReadWindow> {
    QString display() const { return window.receiveDisplay->text(); }
};

} // namespace

// Qt Test runs the private slots in the order declared here, and calls a test once for each row of
// the slot with the same name plus `_data`. The class holds no fields, so a test may be run alone.
class TestReadWindow : public QObject {
    Q_OBJECT
private slots:
    void layoutOfTheForm();
    void eachButtonSendsItsFrameAndShowsTheAnswer_data();
    void eachButtonSendsItsFrameAndShowsTheAnswer();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void waitingTextWhilePollingAndTimeOut();
    void partAnswerOfATimeOutIsNotShownLater();
    void answerThatIsEtxAlone();
    void aLongAnswerShowsEveryByteAsItCame_data();
    void aLongAnswerShowsEveryByteAsItCame();
    void screenClearDuringAndBetweenExchanges();
    void closeAndShowEmptiesTheDisplayAndKeepsTheMembers();
    void hangUpMidAnswerReportsOnceAndTheNextClickWorks();
    void missingDeviceReportsAndSendsNothing();
    void aBoxAsksTheStyleForNoIcon();
    void portHeldByAnotherControl();
    void nestedClickReportsOnceAndTheFirstExchangeCompletes();
    void closingDuringAnExchangeStopsIt();
    void aReplacedTextShowsItsBeginning();
};

// Needs no PLC, since no request button is clicked: it checks texts, fonts and colours, then
// positions in pixels at 96 dpi only, and last the Tab order.
void TestReadWindow::layoutOfTheForm() {
    ReadWindow w;
    QCOMPARE(w.windowTitle(), QString("변수 읽기"));
    const QStringList captions{"직접 변수 개별 읽기",          "직접 변수 연속 읽기",
                               "액세스 WORD형 변수 읽기",      "액세스 INT형 변수 읽기",
                               "액세스 INT형 Array 변수 읽기", "액세스 UDINT형 Array 변수 읽기"};
    const QStringList tips{
        "%QW0.3.0 1WORD를 읽음", "%QW0.3.0에서 10WORD를 읽음", "액세스 변수 OUT_1,2. MOTOR1,2 읽기",
        "INT_CV,INT_CV1 읽기",   "INT_ARRAY 10개 읽기",        "DINT_ARRAY 5개 읽기"};
    // The array counts from 0 and the object names from 1: requestButtons[3] is Command4.
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(w.requestButtons[i]->objectName(), QString("Command%1").arg(i + 1));
        QCOMPARE(w.requestButtons[i]->text(), captions[i]);
        QCOMPARE(w.requestButtons[i]->toolTip(), tips[i]);
        QCOMPARE(w.requestButtons[i]->parentWidget(), w.requestGroup);
        QCOMPARE(w.requestButtons[i]->font().family(), QString("돋움체"));
        // At 96 dpi this is a whole number of pixels: 9.75 * 96 / 72 = 13.
        QCOMPARE(w.requestButtons[i]->font().pointSizeF(), 9.75);
    }
    QCOMPARE(w.clearButton->text(), QString("화면삭제"));
    QCOMPARE(w.clearButton->toolTip(), QString("우측창의 내용을 지움"));
    QCOMPARE(w.clearButton->font().weight(), QFont::Bold);
    QCOMPARE(w.clearButton->font().pointSizeF(), 12.0);
    QCOMPARE(w.quitButton->text(), QString("종료"));
    QVERIFY(w.quitButton->toolTip().isEmpty());
    QCOMPARE(w.receiveDisplay->font().weight(), QFont::Bold);
    QCOMPARE(w.receiveDisplay->palette().color(QPalette::Base), QColor(0, 0, 0));
    QCOMPARE(w.receiveDisplay->palette().color(QPalette::Text), QColor(0, 255, 0));
    QVERIFY(!w.receiveDisplay->isReadOnly());
    QVERIFY(w.requestGroup->title().isEmpty());

    // At 96 dots per inch a pixel is 15 twips.
    if (w.logicalDpiX() == 96) {
        QCOMPARE(w.size(), QSize(540, 332));
        QCOMPARE(w.receiveDisplay->geometry(), QRect(8, 8, 265, 313));
        QCOMPARE(w.requestGroup->geometry(), QRect(280, 1, 249, 257));
        QCOMPARE(w.requestButtons[0]->geometry(), QRect(8, 16, 233, 33));
        // Six buttons from y 16 to y 216 stand 40 px apart; at 33 px high, that leaves 7 px
        // between them.
        QCOMPARE(w.requestButtons[5]->geometry(), QRect(8, 216, 233, 33));
        QCOMPARE(w.clearButton->geometry(), QRect(280, 264, 121, 57));
        // The lower buttons line up with their neighbours: 408 + 121 = 529 is also the group's
        // right edge (280 + 249), and 264 + 57 = 321 is the display's bottom edge (8 + 313).
        QCOMPARE(w.quitButton->geometry(), QRect(408, 264, 121, 57));
    }

    w.show();
    // The application has a focus widget only while one of its windows is active, so the focus
    // checks must wait for this.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), w.clearButton, scaledMs(5000));
    // Starts with the widget after clearButton and ends with clearButton itself: nine presses go
    // once round, so a further widget that took the focus would break the sequence.
    QWidget* order[] = {w.quitButton,        w.receiveDisplay,    w.requestButtons[0],
                        w.requestButtons[1], w.requestButtons[2], w.requestButtons[3],
                        w.requestButtons[4], w.requestButtons[5], w.clearButton};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TestReadWindow::eachButtonSendsItsFrameAndShowsTheAnswer_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<std::string>("frame");
    QTest::addColumn<QString>("shown");
    // An octal escape takes at most three digits, so "\00500" is the byte 5 followed by the
    // characters "00". Requests run from ENQ (5) to EOT (4), answers from ACK (6) to ETX (3).
    QTest::newRow("1") << 1 << std::string("\00500RSS0108%QW0.3.0\004") << "\00600RSS01040000\003";
    QTest::newRow("2") << 2 << std::string("\00500RSB08%QW0.3.00A\004")
                       << "\00600RSB0A0000000000000000000000000000000000000000\003";
    // Each name follows its length in two hex digits: 04 variables, then 05 OUT_1, 05 OUT_2, 06
    // MOTOR1, 06 MOTOR2. In row 6 the length of DINT_ARRAY is 0A, ten, and the closing 05 is the
    // number of elements.
    QTest::newRow("3") << 3 << std::string("\00500R020405OUT_105OUT_206MOTOR106MOTOR2\004")
                       << "\00600R0204040000040000040000040000\003";
    QTest::newRow("4") << 4 << std::string("\00500R060206INT_CV07INT_CV1\004")
                       << "\00600R0602040000040000\003";
    QTest::newRow("5") << 5 << std::string("\00500R1B09INT_ARRAY0A\004")
                       << "\00600R1B0A0000000000000000000000000000000000000000\003";
    QTest::newRow("6") << 6 << std::string("\00500R200ADINT_ARRAY05\004")
                       << "\00600R20050000000000000000000000000000000000000000\003";
}

void TestReadWindow::eachButtonSendsItsFrameAndShowsTheAnswer() {
    QFETCH(int, n);
    QFETCH(std::string, frame);
    QFETCH(QString, shown);
    Bench b;
    b.click(n);
    QCOMPARE(b.plc.received(), frame);
    QCOMPARE(b.display(), shown);
    QVERIFY(b.boxes.shown.empty());
    // An exchange leaves the port closed and the receive buffer empty, but currentFrame still
    // holds the request that was sent.
    QVERIFY(!b.window.serialControl.portOpen());
    QCOMPARE(b.window.currentFrame, frame);
    QCOMPARE(b.window.receiveBuffer, std::string());
}

// The shared helper adds the `key` and `modifiers` columns that the test fetches.
void TestReadWindow::keysPressTheFocusedButton_data() {
    keysThatPressAButton();
}

void TestReadWindow::keysPressTheFocusedButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Bench b;
    const auto [sent, withControl] = b.pressWithKey(4, key, modifiers);
    QCOMPARE(sent, "\00500R060206INT_CV07INT_CV1\004");
    QCOMPARE(withControl, sent);
}

void TestReadWindow::waitingTextWhilePollingAndTimeOut() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::silent));
    QString seen;
    // Fires inside the click below, so it must be started first; 200 ms has to fall before the
    // time-out.
    QTimer::singleShot(200ms, [&] { seen = b.display(); });
    // Starts with a text that the display never holds, so the check for an empty display also
    // fails if the box never came up.
    QString shownDuringMessage = "not shown";
    b.boxes.whileShown = [&](QMessageBox*) { shownDuringMessage = b.display(); };
    QElapsedTimer clock;
    clock.start();
    b.click(4);
    QVERIFY2(clock.elapsed() < scaledMs(10000), "the time-out came in bounded time");
    QCOMPARE(seen, waiting);
    const std::vector<ShownMessage> expected{{"에러", "Time Out Error"}};
    QCOMPARE(b.boxes.shown, expected);
    // The waiting text is gone while the box is still open, not just after it is dismissed.
    QCOMPARE(shownDuringMessage, QString());
    QCOMPARE(b.display(), QString());
    QVERIFY(!b.window.serialControl.portOpen());
}

// What came in before the time-out must leave the buffer as well as the display; otherwise the
// next click would show it in front of its own answer.
void TestReadWindow::partAnswerOfATimeOutIsNotShownLater() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::stopAfter, 3));
    b.click(4);
    QCOMPARE(b.boxes.shown.size(), std::size_t(1));
    QCOMPARE(b.display(), QString());
    QCOMPARE(b.window.receiveBuffer, std::string());

    b.plc.setBehaviour(plcsim::Behaviour{});
    b.click(1);
    QCOMPARE(b.display(), QString("\00600RSS01040000\003"));
    // Still the one box from the time-out: the second click added none.
    QCOMPARE(b.boxes.shown.size(), std::size_t(1));
}

// The shortest answer that can end an exchange: the first byte is already the end mark, with
// nothing before it.
void TestReadWindow::answerThatIsEtxAlone() {
    Bench b;
    plcsim::Behaviour etxOnly;
    etxOnly.answer = "\003";
    b.plc.setBehaviour(etxOnly);
    b.click(1);
    QCOMPARE(b.display(), QString("\003"));
    QVERIFY(b.boxes.shown.empty());
}

void TestReadWindow::aLongAnswerShowsEveryByteAsItCame_data() {
    QTest::addColumn<QByteArray>("pattern");
    // Repeated to an answer of more than 200 KB: the display decodes a long answer in pieces while
    // it comes in, and every piece must end where a character does.
    QTest::newRow("letters") << QByteArray("0123456789ABCDEF");
    // Characters of 3, 1, 4, 2 and 4 bytes, 14 in all, so the repeats do not line up with pieces
    // whose size is a power of two. The "A" stands in a literal of its own because a hex escape
    // takes every hex digit that follows: "\x80A" would be one escape.
    QTest::newRow("sequences of every length") << QByteArray("\xEA\xB0\x80"
                                                             "A"
                                                             "\xF0\x9F\x98\x80"
                                                             "\xC3\xA9"
                                                             "\xF3\xA0\x80\x81");
    // Where two copies meet, the closing C3 and the next copy's first 80 form a valid two-byte
    // character, which leaves four lone continuations. Only the last C3, in front of the ETX,
    // stays cut.
    QTest::newRow("odd bytes: lone continuations, cut sequences, leads without one")
        << QByteArray("\x80\x80\x80\x80\x80"
                      "\xE0\xA0"
                      "B"
                      "\xF0\x9F\x98"
                      "\xFF\xC3");
}

void TestReadWindow::aLongAnswerShowsEveryByteAsItCame() {
#ifdef Q_OS_WIN
    // The pieces are cut alike on every platform; under wine each poll's event processing is a
    // round trip to the wine server, and the 600,000 polls here would take two minutes.
    QSKIP("cut into pieces alike on every platform, and tested where a poll is cheap");
#endif
    QFETCH(QByteArray, pattern);
    std::string answer;
    // Adds whole copies only: 16 bytes * 12,500 gives exactly 200,000, while the 13-byte pattern
    // goes on to 15,385 copies, 200,005 bytes.
    while (answer.size() < 200'000)
        answer += pattern.toStdString();
    // None of the patterns contains this byte, so the answer cannot end early.
    answer += '\003';
    Bench b;
    plcsim::Behaviour longAnswer;
    longAnswer.answer = answer;
    longAnswer.paced = false;
    b.plc.setBehaviour(longAnswer);
    b.click(1);
    QVERIFY(b.boxes.shown.empty());
    // The lengths are compared first, so a lost or doubled piece shows as two numbers. The texts
    // go through QVERIFY, which does not print these very long strings when they differ.
    QCOMPARE(b.display().size(), plclink::decoded(answer).size());
    QVERIFY(b.display() == plclink::decoded(answer));
}

void TestReadWindow::screenClearDuringAndBetweenExchanges() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::trickle, 0, 20ms));
    QString afterClear = "not cleared";
    // Clears the display while the answer is still trickling in. The whole answer must stand there
    // at the end all the same, so it cannot be built up from what the display held.
    QTimer::singleShot(150ms, [&] {
        b.window.clearButton->click();
        afterClear = b.display();
    });
    b.click(4);
    QCOMPARE(afterClear, QString());
    QCOMPARE(b.display(), QString("\00600R0602040000040000\003"));

    b.window.clearButton->click();
    QCOMPARE(b.display(), QString());
    QVERIFY(!b.window.serialControl.portOpen());
}

// Quitting hides the window and does not destroy it: showing it again empties the display, while
// receiveBuffer and currentFrame keep their values.
void TestReadWindow::closeAndShowEmptiesTheDisplayAndKeepsTheMembers() {
    Bench b;
    b.click(4);
    QVERIFY(!b.display().isEmpty());
    // Set by hand, because a completed exchange leaves the buffer empty and there would be nothing
    // to see surviving.
    b.window.receiveBuffer = "kept";
    b.window.quitButton->click();
    QVERIFY(!b.window.isVisible());
    b.window.show();
    QCOMPARE(b.display(), QString());
    QCOMPARE(b.window.receiveBuffer, std::string("kept"));
    QCOMPARE(b.window.currentFrame, std::string("\00500R060206INT_CV07INT_CV1\004"));
    b.window.receiveBuffer.clear();

    // Shown while on screen, it keeps its display.
    b.window.receiveDisplay->setText("typed");
    // The display is emptied on the way from hidden to visible; show() on a visible window must
    // not wipe what the operator typed.
    b.window.show();
    QCOMPARE(b.display(), QString("typed"));
}

void TestReadWindow::hangUpMidAnswerReportsOnceAndTheNextClickWorks() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::hangUp, 3));
    b.click(4);
    QCOMPARE(b.boxes.shown.size(), std::size_t(1));
    QCOMPARE(b.boxes.shown[0].title, QString("에러"));
    QCOMPARE(b.boxes.shown[0].text, "COM1 is Error reading comm device (" +
                                        QString::fromStdString(b.plc.devicePath()) +
                                        ": the line was hung up).");
    // After a port error the display holds the error's number, unlike a time-out, which leaves it
    // empty; the words are in the box.
    QCOMPARE(b.display(), QString("8020"));
    QCOMPARE(b.window.receiveBuffer, std::string());
    QVERIFY(!b.window.serialControl.portOpen());

    b.plc.setBehaviour(plcsim::Behaviour{});
    b.plc.comeBack();
    b.click(1);
    QCOMPARE(b.display(), QString("\00600RSS01040000\003"));
    QCOMPARE(b.boxes.shown.size(), std::size_t(1));
}

// Port 1 points to a file that does not exist in a new temporary directory, and the list of system
// ports is empty, so the message does not depend on the machine's own ports.
void TestReadWindow::missingDeviceReportsAndSendsNothing() {
    QTemporaryDir dir;
    const QString device = dir.filePath("ttyNone");
    ReadWindow window(
        plclink::PortDevices::platform().withPort(1, device.toStdString()).withSystemPorts({}));
    window.show();
    MessageBoxes boxes;
    // A marker: the click fails at opening the port and must not have touched the buffer by then,
    // whereas an exchange that breaks off later empties it.
    window.receiveBuffer = "left by an earlier exchange";
    window.requestButtons[0]->click();
#ifdef Q_OS_WIN
    // Windows' reason in Windows' words, and what to do there.
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    // The system's own reason depends on its language, so only the text around it is compared.
    const QString text = boxes.shown[0].text;
    QVERIFY2(text.startsWith("COM1 is Device unavailable (" + device + ": ") &&
                 text.endsWith("; Windows has no serial port; plug in the serial adapter, then "
                               "see its number in Device Manager › Ports (COM & LPT))."),
             qPrintable(text));
    QVERIFY2(!text.contains("No such file or directory"), qPrintable(text));
#else
    const std::vector<ShownMessage> expected{
        {"에러", "COM1 is Device unavailable (" + device +
                     ": No such file or directory; this system has no serial port; plug in a USB "
                     "adapter, or pin a device when building: cmake "
                     "-DPLCLINK_PORT1_DEVICE=DEVICE)."}};
    QCOMPARE(boxes.shown, expected);
#endif
    QCOMPARE(window.receiveDisplay->text(), QString("68"));
    QCOMPARE(window.receiveBuffer, std::string("left by an earlier exchange"));
}

void TestReadWindow::aBoxAsksTheStyleForNoIcon() {
    // A style whose buttons have icons, as on a desktop whose theme gives them: each icon it is
    // asked for is looked up in the icon theme.
    class IconCounting : public QProxyStyle {
    public:
        int asked = 0;
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* returned) const override {
            // Makes a button box want icons whatever the platform's style says, so a standard
            // button in the message box would reach standardIcon() below and be counted.
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
                return true;
            return QProxyStyle::styleHint(hint, option, widget, returned);
        }
        QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                           const QWidget* widget) const override {
            // QStyle declares this function const, so the counter is changed through a cast; that
            // is allowed because the object itself is created non-const.
            ++const_cast<IconCounting*>(this)->asked;
            return QProxyStyle::standardIcon(icon, option, widget);
        }
    };
    // Kept as a name, not a pointer: the application owns its style and deletes the old one when
    // another is set.
    const QString before = QApplication::style()->name();
    auto* style = new IconCounting;
    QApplication::setStyle(style);
    QTemporaryDir dir;
    ReadWindow window(plclink::PortDevices::platform()
                          .withPort(1, dir.filePath("ttyNone").toStdString())
                          .withSystemPorts({}));
    window.show();
    MessageBoxes boxes;
    // Both start at values that fail the checks below if the box never appears.
    int askedWhileShown = -1;
    bool buttonsWithIcons = true;
    boxes.whileShown = [&](QMessageBox* box) {
        askedWhileShown = style->asked;
        const QList<QAbstractButton*> buttons = box->buttons();
        buttonsWithIcons = std::any_of(buttons.cbegin(), buttons.cend(),
                                       [](QAbstractButton* b) { return !b->icon().isNull(); });
        // In a lambda a failed QCOMPARE leaves only the lambda, but the test is still marked as
        // failed.
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QString("OK"));
    };
    // Building and showing the window may ask for icons too, so the count starts just before the
    // click.
    const int askedBefore = style->asked;
    window.requestButtons[0]->click();
    // Put back before the checks: a failed check returns at once and would leave this style to the
    // tests that follow. It also ends the life of `style`, so the count was copied while the box
    // was open.
    QApplication::setStyle(before);
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(askedWhileShown - askedBefore, 0);
    QVERIFY(!buttonsWithIcons);
}

// A second control holds the port, so the click reports an error and no byte reaches the PLC; once
// the port is released, the same window works again without being rebuilt.
void TestReadWindow::portHeldByAnotherControl() {
    Bench b;
    const auto other = b.otherControl();
    other->setPortOpen(true);
    b.click(1);
    QCOMPARE(b.display(), QString("8005"));
    QCOMPARE(b.boxes.shown.size(), std::size_t(1));
    QVERIFY(b.boxes.shown[0].text.startsWith("COM1 is Port already open ("));
    QCOMPARE(b.plc.received(), std::string());

    other->setPortOpen(false);
    b.click(1);
    QCOMPARE(b.display(), QString("\00600RSS01040000\003"));
}

// The second click runs inside the first one's wait. It finds the port open, shows its error
// number and box, and returns; the first exchange then carries on and puts its answer over the
// number.
void TestReadWindow::nestedClickReportsOnceAndTheFirstExchangeCompletes() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::trickle, 0, 20ms));
    QString shownDuringNestedReport;
    b.boxes.whileShown = [&](QMessageBox*) { shownDuringNestedReport = b.display(); };
    QTimer::singleShot(100ms, [&] { b.click(1); });
    b.click(4);

    const std::vector<ShownMessage> expected{
        {"에러", "COM1 is Operation not valid while the port is opened."}};
    QCOMPARE(b.boxes.shown, expected);
    QCOMPARE(shownDuringNestedReport, QString("8000"));
    QCOMPARE(b.display(), QString("\00600R0602040000040000\003"));
    QCOMPARE(b.plc.received(), std::string("\00500R060206INT_CV07INT_CV1\004"));
    // The refused click had already stored its own frame here, so currentFrame names request 1
    // although the PLC received only request 4.
    QCOMPARE(b.window.currentFrame, std::string("\00500RSS0108%QW0.3.0\004"));
    QVERIFY(!b.window.serialControl.portOpen());
}

// Closing the window must end the wait at once, without a time-out box and with the port closed.
void TestReadWindow::closingDuringAnExchangeStopsIt() {
    Bench b;
    QVERIFY2(b.closeDuringClick(4) < scaledMs(2000),
             "the click returned soon after the window closed");
    QVERIFY(b.boxes.shown.empty());
    QVERIFY(!b.window.serialControl.portOpen());

    // Closed during a message box: the box goes with the window.
    b.window.show();
    // Closes the window from inside the open box; the click must still return, with that one box
    // recorded and the port closed.
    b.boxes.whileShown = [&](QMessageBox*) { b.window.close(); };
    b.plc.setBehaviour(plcsim::faulty(Fault::hangUp, 1));
    b.click(4);
    QCOMPARE(b.boxes.shown.size(), std::size_t(1));
    QVERIFY(!b.window.serialControl.portOpen());
}

void TestReadWindow::aReplacedTextShowsItsBeginning() {
    Bench b;
    // An accessible name gives a screen reader something to announce for the display.
    QVERIFY(!QAccessible::queryAccessibleInterface(b.window.receiveDisplay)
                 ->text(QAccessible::Name)
                 .isEmpty());
    b.click(2); // ten words: wider than the display
    QCOMPARE(b.display().left(3), QString("\00600"));
    // A line edit's setText() leaves the cursor at the end and scrolls a long text to its tail;
    // with the cursor at 0 the start of the answer is in view.
    QCOMPARE(b.window.receiveDisplay->cursorPosition(), 0);
    b.plc.setBehaviour(plcsim::faulty(Fault::silent));
    b.click(2);
    QCOMPARE(b.window.receiveDisplay->cursorPosition(), 0);
}

// Creates the QApplication and runs the slots. The moc file is included below because a class with
// Q_OBJECT defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(TestReadWindow)
#include "test_read_window.moc"
