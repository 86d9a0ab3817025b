// The read window's single-line box as the operator uses it: caret, selection, copy, typing, a
// text of millions of characters, and what a screen reader reads.

#include "decoding.h"
#include "display_line.h"
#include "look.h"
#include "pace.h"
#include "screen_reader_stand_in.h"
#include "shown_display.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>

using namespace plclink;

namespace {

struct Box : ShownDisplay {
    // The x at which the caret stands before character `i`, from the box's left edge.
    int xOf(int i) {
        const int was = line.cursorPosition();
        line.setCursorPosition(i);
        const QRect caret = line.cursorRect();
        line.setCursorPosition(was);
        return caret.x();
    }
};

} // namespace

class TestDisplayLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::readEveryAccessibleEvent(); }
    void keys_data();
    void keys();
    void arrowsGoToTheSelectionsEnds_data();
    void arrowsGoToTheSelectionsEnds();
    void typedTextReplacesTheSelection();
    void copyCutAndPaste();
    void undoAndRedo();
    void mouseSelects();
    void aLongTextScrollsToTheCaretAndBack();
    void wholeCharacters_data();
    void wholeCharacters();
    void aLongTextOfPairsScrollsToWholeCharacters();
    void millionsOfCharactersCostNoMoreThanAFew();
    void screenReaderReadsTheText();
    void screenReaderFindsCharactersAndMarks();
    void screenReaderIsToldOfAClearedLongText();
};

void TestDisplayLine::keys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("newCursor");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("newText");
    const QString answer = decoded("\00600R06\003");
    QTest::newRow("right") << answer << 0 << QKeySequence(Qt::Key_Right) << 1 << "" << answer;
    QTest::newRow("left at the start")
        << answer << 0 << QKeySequence(Qt::Key_Left) << 0 << "" << answer;
    QTest::newRow("end") << answer << 0 << QKeySequence(Qt::Key_End) << 7 << "" << answer;
    QTest::newRow("home") << answer << 5 << QKeySequence(Qt::Key_Home) << 0 << "" << answer;
    QTest::newRow("shift end") << answer << 1 << QKeySequence(Qt::SHIFT | Qt::Key_End) << 7
                               << "00R06\003" << answer;
    QTest::newRow("shift left") << answer << 7 << QKeySequence(Qt::SHIFT | Qt::Key_Left) << 6
                                << "\003" << answer;
    QTest::newRow("select all") << answer << 3 << QKeySequence(QKeySequence::SelectAll) << 7
                                << answer << answer;
    QTest::newRow("backspace") << answer << 7 << QKeySequence(Qt::Key_Backspace) << 6 << ""
                               << answer.left(6);
    QTest::newRow("delete") << answer << 0 << QKeySequence(Qt::Key_Delete) << 0 << ""
                            << answer.mid(1);
    QTest::newRow("a letter with its accent is one step")
        << QString("e\u0301x") << 0 << QKeySequence(Qt::Key_Right) << 2 << ""
        << "e\u0301x";
    QTest::newRow("a character beyond the basic plane is one step")
        << QString::fromUcs4(U"\U0001F600x") << 0 << QKeySequence(Qt::Key_Right) << 2 << ""
        << QString::fromUcs4(U"\U0001F600x");
    const QString words = "00R06 0204";
    QTest::newRow("ctrl backspace deletes the word before")
        << words << 10 << QKeySequence(Qt::CTRL | Qt::Key_Backspace) << 6 << ""
        << "00R06 ";
    QTest::newRow("ctrl delete deletes the word after")
        << words << 0 << QKeySequence(Qt::CTRL | Qt::Key_Delete) << 0 << ""
        << "0204";
    QTest::newRow("ctrl right goes to the next word")
        << words << 0 << QKeySequence(Qt::CTRL | Qt::Key_Right) << 6 << "" << words;
    QTest::newRow("Enter leaves the text as it is")
        << answer << 2 << QKeySequence(Qt::Key_Return) << 2 << "" << answer;
}

void TestDisplayLine::keys() {
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QKeySequence, keys);
    QFETCH(int, newCursor);
    QFETCH(QString, selected);
    QFETCH(QString, newText);
    Box b;
    b.line.setText(text);
    b.line.setCursorPosition(cursor);
    QTest::keySequence(&b.line, keys);
    QCOMPARE(b.line.cursorPosition(), newCursor);
    QCOMPARE(b.line.selectedText(), selected);
    QCOMPARE(b.line.text(), newText);
}

