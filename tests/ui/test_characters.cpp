// The one model of a text's characters: which are marks, how each is drawn and told, where each
// starts and ends, and the spoken text's units, for every byte an answer can hold, as a walk by a
// screen reader meets them, and after every edit as if the text had been made afresh.

#include "bytes_string.h"
#include "characters.h"
#include "decoding.h"
#include "display_label.h"
#include "look.h"
#include "shown_text.h"
#include "spoken_text.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace plclink;
using Side = SpokenText::Side;

namespace {

QImage drawn(const QString& text) {
    QImage image(QSize(80, 24), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    ShownText shown;
    shown.layout(text, look::dotum(9.75, look::regular));
    shown.draw(painter, QPointF(2, 2), look::green);
    return image;
}

// The units of a walk by characters from the start, as a screen reader walks: each the one after
// the one before, asked at its start.
QStringList walk(const SpokenText& spoken, int* steps) {
    QStringList units;
    int start = 0;
    int end = 0;
    QString unit = spoken.unit(0, QAccessible::CharBoundary, Side::at, &start, &end);
    for (*steps = 0; !unit.isEmpty() && *steps <= spoken.size(); ++*steps) {
        units << unit;
        unit = spoken.unit(start, QAccessible::CharBoundary, Side::after, &start, &end);
    }
    return units;
}

QList<std::pair<int, QString>> marksOf(const Characters& characters) {
    QList<std::pair<int, QString>> found;
    for (const Characters::Character& mark : characters.marks(0, characters.size()))
        found.append({mark.start, mark.name});
    return found;
}

} // namespace

class TestCharacters : public QObject {
    Q_OBJECT
private slots:
    void noTwoBytesAreShownOrToldAlike();
    void noTwoMarksAreNamedAlike();
    void walks_data();
    void walks();
    void aLabelsCharactersFollowItsBytes();
    void aLabelShowsAGrowingAnswerWhereItGrows();
    void anEditMendsTheModel_data();
    void anEditMendsTheModel();
};

void TestCharacters::noTwoBytesAreShownOrToldAlike() {
    QHash<QString, int> toldBy;
    QHash<QString, int> lettersOf;
    QList<QImage> images;
    for (int byte = 0; byte <= 0xFF; ++byte) {
        const Characters one(decoded(std::string(1, char(byte))));
        const Characters::Character c = one.at(0);
        QCOMPARE(c.end, one.size()); // one character
        const QString told = one.spoken();
        const QString letters = c.isMark() ? "[" + c.drawn + "]" : one.text().toString();
        QVERIFY2(!toldBy.contains(told), qPrintable(QString("%1 and %2 are both told \"%3\"")
                                                        .arg(toldBy.value(told), 2, 16)
                                                        .arg(byte, 2, 16)
                                                        .arg(told)));
        QVERIFY2(!lettersOf.contains(letters), qPrintable(letters));
        toldBy.insert(told, byte);
        lettersOf.insert(letters, byte);
        // Drawn: the space and the controls that show nothing are drawn apart too.
        images.append(drawn(one.text().toString()));
        const qsizetype alike = images.indexOf(images.last());
        QVERIFY2(
            alike == byte,
            qPrintable(QString("%1 and %2 are drawn alike").arg(alike, 2, 16).arg(byte, 2, 16)));
    }
}

void TestCharacters::noTwoMarksAreNamedAlike() {
    // Every code point that is a mark on its own has a name of its own, told and drawn; those
    // named by their code point are as many as there are code points.
    QHash<QString, char32_t> told;
    QHash<QString, char32_t> letters;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const QString name = markName(c);
        if (name.isEmpty())
            continue;
        QVERIFY(!markLetters(c).isEmpty());
        if (name.startsWith("U+")) {
            QCOMPARE(name, codePointName(c));
            QCOMPARE(markLetters(c), name);
            continue;
        }
        QVERIFY2(!told.contains(name), qPrintable(name));
        QVERIFY2(!letters.contains(markLetters(c)), qPrintable(markLetters(c)));
        told.insert(name, c);
        letters.insert(markLetters(c), c);
    }
    // A combining character without a base is a mark by its code point, told as drawn.
    const Characters lone(QString("\u0301"));
    QCOMPARE(lone.at(0).name, QString("U+0301"));
    QCOMPARE(lone.at(0).drawn, QString("U+0301"));
}

