// The text of a single-line box without the box: steps by a character and by a word, edits,
// selection and undo, on whole characters whatever they are.

#include "line_text.h"

#include <QTest>

#include <functional>

namespace {

using Operation = std::function<void(LineText&)>;

// A character beyond the basic plane that the displays draw as a mark, and one with a glyph.
const QString tag = QString::fromUcs4(U"\U000E0001");
// Two UTF-16 units, like tag. Positions in these tests count units, so stepping over either one
// moves the caret by 2, and position 1 lies between the halves.
const QString face = QString::fromUcs4(U"\U0001F600");
// An odd byte: half a surrogate pair, alone.
const QString oddByte = QString(QChar(0xDC80));

// Rows name an operation by its key, which keeps functions out of the data table. The flag of
// moveCursor tells whether the anchor stays behind to select; erase takes the direction first
// (true is forward), then whether to take a word.
const QMap<QString, Operation>& operations() {
    static const QMap<QString, Operation> table{
        {"right", [](LineText& t) { t.moveCursor(t.nextCharacter(t.cursor()), false); }},
        {"left", [](LineText& t) { t.moveCursor(t.previousCharacter(t.cursor()), false); }},
        {"shift right", [](LineText& t) { t.moveCursor(t.nextCharacter(t.cursor()), true); }},
        {"shift left", [](LineText& t) { t.moveCursor(t.previousCharacter(t.cursor()), true); }},
        {"word right", [](LineText& t) { t.moveCursor(t.nextWord(t.cursor()), false); }},
        {"word left", [](LineText& t) { t.moveCursor(t.previousWord(t.cursor()), false); }},
        {"delete", [](LineText& t) { t.erase(true, false); }},
        {"backspace", [](LineText& t) { t.erase(false, false); }},
        {"delete word", [](LineText& t) { t.erase(true, true); }},
        {"backspace word", [](LineText& t) { t.erase(false, true); }},
        {"type x", [](LineText& t) { t.insert("x"); }},
        {"type \u1100", [](LineText& t) { t.insert("\u1100"); }},
        {"type xyz, undo",
         [](LineText& t) {
             // Three separate inserts, as from three key presses: one insert of "xyz" would not
             // show that undo joins what was typed in a row.
             for (const char* c : {"x", "y", "z"})
                 t.insert(c);
             t.undo();
         }},
        {"type xy, delete, undo",
         [](LineText& t) {
             // From "00" the text goes to "00xy", then "00x"; the undo must bring back "00xy" and
             // not also take back the typing before the deletion.
             t.insert("x");
             t.insert("y");
             t.erase(false, false);
             t.undo();
         }},
        {"delete, undo, redo",
         [](LineText& t) {
             t.erase(true, false);
             t.undo();
             t.redo();
         }},
        {"select the word",
         [](LineText& t) {
             // The end goes in as the cursor, so the caret lands behind the word: from 8 in "00R06
             // 0204  0000" the selection is 6 to 10.
             const auto [start, end] = t.wordAt(t.cursor());
             t.setSelection(start, end);
         }},
    };
    return table;
}

} // namespace

class TestLineText : public QObject {
    Q_OBJECT
private slots:
    void operations_data();
    void operations();
    void positionsInsideACharacterGoToItsStart_data();
    void positionsInsideACharacterGoToItsStart();
    void stepsFarIntoALongTextStayOnWholeCharacters();
    void newTextCannotBeTakenBack();
};

