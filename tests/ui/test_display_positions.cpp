// Where the read display keeps its caret, selection and left edge, and what it tells of its
// characters' places: always at the start of a character as it is drawn (a mark, or a base with
// the marks drawn on it), after every edit, key, click and scroll; and what it takes as typed.

#include "decoding.h"
#include "display_line.h"
#include "look.h"
#include "shown_display.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

using namespace plclink;

namespace {

struct Box : ShownDisplay {
    QPoint middleOf(const QRect& box) const { return QPoint(box.center().x(), box.center().y()); }
};

// The whole string travels in one key event, so a surrogate pair reaches the widget unsplit, while
// QTest::keyClicks sends one event for each UTF-16 unit.
void typeText(QWidget* w, const QString& text) {
    // As a keyboard or xdotool brings it: a key the toolkit knows no code for, with its text.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    // sendEvent delivers at once and does not take ownership, so the events may live on the stack
    // and the caller can check the text as soon as this returns.
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(w, &up);
}

// Walks the UTF-16 units and steps over a high surrogate together with the low one after it. A
// surrogate met outside such a pair is alone: D83D DE00 passes, while DE00 D83D fails at its first
// unit, and a high surrogate at the very end fails because nothing follows it.
bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data". Each run
// builds its own Box, so no caret, selection or scroll carries over from one row to the next; the
// clipboard is shared, so the test that pastes sets it first. Positions count UTF-16 units, not
// characters or bytes.
class TestDisplayPositions : public QObject {
    Q_OBJECT
private slots:
    void anEditWhileScrolledShowsTheTextFromItsStart_data();
    void anEditWhileScrolledShowsTheTextFromItsStart();
    void clicksAndBoxesFindEachCharacter_data();
    void clicksAndBoxesFindEachCharacter();
    void noBoxBeyondTheRightEdge();
    void typingBeforeAMarkLeavesTheCaretAfterTheCharacter_data();
    void typingBeforeAMarkLeavesTheCaretAfterTheCharacter();
    void twoMarksAreTwoStops();
    void typedCharactersAreTaken_data();
    void typedCharactersAreTaken();
    void inputMethodReplacesAndSelects_data();
    void inputMethodReplacesAndSelects();
    void inputMethodIsToldNoLoneSurrogate();
};

// Each row fills one of the two columns and leaves the other empty; the test pastes when "pasted"
// has text and types otherwise.
void TestDisplayPositions::anEditWhileScrolledShowsTheTextFromItsStart_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("typed");
    // 23 letters and a pair make 25 units, so the last index, 24, is the second half of the pair
    // and must still have a box.
    QTest::newRow("a paste that ends in a pair")
        << QString(23, 'A') + QString::fromUcs4(U"\U0001F480") << "";
    QTest::newRow("typing") << ""
                            << "x";
}

void TestDisplayPositions::anEditWhileScrolledShowsTheTextFromItsStart() {
    QFETCH(QString, pasted);
    QFETCH(QString, typed);
    Box b;
    b.line.setText(decoded(std::string(60, 'A') + "\003"));
    QTest::keyClick(&b.line, Qt::Key_End);
    QVERIFY(b.line.firstShown() > 0);
    QTest::keyClick(&b.line, Qt::Key_Home);
    // Selecting from the start to the end does two things: the next edit replaces the whole text,
    // and the view is scrolled right again when that happens.
    QTest::keyClick(&b.line, Qt::Key_End, Qt::ShiftModifier);
    // Without this check the later one for a first shown character of 0 could pass on a view that
    // had never moved.
    QVERIFY(b.line.firstShown() > 0);
    if (!pasted.isEmpty()) {
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keySequence(&b.line, QKeySequence::Paste);
    } else {
        QTest::keyClicks(&b.line, typed);
    }
    const QString expected = pasted.isEmpty() ? typed : pasted;
    QCOMPARE(b.line.text(), expected);
    // The whole new text fits: it shows from its first character.
    QCOMPARE(b.line.firstShown(), 0);
    QVERIFY(!b.line.characterBox(0).isEmpty());
    QVERIFY(!b.line.characterBox(b.line.text().size() - 1).isEmpty());
}