void TestCharacters::walks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("an answer: a mark is its name alone")
        << decoded("\00600R\003") << QStringList{"ACK", "0", "0", "R", "ETX"} << "ACK 00R ETX";
    QTest::newRow("a combining mark with no base")
        << decoded("\006\314\201B\003") << QStringList{"ACK", "U+0301", "B", "ETX"}
        << "ACK U+0301 B ETX";
    QTest::newRow("the fifth and sixth accent on one letter")
        << QString("e\u0301\u0301\u0301\u0301\u0301\u0301")
        << QStringList{"e\u0301\u0301\u0301\u0301", "U+0301", "U+0301"}
        << "e\u0301\u0301\u0301\u0301 U+0301 U+0301";
    QTest::newRow("form feed and the byte FF")
        << decoded("\014\377") << QStringList{"FF", "byte FF"} << "FF byte FF";
    QTest::newRow("conjoining jamo, one syllable")
        << QString("\u1112\u1161\u11AB") << QStringList{"\u1112\u1161\u11AB"}
        << "\u1112\u1161\u11AB";
    QTest::newRow("a flag of two regional indicators")
        << QString::fromUcs4(U"\U0001F1F0\U0001F1F7x")
        << QStringList{QString::fromUcs4(U"\U0001F1F0\U0001F1F7"), "x"}
        << QString::fromUcs4(U"\U0001F1F0\U0001F1F7x");
    QTest::newRow("beside spaces")
        << decoded("a \003 b") << QStringList{"a", " ", "ETX", " ", "b"} << "a ETX b";
    QTest::newRow("empty") << QString() << QStringList{} << "";
}

void TestCharacters::walks() {
    QFETCH(QString, text);
    QFETCH(QStringList, units);
    QFETCH(QString, spoken);
    const Characters characters(text);
    const SpokenText told(characters);
    QCOMPARE(told.text(), spoken);
    int steps = 0;
    QCOMPARE(walk(told, &steps), units);
    // In order and disjoint, each the unit at every offset it holds, each one shown character
    // and back.
    int previousEnd = 0;
    int shown = 0;
    for (int step = 0; step < units.size(); ++step) {
        const auto [start, end] = characters.spokenUnit(shown);
        QVERIFY(start >= previousEnd);
        QCOMPARE(told.text().mid(start, end - start), units[step]);
        for (int offset = start; offset < end; ++offset) {
            QCOMPARE(characters.at(characters.toShown(offset)).start, shown);
            int s = 0;
            int e = 0;
            told.unit(offset, QAccessible::CharBoundary, Side::at, &s, &e);
            QCOMPARE(std::pair(s, e), std::pair(start, end));
        }
        QCOMPARE(characters.toSpoken(shown), start);
        QCOMPARE(characters.toShown(end, true), characters.at(shown).end);
        // What lies between two units sets a mark off: a space.
        QVERIFY(told.text().mid(previousEnd, start - previousEnd).trimmed().isEmpty());
        previousEnd = end;
        shown = characters.at(shown).end;
    }
    QCOMPARE(shown, characters.size());
}