// The cursor column comes before the anchor, the other way round than in setSelection. With no
// selection both hold the same position.
void TestLineText::operations_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<int>("newCursor");
    QTest::addColumn<QString>("selected");

    const QString marked = tag + "A\u2403"; // what F3 A0 80 81 41 03 brings
    QTest::newRow("right over a marked character beyond the basic plane")
        << marked << 0 << 0 << "right" << marked << 2 << "";
    QTest::newRow("left over it") << marked << 2 << 2 << "left" << marked << 0 << "";
    QTest::newRow("shift right selects it whole")
        << marked << 0 << 0 << "shift right" << marked << 2 << tag;
    QTest::newRow("shift left selects it whole")
        << marked << 2 << 2 << "shift left" << marked << 0 << tag;
    QTest::newRow("delete takes it whole")
        << marked << 0 << 0 << "delete" << marked.mid(2) << 0 << "";
    QTest::newRow("backspace takes it whole")
        << marked << 2 << 2 << "backspace" << marked.mid(2) << 0 << "";
    // The insert at 2 must land behind both halves of the pair; x takes one unit, so the caret
    // ends at 3.
    QTest::newRow("typing after it") << marked << 2 << 2 << "type x" << tag + "xA\u2403" << 3 << "";
    QTest::newRow("a character with a glyph beyond the basic plane")
        << face + "x" << 0 << 0 << "right" << face + "x" << 2 << "";
    QTest::newRow("an odd byte is one character")
        << oddByte + "A" << 0 << 0 << "right" << oddByte + "A" << 1 << "";
    QTest::newRow("two odd bytes are two characters")
        << oddByte + oddByte << 2 << 2 << "backspace" << oddByte << 1 << "";
    QTest::newRow("a letter and its accent are one character") << "e\u0301x" << 0 << 0 << "right"
                                                               << "e\u0301x" << 2 << "";
    QTest::newRow("delete takes the letter with its accent") << "e\u0301x" << 0 << 0 << "delete"
                                                             << "x" << 0 << "";
    // The x goes in at 0 and joins the accent behind it. Position 1 would then be inside a
    // character, so the caret has to move on to 2.
    QTest::newRow("a letter typed before an accent takes it, the caret after both")
        << "\u0301b" << 0 << 0 << "type x"
        << "x\u0301b" << 2 << "";
    QTest::newRow("a letter typed before a vowel jamo makes a syllable with it")
        << "\u1161b" << 0 << 0 << "type \u1100"
        << "\u1100\u1161b" << 2 << "";
    // Unicode's usual character rules would attach the joiner to the x. Here it is drawn as a
    // mark, so the caret must be able to stop between them at 1.
    QTest::newRow("a joiner is a mark of its own") << "x\u200Db" << 0 << 0 << "right"
                                                   << "x\u200Db" << 1 << "";
    QTest::newRow("two joiners are two characters") << "\u200C\u200D" << 0 << 0 << "right"
                                                    << "\u200C\u200D" << 1 << "";
    QTest::newRow("a base after a joiner is a character of its own")
        << "\u200Dx" << 2 << 2 << "backspace"
        << "\u200D" << 1 << "";
    // One letter and 600 accents, 601 units: far more than are drawn on one letter, so the rest
    // count as characters of their own.
    const QString flood = "e" + QString(600, QChar(0x0301));
    QTest::newRow("left from the end of a flood of accents: its last, a mark of its own")
        << flood << 601 << 601 << "left" << flood << 600 << "";
    QTest::newRow("backspace there takes that one")
        << flood << 601 << 601 << "backspace" << flood.left(600) << 600 << "";
    // The e and four accents make one character, hence 5. The fifth accent starts the next one,
    // just as the step left from 601 stops at 600.
    QTest::newRow("the letter takes the accents drawn on it")
        << flood << 0 << 0 << "right" << flood << 5 << "";
    // Unlike accents, jamo have no such limit here: 600 leading consonants and a vowel are one
    // character, so the step left from 601 must look back over all of it.
    const QString syllable = QString(600, QChar(0x1100)) + QChar(0x1161);
    QTest::newRow("a syllable of 600 jamo is one character")
        << syllable + "x" << 601 << 601 << "left" << syllable + "x" << 0 << "";
    QTest::newRow("backspace takes it whole") << syllable + "x" << 601 << 601 << "backspace"
                                              << "x" << 0 << "";
    QTest::newRow("right at the end") << "ab" << 2 << 2 << "right"
                                      << "ab" << 2 << "";
    QTest::newRow("left at the start") << "ab" << 0 << 0 << "left"
                                       << "ab" << 0 << "";
    // The cursor stands before the anchor, so this also covers a selection made leftwards: "0R0"
    // between 1 and 4 goes, and the caret stays at 1.
    QTest::newRow("delete with a selection takes the selection") << "00R06" << 1 << 4 << "delete"
                                                                 << "06" << 1 << "";
    QTest::newRow("typing replaces the selection") << "00R06" << 0 << 2 << "type x"
                                                   << "xR06" << 1 << "";

    // The words start at 0, 6 and 12, with one space before the second and two before the third;
    // the text is 16 units long.
    const QString words = "00R06 0204  0000";
    QTest::newRow("word right goes to the next word's start")
        << words << 0 << 0 << "word right" << words << 6 << "";
    QTest::newRow("word right over two spaces")
        << words << 7 << 7 << "word right" << words << 12 << "";
    // There is no next word, so the caret goes to the end of the text.
    QTest::newRow("word right at the last word")
        << words << 12 << 12 << "word right" << words << 16 << "";
    QTest::newRow("word left from inside a word")
        << words << 8 << 8 << "word left" << words << 6 << "";
    QTest::newRow("word left over the spaces before")
        << words << 12 << 12 << "word left" << words << 6 << "";
    // The underscore belongs to the word and the comma does not, so the step ends at 6.
    QTest::newRow("word right stops at punctuation") << "INT_CV,INT_CV1" << 0 << 0 << "word right"
                                                     << "INT_CV,INT_CV1" << 6 << "";
    // Latin letters and Hangul without a space between them are one word: the step passes "PLC와"
    // and its space to reach 5.
    QTest::newRow("Korean words") << "PLC와 통신중" << 0 << 0 << "word right"
                                  << "PLC와 통신중" << 5 << "";
    // Takes 6 to 10. The two spaces after the caret stay and join the one before the word, which
    // makes three.
    QTest::newRow("backspace word takes the word before") << words << 10 << 10 << "backspace word"
                                                          << "00R06   0000" << 6 << "";
    // Takes 6 to 12, the word with both spaces after it. Deleting the word forward from 6 removes
    // the same stretch.
    QTest::newRow("backspace word from a word's start takes the one before and the spaces")
        << words << 12 << 12 << "backspace word"
        << "00R06 0000" << 6 << "";
    QTest::newRow("delete word takes the word and the spaces after")
        << words << 6 << 6 << "delete word"
        << "00R06 0000" << 6 << "";
    // Only "00R" goes. Had the selection been ignored, the word and its space up to 6 would have
    // gone.
    QTest::newRow("delete word with a selection takes the selection")
        << words << 0 << 3 << "delete word"
        << "06 0204  0000" << 0 << "";
    QTest::newRow("delete word takes a marked character whole") << marked << 0 << 0 << "delete word"
                                                                << "A\u2403" << 0 << "";
    QTest::newRow("the word under the caret")
        << words << 8 << 8 << "select the word" << words << 10 << "0204";
    // At 6 the caret touches a space on its left and the word on its right; the word on the right
    // counts.
    QTest::newRow("the word under the caret at its start")
        << words << 6 << 6 << "select the word" << words << 10 << "0204";

    QTest::newRow("what is typed in a row goes back at once") << "00" << 2 << 2 << "type xyz, undo"
                                                              << "00" << 2 << "";
    QTest::newRow("a deletion goes back alone") << "00" << 2 << 2 << "type xy, delete, undo"
                                                << "00xy" << 4 << "";
    QTest::newRow("redo does it again")
        << marked << 0 << 0 << "delete, undo, redo" << marked.mid(2) << 0 << "";
}