// "starts" lists the unit at which each drawn character begins, while "answer" is in UTF-8 bytes.
// In the first row a is unit 0, b and its accent are 1 and 2, then come 1, 2 and the end mark at
// 3, 4 and 5, which gives 0, 1, 3, 4, 5.
void TestDisplayPositions::clicksAndBoxesFindEachCharacter_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<int>>("starts");
    QTest::newRow("after a letter with its accent") << QByteArray("ab\xCC\x81"
                                                                  "12\003")
                                                    << QList<int>{0, 1, 3, 4, 5};
    // שָׁלוֹם: each letter with its points is one character.
    QTest::newRow("Hebrew after a space, with its points")
        << QByteArray("x \xD7\xA9\xD6\xB8\xD7\x81\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D\003")
        << QList<int>{0, 1, 2, 5, 6, 8, 9};
    // Each joiner is a character of its own here and does not join the letter before it, so all
    // five units are starts. The literal is split before the b because b is a hex digit and would
    // be read into the escape.
    QTest::newRow("two joiners, then a letter") << QByteArray("a\xE2\x80\x8C\xE2\x80\x8D"
                                                              "b\003")
                                                << QList<int>{0, 1, 2, 3, 4};
}

// Goes from position to box and back to position for each character, then from clicks to the
// caret. A character ends where the next one starts, and the last one ends at the text's size.
void TestDisplayPositions::clicksAndBoxesFindEachCharacter() {
    QFETCH(QByteArray, answer);
    QFETCH(QList<int>, starts);
    Box b;
    b.line.setText(decoded(answer.toStdString()));
    b.line.setCursorPosition(0);
    for (int i = 0; i < starts.size(); ++i) {
        const int at = starts[i];
        const QRect box = b.line.characterBox(at);
        QVERIFY2(!box.isEmpty(), qPrintable(QString::number(at)));
        QCOMPARE(b.line.characterAt(b.middleOf(box)), at);
        // Every unit of a character has the character's box.
        const int end = i + 1 < starts.size() ? starts[i + 1] : int(b.line.text().size());
        for (int unit = at; unit < end; ++unit)
            QCOMPARE(b.line.characterBox(unit), box);
        // A click just inside its left edge puts the caret before it, just inside its right edge
        // after it.
        if (box.width() >= 4) {
            // QRect::right() is left() + width() - 1, so in a box 3 wide both clicks would fall on
            // the same pixel and could not give two different carets. From 4 on they are separate
            // points.
            QTest::mouseClick(&b.line, Qt::LeftButton, {},
                              QPoint(box.left() + 1, box.center().y()));
            QCOMPARE(b.line.cursorPosition(), at);
            QTest::mouseClick(&b.line, Qt::LeftButton, {},
                              QPoint(box.right() - 1, box.center().y()));
            // After the Hebrew letter at 2 with its two points the caret must be at 5, not at 3 or
            // 4.
            QCOMPARE(b.line.cursorPosition(), end);
        }
    }
}

// An empty box means that the character is not shown, so the loop checks just those that have one:
// inside the text area, and found again from their centre.
void TestDisplayPositions::noBoxBeyondTheRightEdge() {
    Box b;
    b.line.setText(decoded(std::string(200, 'A') + "\003"));
    b.line.setCursorPosition(0);
    const QRect area = b.line.textArea();
    int shown = 0;
    for (int i = 0; i < b.line.text().size(); ++i) {
        const QRect box = b.line.characterBox(i);
        if (box.isEmpty())
            continue;
        ++shown;
        QVERIFY2(box.left() >= area.left() && box.right() <= area.right(),
                 qPrintable(QString::number(i)));
        QCOMPARE(b.line.characterAt(box.center()), i);
    }
    // Keeps the loop from passing with nothing checked, as it would if every box were empty.
    QVERIFY(shown > 10);
    // At the right edge stands a character shown whole, where the font's widths let one end
    // there, or none.
    const QPoint edge(area.right(), area.center().y());
    const int atEdge = b.line.characterAt(edge);
    QVERIFY2(atEdge == -1 || !b.line.characterBox(atEdge).isEmpty(),
             qPrintable(QString::number(atEdge)));
}