void TestCharacters::aLabelsCharactersFollowItsBytes() {
    // An answer as the write window's label takes it, a byte a poll: a character's bytes that
    // come apart are one character once the last has come, and no byte is lost or doubled.
    DisplayLabel label;
    label.setText("\006");
    for (const char* more :
         {"\xea", "\xb0", "\x80", "\x80", "\xf0\x9f", "\x98\x80", "\xc3", "A", "\003"}) {
        label.append(more);
        const Characters made(label.text());
        QCOMPARE(label.characters().text(), made.text());
        QCOMPARE(label.characters().spoken(), made.spoken());
    }
    QCOMPARE(label.characters().spoken(), QString::fromUtf8("ACK 가 byte 80 😀 byte C3 A ETX"));
    label.setText("\025");
    QCOMPARE(label.characters().spoken(), QString("NAK"));
    // A long answer asked for at once is made a piece at a time: characters of every length,
    // and odd bytes, where one piece ends and the next begins.
    std::string longAnswer;
    while (longAnswer.size() < 300'000)
        longAnswer += "A\xc3\xa9\xea\xb0\x80\xf0\x9f\x98\x80\x80";
    label.setText(longAnswer);
    const Characters made(label.text());
    QVERIFY(label.characters().text() == made.text());
    QCOMPARE(label.characters().spokenSize(), made.spokenSize());
}

void TestCharacters::aLabelShowsAGrowingAnswerWhereItGrows() {
    // As the write window's answer comes: shown where it grows, its characters as the bytes come,
    // taken over at the end; a text given meanwhile ends the showing, and a text the label does
    // not show is not taken over.
    DisplayLabel label;
    Bytes answer("\006");
    label.showGrowing(answer);
    const quint64 shown = label.revision();
    QCOMPARE(label.characters().spoken(), QString("ACK"));
    answer += "00\xea\xb0";
    label.showGrowing(answer);
    QVERIFY(label.revision() != shown);
    answer += "\x80\003";
    label.showGrowing(answer);
    QCOMPARE(label.characters().spoken(), QString::fromUtf8("ACK 00가 ETX"));
    label.takeOver(answer);
    QVERIFY(answer.empty());
    QCOMPARE(label.bytes(), std::string("\00600\xea\xb0\x80\003"));
    Bytes refused("\025");
    label.showGrowing(refused);
    label.setText("0");
    refused += "\003";
    label.takeOver(refused);
    QVERIFY(refused.empty());
    QCOMPARE(label.bytes(), std::string("0"));
}

void TestCharacters::anEditMendsTheModel_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("an answer") << decoded("\00600R06 \200\003");
    QTest::newRow("accents") << QString("e\u0301\u0301\u0301\u0301\u0301 \u0301");
    QTest::newRow("pairs and marked pairs")
        << QString::fromUcs4(U"\U0001F600\U000E0001a\U0001F1F0\U0001F1F7");
    QTest::newRow("spaces that are marks") << QString("a\u0085 \u2028b\t");
    // Held a byte a unit until a wider unit is put in, and wide after it is taken out again.
    QTest::newRow("a compact answer") << decoded("\00600R06 \003");
    QTest::newRow("compact: Latin-1 letters and marks") << QString("caf\u00e9\u00a0\u0085x\u00ff");
}

void TestCharacters::anEditMendsTheModel() {
    QFETCH(QString, text);
    // Every edit of every piece, with what typing and pasting put in, against the model made
    // afresh for the text after it: the same marks, the same spoken text.
    const QString insertions[] = {"",
                                  "x",
                                  " ",
                                  "\u0301",
                                  decoded("\003"),
                                  QString::fromUcs4(U"\U0001F600"),
                                  QString(QChar(0xDC80))};
    for (int at = 0; at <= text.size(); ++at)
        for (int removed = 0; at + removed <= text.size(); ++removed)
            for (const QString& inserted : insertions) {
                Characters mended(text);
                mended.replace(at, removed, inserted);
                const Characters made(QString(text).replace(at, removed, inserted));
                const QString where =
                    QString("%1 removed at %2, \"%3\" put in").arg(removed).arg(at).arg(inserted);
                QVERIFY2(mended.text() == made.text(), qPrintable(where));
                QVERIFY2(marksOf(mended) == marksOf(made), qPrintable(where));
                QVERIFY2(mended.spoken() == made.spoken(), qPrintable(where));
                QVERIFY2(mended.spokenSize() == made.spokenSize(), qPrintable(where));
                for (int i = 0; i <= made.size(); ++i)
                    QVERIFY2(mended.toSpoken(i) == made.toSpoken(i), qPrintable(where));
            }
}

QTEST_MAIN(TestCharacters)
#include "test_characters.moc"