void TestDisplayLine::arrowsGoToTheSelectionsEnds_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("newCursor");
    QTest::newRow("right, the caret at the start") << 4 << 1 << int(Qt::Key_Right) << 4;
    QTest::newRow("right, the caret at the end") << 1 << 4 << int(Qt::Key_Right) << 4;
    QTest::newRow("left, the caret at the end") << 1 << 4 << int(Qt::Key_Left) << 1;
    QTest::newRow("left, the caret at the start") << 4 << 1 << int(Qt::Key_Left) << 1;
}

void TestDisplayLine::arrowsGoToTheSelectionsEnds() {
    QFETCH(int, anchor);
    QFETCH(int, cursor);
    QFETCH(int, key);
    QFETCH(int, newCursor);
    // As in a Windows text box and a GTK entry; Qt 6.4's own line edit steps from the caret.
    Box b;
    b.line.setText("00R06 0204");
    b.line.setSelection(anchor, cursor);
    QCOMPARE(b.line.cursorPosition(), cursor);
    QTest::keyClick(&b.line, Qt::Key(key));
    QCOMPARE(b.line.cursorPosition(), newCursor);
    QCOMPARE(b.line.selectedText(), QString());
}

void TestDisplayLine::typedTextReplacesTheSelection() {
    Box b;
    b.line.setText("PLC와 통신중");
    b.line.setSelection(0, 3);
    QTest::keyClicks(&b.line, "plc");
    QCOMPARE(b.line.text(), QString("plc와 통신중"));
    QCOMPARE(b.line.cursorPosition(), 3);
    // Korean through the input method: shown at the caret while composed, in the text once
    // committed.
    const int before = b.line.cursorRect().x();
    QInputMethodEvent composing("ㄱ", {});
    QApplication::sendEvent(&b.line, &composing);
    QCOMPARE(b.line.text(), QString("plc와 통신중"));
    QVERIFY(b.line.cursorRect().x() > before);
    QInputMethodEvent composed;
    composed.setCommitString("가");
    QApplication::sendEvent(&b.line, &composed);
    QCOMPARE(b.line.text(), QString("plc가와 통신중"));
    QCOMPARE(b.line.cursorRect().x(), b.xOf(4));
}

void TestDisplayLine::copyCutAndPaste() {
    Box b;
    const QString answer = decoded("\006AB\200\003");
    b.line.setText(answer);
    b.line.setSelection(0, 4);
    QTest::keySequence(&b.line, QKeySequence::Copy);
    // The clipboard holds a character for each byte, as other programs can show it: control
    // characters as their pictures, an odd byte as the replacement character.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("\u2406AB\uFFFD"));
    QTest::keySequence(&b.line, QKeySequence::Cut);
    QCOMPARE(b.line.text(), answer.mid(4));
    QGuiApplication::clipboard()->setText("one\ntwo\r\n");
    b.line.setCursorPosition(0);
    QTest::keySequence(&b.line, QKeySequence::Paste);
    // One line stays one line.
    QCOMPARE(b.line.text(), "one two " + answer.mid(4));
}

void TestDisplayLine::undoAndRedo() {
    Box b;
    b.line.setText("00R06");
    b.line.setCursorPosition(5);
    QTest::keyClicks(&b.line, "xyz");
    b.line.setSelection(0, 2);
    QTest::keyClick(&b.line, Qt::Key_Delete);
    QCOMPARE(b.line.text(), QString("R06xyz"));
    QTest::keySequence(&b.line, QKeySequence::Undo);
    QCOMPARE(b.line.text(), QString("00R06xyz"));
    // What was typed in a row goes back at once.
    QTest::keySequence(&b.line, QKeySequence::Undo);
    QCOMPARE(b.line.text(), QString("00R06"));
    QCOMPARE(b.line.cursorPosition(), 5);
    QTest::keySequence(&b.line, QKeySequence::Undo);
    QCOMPARE(b.line.text(), QString("00R06"));
    QTest::keySequence(&b.line, QKeySequence::Redo);
    QCOMPARE(b.line.text(), QString("00R06xyz"));
    // A new text, as an answer brings it, is not taken back.
    b.line.setText("answer");
    QTest::keySequence(&b.line, QKeySequence::Undo);
    QCOMPARE(b.line.text(), QString("answer"));
}