// Sets the text before the selection, runs the named operation once, then checks text, caret and
// selection together, as an operation can get one right and another wrong.
void TestLineText::operations() {
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(int, anchor);
    QFETCH(QString, operation);
    QFETCH(QString, newText);
    QFETCH(int, newCursor);
    QFETCH(QString, selected);
    LineText line;
    line.setText(text);
    line.setSelection(anchor, cursor);
    // The leading :: is needed because the slot of the same name hides the function. An unknown
    // key would give an empty function, and calling that throws, so a mistyped name is reported
    // here first.
    QVERIFY2(::operations().contains(operation), qPrintable(operation));
    ::operations()[operation](line);
    QCOMPARE(line.text().toString(), newText);
    QCOMPARE(line.cursor(), newCursor);
    QCOMPARE(line.selectedText(), selected);
}

void TestLineText::positionsInsideACharacterGoToItsStart_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("start");
    QTest::newRow("inside a surrogate pair") << tag + "A" << 1 << 0;
    QTest::newRow("inside a letter with its accent") << "xe\u0301" << 2 << 1;
    QTest::newRow("between two odd bytes") << oddByte + oddByte << 1 << 1;
    // A high half pairs only with a low half after it. The A is none, so 1 is a proper start and
    // must not be moved back.
    QTest::newRow("a high half alone, then a letter") << QString(QChar(0xD800)) + "A" << 1 << 1;
    // Positions outside the text are brought to its nearest end: 9 becomes 2 here, and -3 becomes
    // 0 in the next row.
    QTest::newRow("beyond the end") << "ab" << 9 << 2;
    QTest::newRow("before the start") << "ab" << -3 << 0;
}