void TestDisplayPositions::typingBeforeAMarkLeavesTheCaretAfterTheCharacter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("selectedByShiftLeft");
    // The typed e takes the accent after it as its own, so the caret goes to 2; at 1 it would
    // stand inside the character.
    QTest::newRow("a letter before its accent") << decoded("\xCC\x81"
                                                           "b\003")
                                                << "e" << 2 << "e\u0301";
    QTest::newRow("a letter before a joiner, which is a mark of its own") << decoded("\xE2\x80\x8D"
                                                                                     "b\003")
                                                                          << "e" << 1 << "e";
    // The two jamo are drawn as one syllable, so the caret passes both although one was typed.
    QTest::newRow("a leading jamo before a vowel jamo")
        << QString("\u1161b") << "\u1100" << 2 << "\u1100\u1161";
}

void TestDisplayPositions::typingBeforeAMarkLeavesTheCaretAfterTheCharacter() {
    QFETCH(QString, text);
    QFETCH(QString, typed);
    QFETCH(int, cursor);
    QFETCH(QString, selectedByShiftLeft);
    Box b;
    b.line.setText(text);
    b.line.setCursorPosition(0);
    typeText(&b.line, typed);
    QCOMPARE(b.line.text(), typed + text);
    QCOMPARE(b.line.cursorPosition(), cursor);
    QTest::keyClick(&b.line, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(b.line.selectedText(), selectedByShiftLeft);
    QTest::keyClick(&b.line, Qt::Key_Delete);
    // The caret's distance beyond the typed text is the number of old units that joined it, and
    // these go with the deleted character. For the accent that is 2 - 1 = 1, which leaves the b
    // and the end mark; for the joiner it is 0, and the old text stays whole.
    QCOMPARE(b.line.text(), text.mid(cursor - typed.size()));
}

// Both characters have no width of their own in Unicode, yet each must have a box and a caret stop
// here, with the second box further right.
void TestDisplayPositions::twoMarksAreTwoStops() {
    Box b;
    b.line.setText(QString("\u200C\u200D"));
    b.line.setCursorPosition(0);
    QTest::keyClick(&b.line, Qt::Key_Right);
    QCOMPARE(b.line.cursorPosition(), 1);
    const QRect first = b.line.characterBox(0);
    const QRect second = b.line.characterBox(1);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY2(second.left() > first.left(), qPrintable(QString::number(second.left())));
    // The caret is at 1, between the two, so the first goes and the second stays.
    QTest::keyClick(&b.line, Qt::Key_Backspace);
    QCOMPARE(b.line.text(), QString("\u200D"));
}

// QChar::isPrint is false for format characters, private use and single surrogates, so a filter
// that tests each unit with it would fail these rows.
void TestDisplayPositions::typedCharactersAreTaken_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("beyond the basic plane") << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("an ideograph beyond the basic plane") << QString::fromUcs4(U"\U00020000");
    QTest::newRow("zero width joiner") << QString("\u200D");
    QTest::newRow("right-to-left mark") << QString("\u200F");
    QTest::newRow("private use") << QString("\uE000");
}