void TestDisplayLine::mouseSelects() {
    Box b;
    b.line.setText("00R06 0204 0000");
    const int y = b.line.textArea().top() + 5;
    QTest::mouseClick(&b.line, Qt::LeftButton, {}, QPoint(b.xOf(3) + 1, y));
    QCOMPARE(b.line.cursorPosition(), 3);
    QTest::mouseClick(&b.line, Qt::LeftButton, Qt::ShiftModifier, QPoint(b.xOf(10) + 1, y));
    QCOMPARE(b.line.selectedText(), QString("06 0204"));
    QTest::mouseDClick(&b.line, Qt::LeftButton, {}, QPoint(b.xOf(7) + 1, y));
    QCOMPARE(b.line.selectedText(), QString("0204"));
}

void TestDisplayLine::aLongTextScrollsToTheCaretAndBack() {
    Box b;
    QString text;
    for (int i = 0; i < 200; ++i)
        text += decoded("\006") + QString::number(i);
    b.line.setText(text);
    // setText leaves the caret at the end, in view.
    QVERIFY(b.line.firstShown() > 0);
    const QRect area = b.line.textArea();
    QVERIFY(b.line.cursorRect().x() <= area.right());
    b.line.setCursorPosition(0);
    QCOMPARE(b.line.firstShown(), 0);
    QTest::keyClick(&b.line, Qt::Key_End);
    const int first = b.line.firstShown();
    QVERIFY(first > 0);
    const int x = b.line.cursorRect().x();
    QVERIFY(x <= area.right() && x > area.center().x());
    // Left within the view does not scroll.
    QTest::keyClick(&b.line, Qt::Key_Left);
    QCOMPARE(b.line.firstShown(), first);
    QTest::keyClick(&b.line, Qt::Key_Home);
    QCOMPARE(b.line.firstShown(), 0);
}

void TestDisplayLine::wholeCharacters_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("copied");
    // A character beyond the basic plane drawn as a mark, then a letter: neither a step, nor a
    // deletion, nor typing, nor a copy may split it.
    const std::string answer = "\xF3\xA0\x80\x81"
                               "A\003";
    const QString tag = QString::fromUcs4(U"\U000E0001");
    QTest::newRow("right, then typing")
        << QKeySequence(Qt::Key_Right) << "x" << tag + "x" + decoded("A\003") << "";
    QTest::newRow("delete") << QKeySequence(Qt::Key_Delete) << "" << decoded("A\003") << "";
    QTest::newRow("shift right, then copy")
        << QKeySequence(Qt::SHIFT | Qt::Key_Right) << "" << decoded(answer) << tag;
    QTest::newRow("shift right, then typing")
        << QKeySequence(Qt::SHIFT | Qt::Key_Right) << "x" << decoded("xA\003") << tag;
}

void TestDisplayLine::wholeCharacters() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, typed);
    QFETCH(QString, newText);
    QFETCH(QString, copied);
    Box b;
    b.line.setText(decoded("\xF3\xA0\x80\x81"
                           "A\003"));
    b.line.setCursorPosition(0);
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(&b.line, keys);
    QTest::keySequence(&b.line, QKeySequence::Copy);
    QTest::keyClicks(&b.line, typed);
    QCOMPARE(b.line.text(), newText);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QVERIFY(!QStringView(b.line.text()).mid(b.line.cursorPosition()).startsWith(QChar(0xDC01)));
}

void TestDisplayLine::aLongTextOfPairsScrollsToWholeCharacters() {
    // Whatever the text's length, the character at the left edge is whole once scrolled to the
    // end, and the caret steps back over whole characters from there.
    const std::string marked = "\xF3\xA0\x80\x81";
    for (int count = 100; count < 140; ++count) {
        Box b;
        std::string answer;
        for (int i = 0; i < count; ++i)
            answer += marked;
        b.line.setText(decoded(answer));
        const QString& text = b.line.text();
        QVERIFY(b.line.firstShown() > 0);
        QVERIFY2(!text.at(b.line.firstShown()).isLowSurrogate(),
                 qPrintable(QString("%1 characters: %2").arg(count).arg(b.line.firstShown())));
        QTest::keyClick(&b.line, Qt::Key_Left);
        QCOMPARE(b.line.cursorPosition(), text.size() - 2);
    }
}