// The same rule is checked by three ways in: the query itself, moving the caret, and setting the
// anchor of a selection.
void TestLineText::positionsInsideACharacterGoToItsStart() {
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, start);
    LineText line;
    line.setText(text);
    QCOMPARE(line.characterStart(position), start);
    line.moveCursor(position, false);
    QCOMPARE(line.cursor(), start);
    line.setSelection(position, line.size());
    QCOMPARE(line.anchor(), start);
}

void TestLineText::stepsFarIntoALongTextStayOnWholeCharacters() {
    // Every step looks at the text around it only; where that piece begins or ends must not
    // split a character either, wherever the caret stands.
    QString text;
    // Repeats an emoji, an accented e and two tags. Each is one character of two units, of three
    // different kinds, 5334 units in all.
    for (int i = 0; i < 2000; ++i)
        text += i % 3 ? tag : face + "e\u0301";
    LineText line;
    line.setText(text);
    // Walks from the end to the start, with the loop's step made in its last line.
    for (int position = line.size(); position > 0;) {
        const int previous = line.previousCharacter(position);
        // Without this check a step that did not move back would keep the loop going for ever.
        QVERIFY2(previous < position, qPrintable(QString::number(position)));
        QVERIFY2(!text[previous].isLowSurrogate() && !text[previous].isMark(),
                 qPrintable(QString::number(previous)));
        // Going right from where the step left landed must lead back to the same place, so both
        // directions agree on where characters end.
        QCOMPARE(line.nextCharacter(previous), position);
        position = previous;
    }
}

void TestLineText::newTextCannotBeTakenBack() {
    LineText line;
    line.setText("00R06");
    // Gives the undo history something to hold; without it the checks below would pass even if
    // setText kept the history.
    line.insert("x");
    line.setText("answer");
    QVERIFY(!line.canUndo());
    QVERIFY(line.undo().isEmpty());
    QCOMPARE(line.text().toString(), QString("answer"));
    // Six is the end of "answer": new text puts the caret behind it, and the undo that found
    // nothing has not moved it.
    QCOMPARE(line.cursor(), 6);
}

// Runs with no application object at all, so what these tests use of LineText has to work without
// one.
QTEST_APPLESS_MAIN(TestLineText)
#include "test_line_text.moc"