void TestDisplayPositions::typedCharactersAreTaken() {
    QFETCH(QString, typed);
    Box b;
    typeText(&b.line, typed);
    typeText(&b.line, "x");
    QCOMPARE(b.line.text(), typed + "x");
    // Counted in units: a pair and the x put the caret at 3, the other rows at 2.
    QCOMPARE(b.line.cursorPosition(), typed.size() + 1);
    // Ctrl with a letter is a shortcut, not typing.
    QTest::keyClick(&b.line, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(b.line.text(), typed + "x");
}

// The replaced range counts from the caret, which stands at 3 after "abc" is set; the selection
// counts from the start of the text. A selectFrom of -1 means that the event carries no selection.
void TestDisplayPositions::inputMethodReplacesAndSelects_data() {
    QTest::addColumn<int>("replaceFrom");
    QTest::addColumn<int>("replaceLength");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<int>("selectFrom");
    QTest::addColumn<int>("selectLength");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("selected");
    QTest::newRow("a commit that replaces the character before")
        << -1 << 1 << "X" << -1 << 0 << "abX" << 3 << "";
    // From 3 - 2 = 1, two units go, so "bc" becomes X and the caret stands after it at 2.
    QTest::newRow("a commit that replaces two before")
        << -2 << 2 << "X" << -1 << 0 << "aX" << 2 << "";
    QTest::newRow("a replacement without a commit") << -1 << 1 << "" << -1 << 0 << "ab" << 2 << "";
    QTest::newRow("a selection") << 0 << 0 << "" << 1 << 2 << "abc" << 3 << "bc";
    // A negative length puts the anchor at 3 and the caret at 3 - 2 = 1, so the same "bc" is
    // selected with the caret at its left end.
    QTest::newRow("a selection backwards") << 0 << 0 << "" << 3 << -2 << "abc" << 1 << "bc";
}

void TestDisplayPositions::inputMethodReplacesAndSelects() {
    QFETCH(int, replaceFrom);
    QFETCH(int, replaceLength);
    QFETCH(QString, commit);
    QFETCH(int, selectFrom);
    QFETCH(int, selectLength);
    QFETCH(QString, newText);
    QFETCH(int, cursor);
    QFETCH(QString, selected);
    Box b;
    b.line.setText("abc");
    QList<QInputMethodEvent::Attribute> attributes;
    if (selectFrom >= 0)
        attributes.append({QInputMethodEvent::Selection, selectFrom, selectLength, {}});
    QInputMethodEvent event({}, attributes);
    event.setCommitString(commit, replaceFrom, replaceLength);
    QApplication::sendEvent(&b.line, &event);
    QCOMPARE(b.line.text(), newText);
    QCOMPARE(b.line.cursorPosition(), cursor);
    QCOMPARE(b.line.selectedText(), selected);
}

void TestDisplayPositions::inputMethodIsToldNoLoneSurrogate() {
    Box b;
    // Odd bytes around a pair, selected whole.
    b.line.setText(decoded("\x80"
                           "a\xF0\x9F\x98\x80\xFF"));
    b.line.selectAll();
    // inputMethodQuery is public and virtual in QWidget, so asking through the base reference
    // works whatever access the box's own class gives it.
    const QWidget& asked = b.line;
    // A lone surrogate has no valid UTF-8 form, so neither answer may hold one, even where the
    // text has odd bytes.
    const QString around = asked.inputMethodQuery(Qt::ImSurroundingText).toString();
    const QString selected = asked.inputMethodQuery(Qt::ImCurrentSelection).toString();
    QVERIFY2(!hasLoneSurrogate(around), qPrintable(around));
    QVERIFY2(!hasLoneSurrogate(selected), qPrintable(selected));
    // Unit for unit, so that the positions told with it hold.
    QCOMPARE(around.size(), b.line.text().size());
    QCOMPARE(selected.size(), b.line.text().size());
    // Selecting everything leaves the anchor at 0 and the caret after the last unit. Both are
    // offsets into the surrounding text, which is why its size is compared first.
    QCOMPARE(asked.inputMethodQuery(Qt::ImCursorPosition).toInt(), b.line.text().size());
    QCOMPARE(asked.inputMethodQuery(Qt::ImAnchorPosition).toInt(), 0);
}

// Supplies a main() with the QApplication that widgets and the clipboard need. The include after
// it brings in the meta-object code through which Qt Test finds the slots.
QTEST_MAIN(TestDisplayPositions)
#include "test_display_positions.moc"