void TestDisplayLine::millionsOfCharactersCostNoMoreThanAFew() {
    Box b;
    const QString flood = decoded(std::string(5'000'000, 'F') + "\003");
    QElapsedTimer clock;
    clock.start();
    b.line.setText(flood);
    b.line.setCursorPosition(0);
    b.line.repaint();
    QTest::keyClick(&b.line, Qt::Key_End);
    b.line.repaint();
    b.line.selectAll();
    b.line.repaint();
    b.line.clear();
    b.line.repaint();
    // A generous bound, on this processor: each step lays out one box's width of characters.
    QVERIFY2(clock.elapsed() < scaledMs(2000), qPrintable(QString("%1 ms").arg(clock.elapsed())));
}

void TestDisplayLine::screenReaderReadsTheText() {
    Box b;
    b.line.setAccessibleName("수신 데이터");
    b.line.setText(decoded("\00600R\003"));
    b.line.setCursorPosition(1);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&b.line);
    QVERIFY(reader);
    QCOMPARE(reader->role(), QAccessible::EditableText);
    QCOMPARE(reader->text(QAccessible::Name), QString("수신 데이터"));
    // The marks by their names, apart from what stands beside them.
    QCOMPARE(reader->text(QAccessible::Value), QString("ACK 00R ETX"));
    QAccessibleTextInterface* text = reader->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 11);
    QCOMPARE(text->text(4, 7), QString("00R"));
    QCOMPARE(text->cursorPosition(), 4);
    text->setSelection(0, 4, 6);
    QCOMPARE(b.line.selectedText(), QString("00"));
    // A range that ends inside a mark's name takes the mark.
    text->setSelection(0, 6, 9);
    QCOMPARE(b.line.selectedText(), decoded("R\003"));
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(6, 11));
    text->setCursorPosition(8);
    QCOMPARE(b.line.cursorPosition(), 4);
    // Each character's attributes hold it: the whole text is one run.
    QCOMPARE(text->attributes(10, &start, &end), QString());
    QCOMPARE(std::pair(start, end), std::pair(0, 11));
}

void TestDisplayLine::screenReaderFindsCharactersAndMarks() {
    Box b;
    b.line.setText(decoded("\00600R\003"));
    b.line.setCursorPosition(0);
    QAccessibleTextInterface* text =
        QAccessible::queryAccessibleInterface(&b.line)->textInterface();
    const QPoint origin = b.line.mapToGlobal(QPoint(0, 0));
    // In the text as read: "ACK 00R ETX".
    const QRect ack = text->characterRect(0);
    const QRect zero = text->characterRect(4);
    const QRect etx = text->characterRect(7);
    QCOMPARE(ack.topLeft(), origin + b.line.textArea().topLeft());
    QCOMPARE(zero.left(), ack.right() + 1);
    QCOMPARE(etx.left(), origin.x() + b.xOf(4));
    // A mark's whole box, not a letter's width.
    QVERIFY2(etx.width() > 2 * zero.width(), qPrintable(QString::number(etx.width())));
    QCOMPARE(etx.height(), zero.height());
    for (const int x : {etx.left() + 1, etx.center().x(), etx.right() - 1})
        QCOMPARE(text->offsetAtPoint(QPoint(x, etx.center().y())), 8);
    QCOMPARE(text->offsetAtPoint(QPoint(etx.right() + 20, etx.center().y())), -1);
    QCOMPARE(text->offsetAtPoint(origin - QPoint(5, 5)), -1);
    QCOMPARE(text->characterRect(10), etx);
    QVERIFY(text->characterRect(11).isEmpty());
}

void TestDisplayLine::screenReaderIsToldOfAClearedLongText() {
    // What a screen reader is told of a change is read after the display has moved on to the
    // next text: a cleared answer of 300,000 characters, then a short one.
    Box b;
    b.line.setText(QString(300000, 'A') + QChar(3));
    QTest::qWait(300);
    b.line.clear();
    QTest::qWait(300);
    b.line.setText(decoded("\00600R\003"));
    QTest::qWait(300);
    QCOMPARE(b.line.text(), decoded("\00600R\003"));
}

QTEST_MAIN(TestDisplayLine)
#include "test_display_line.moc"
