// How the displays draw what a frame or an answer holds: every character without a glyph of its own
// as a mark the program draws, in the order the bytes came.

#include "characters.h"
#include "decoding.h"
#include "look.h"
#include "shown_text.h"
#include "std_strings.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace plclink;

namespace {

// `c` on its own (QString::fromUcs4 drops a byte order mark).
QString character(char32_t c) {
    return QStringView(QChar::fromUcs4(c)).toString();
}

// The code points of `text`, a lone surrogate as itself.
QList<char32_t> codePoints(const QString& text) {
    QList<char32_t> points;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points << QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else {
            points << text[i].unicode();
        }
    }
    return points;
}

// The bytes that `text` holds: each odd byte's lone surrogate as that byte, every other character
// as its UTF-8.
std::string bytesOf(const QString& text) {
    std::string bytes;
    for (char32_t c : codePoints(text)) {
        if (c >= oddByteBase && c < oddByteBase + 0x80u)
            bytes += char(c - oddByteBase + 0x80);
        else
            bytes += character(c).toStdString();
    }
    return bytes;
}

// The names of the marks in `text`, in order; "" for a character drawn as itself.
QStringList markNames(const QString& text) {
    const Characters characters(text);
    QStringList names;
    for (int i = 0; i < characters.size(); i = characters.at(i).end)
        names << characters.at(i).name;
    return names;
}

// `text` drawn in the displays' font, as a display draws it.
QImage rendered(const QString& text, int weight, qreal scale) {
    QImage image(QSize(60, 24) * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter painter(&image);
    ShownText shown;
    shown.layout(text, look::dotum(9.75, weight));
    shown.draw(painter, QPointF(2, 2), look::green);
    return image;
}

// Where the caret stands before each character of `text` laid out on one line.
QList<qreal> carets(const QString& text) {
    ShownText shown;
    shown.layout(text, look::dotum(9.75, look::bold));
    QList<qreal> xs;
    for (int i = 0; i <= text.size(); ++i)
        xs << shown.cursorToX(i);
    return xs;
}

} // namespace

class TestLook : public QObject {
    Q_OBJECT
private slots:
    void eachByteAndItsMark_data();
    void eachByteAndItsMark();
    void everyMarkTakesRoom_data();
    void everyMarkTakesRoom();
    void charactersStandInTheOrderTheyCame_data();
    void charactersStandInTheOrderTheyCame();
    void combiningMarks_data();
    void combiningMarks();
    void anAccentStandsOnItsLetter_data();
    void anAccentStandsOnItsLetter();
    void marksAreDistinctAndNeverTheMissingGlyph_data();
    void marksAreDistinctAndNeverTheMissingGlyph();
    void marksTakeBoundedMemory();
    void caretNeverSplitsAPair_data();
    void caretNeverSplitsAPair();
    void aScreenReaderReadsUnitForUnit_data();
    void aScreenReaderReadsUnitForUnit();
};

void TestLook::eachByteAndItsMark_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QStringList>("marks");

    QTest::newRow("ACK, NAK, ETX")
        << std::string("\006\025\003") << QStringList{"ACK", "NAK", "ETX"};
    QTest::newRow("ENQ, EOT") << std::string("\005\004") << QStringList{"ENQ", "EOT"};
    QTest::newRow("NUL") << std::string(1, '\0') << QStringList{"NUL"};
    QTest::newRow("tab, line feed, carriage return")
        << std::string("\t\n\r") << QStringList{"HT", "LF", "CR"};
    QTest::newRow("ESC, US, DEL") << std::string("\033\037\177") << QStringList{"ESC", "US", "DEL"};
    QTest::newRow("printable ASCII") << std::string("0A ~") << QStringList{"", "", "", ""};
    QTest::newRow("Korean") << std::string("\352\260\200") << QStringList{""};
    // Bytes that are no part of a valid UTF-8 sequence, each on its own.
    QTest::newRow("lone high bytes")
        << std::string("\200\377") << QStringList{"byte 80", "byte FF"};
    QTest::newRow("truncated sequence")
        << std::string("\352\260") << QStringList{"byte EA", "byte B0"};
    QTest::newRow("overlong slash") << std::string("\300\257") << QStringList{"byte C0", "byte AF"};
    QTest::newRow("overlong three bytes")
        << std::string("\340\200\257") << QStringList{"byte E0", "byte 80", "byte AF"};
    QTest::newRow("surrogate") << std::string("\355\240\200")
                               << QStringList{"byte ED", "byte A0", "byte 80"};
    QTest::newRow("above U+10FFFF") << std::string("\364\220\200\200")
                                    << QStringList{"byte F4", "byte 90", "byte 80", "byte 80"};
    QTest::newRow("C1 control in UTF-8") << std::string("\302\205") << QStringList{"U+0085"};
    // Characters that would reorder or join what follows, or show nothing.
    QTest::newRow("right-to-left override")
        << std::string("a\342\200\256bc") << QStringList{"", "RLO", "", ""};
    QTest::newRow("marks LRM, RLM")
        << std::string("\342\200\216\342\200\217") << QStringList{"LRM", "RLM"};
    QTest::newRow("isolates") << std::string("\342\201\246\342\201\247\342\201\250\342\201\251")
                              << QStringList{"LRI", "RLI", "FSI", "PDI"};
    QTest::newRow("embeddings") << std::string("\342\200\252\342\200\253\342\200\254\342\200\255")
                                << QStringList{"LRE", "RLE", "PDF", "LRO"};
    QTest::newRow("zero width") << std::string("\342\200\213\342\200\215\357\273\277")
                                << QStringList{"ZWSP", "ZWJ", "BOM"};
    // Every other character that shows nothing, by its code point.
    QTest::newRow("grapheme joiner, variation selector")
        << std::string("\315\217\357\270\217") << QStringList{"U+034F", "U+FE0F"};
    QTest::newRow("Hangul fillers") << std::string("\341\205\237\341\205\240\357\276\240")
                                    << QStringList{"U+115F", "U+1160", "U+FFA0"};
    QTest::newRow("tag, musical format")
        << std::string("\363\240\200\201\360\235\205\263") << QStringList{"U+E0001", "U+1D173"};
    QTest::newRow("noncharacter") << std::string("\357\277\277") << QStringList{"U+FFFF"};
    // Characters that look like a control's or a byte's mark elsewhere are themselves here.
    QTest::newRow("control picture U+2403") << std::string("\342\220\203") << QStringList{""};
    QTest::newRow("private use U+E080, U+E10C, U+E107")
        << std::string("\356\202\200\356\204\214\356\204\207")
        << QStringList{"U+E080", "U+E10C", "U+E107"};
    QTest::newRow("odd bytes as surrogates and a surrogate's bytes")
        << std::string("\355\262\200") << QStringList{"byte ED", "byte B2", "byte 80"};
}

void TestLook::eachByteAndItsMark() {
    QFETCH(std::string, bytes);
    QFETCH(QStringList, marks);
    const QString text = decoded(bytes);
    QCOMPARE(markNames(text), marks);
    // Nothing is lost or stands in for something else: the bytes come back from the text.
    QCOMPARE(bytesOf(text), bytes);
}

void TestLook::everyMarkTakesRoom_data() {
    QTest::addColumn<QString>("mark");
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (const QString name = markName(c); !name.isEmpty() && !name.startsWith("U+"))
            QTest::addRow("%s", qPrintable(name)) << character(c);
    for (char32_t c : {U'\u034F', U'\uFE0F', U'\u180E', U'\u2061', U'\u206A', U'\u115F', U'\u1160',
                       U'\uFFA0', U'\U000E0001', U'\U0001D173', U'\uFFFF', U'\uE500'})
        QTest::addRow("U+%04X", uint(c)) << character(c);
}

void TestLook::everyMarkTakesRoom() {
    QFETCH(QString, mark);
    // The mark's box with its letters is wider than two of the text's characters.
    const QList<qreal> xs = carets("[" + mark + "]");
    const qreal cell = carets("0")[1];
    QVERIFY2(xs.last() - xs.first() > 4 * cell, qPrintable(QString::number(xs.last())));
}

void TestLook::charactersStandInTheOrderTheyCame_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("Hebrew between digits") << QString("ACK 1 \u05D0 \u05D1 2 \u05D2 3 ETX");
    QTest::newRow("Arabic then a digit") << QString("\u0633\u0644\u0627\u0645 9");
    QTest::newRow("right-to-left mark as itself") << QString("a\u200Fb\u05D0c");
    QTest::newRow("Korean and marks") << decoded("\006\352\260\200\200\003");
}

void TestLook::charactersStandInTheOrderTheyCame() {
    QFETCH(QString, text);
    const QList<qreal> xs = carets(text);
    for (int i = 1; i < xs.size(); ++i)
        QVERIFY2(xs[i] > xs[i - 1], qPrintable(QString("character %1").arg(i)));
}

void TestLook::combiningMarks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onItsBase");
    QTest::newRow("on a letter") << QString("e\u0301") << true;
    QTest::newRow("on a space") << QString(" \u0301") << true;
    QTest::newRow("first of all") << QString("\u0301") << false;
    QTest::newRow("after a control") << (decoded("\003") + "\u0301") << false;
    QTest::newRow("after a mark of its own") << QString("\u0301\u0301") << false;
    QTest::newRow("five on a letter") << QString("e\u0301\u0301\u0301\u0301\u0301") << false;
}

void TestLook::combiningMarks() {
    QFETCH(QString, text);
    QFETCH(bool, onItsBase);
    // The last character is the combining one.
    const qreal cell = carets("0")[1];
    const qreal width = carets(text).last() - carets(text.left(text.size() - 1)).last();
    if (onItsBase)
        QCOMPARE(width, 0.0);
    else
        QVERIFY2(width > 2 * cell, qPrintable(QString::number(width)));
}

void TestLook::anAccentStandsOnItsLetter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("accents");
    QTest::addColumn<qreal>("scale");
    for (qreal scale : {1.0, 2.0}) {
        QTest::addRow("e U+0301 x at %.0f", scale) << QString("e\u0301x") << 1 << scale;
        QTest::addRow("four on e before a mark at %.0f", scale)
            << QString("e\u0301\u0301\u0301\u0301\u0003") << 4 << scale;
        QTest::addRow("a vowel sign at %.0f", scale) << QString("a\u0308b") << 1 << scale;
    }
}

void TestLook::anAccentStandsOnItsLetter() {
    QFETCH(QString, text);
    QFETCH(int, accents);
    QFETCH(qreal, scale);
    // The accents' ink is what `text` shows beyond the text without them, and it stands over
    // the letter they are on: not over the next character, nor over a mark's letters.
    const QString without = text.left(1) + text.mid(1 + accents);
    const QImage with = rendered(text, look::regular, scale);
    const QImage bare = rendered(without, look::regular, scale);
    ShownText shown;
    shown.layout(text, look::dotum(9.75, look::regular));
    const qreal right = (2 + shown.cursorToX(1)) * scale;
    int inkRight = -1;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != bare.pixel(x, y))
                inkRight = std::max(inkRight, x);
    QVERIFY2(inkRight >= 0, "no accent drawn");
    QVERIFY2(
        inkRight <= right + scale,
        qPrintable(
            QString("the accents reach x %1, the letter ends at %2").arg(inkRight).arg(right)));
}

void TestLook::marksAreDistinctAndNeverTheMissingGlyph_data() {
    QTest::addColumn<int>("weight");
    QTest::addColumn<qreal>("scale");
    for (int weight : {look::regular, look::bold})
        for (qreal scale : {1.0, 1.5, 2.0})
            QTest::addRow("%s at %.1f", weight == look::bold ? "bold" : "regular", scale)
                << weight << scale;
}

void TestLook::marksAreDistinctAndNeverTheMissingGlyph() {
    QFETCH(int, weight);
    QFETCH(qreal, scale);
    const QImage ack = rendered(decoded("\006"), weight, scale);
    const QImage nak = rendered(decoded("\025"), weight, scale);
    const QImage etx = rendered(decoded("\003"), weight, scale);
    // A code point that no font has: whatever the toolkit draws for a missing glyph.
    const QImage missing = rendered(QString::fromUcs4(U"\U0010FFFD"), weight, scale);
    const QImage blank = rendered({}, weight, scale);
    QVERIFY(ack != nak);
    QVERIFY(ack != etx);
    QVERIFY(nak != etx);
    for (const QImage* mark : {&ack, &nak, &etx}) {
        QVERIFY(*mark != missing);
        QVERIFY(*mark != blank);
    }
}

void TestLook::marksTakeBoundedMemory() {
    const auto heapMiB = [] {
#ifdef __GLIBC__
        return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
#else
        return 0.0;
#endif
    };
    // Elsewhere, and with a sanitizer's allocator, the C library does not count the heap.
    if (heapMiB() == 0)
        QSKIP("the allocator does not count its heap");
    // Marks for 5,000 characters no answer held before: each names its code point.
    const auto draw = [](char32_t first) {
        QString text;
        for (char32_t c = first; c < first + 50; ++c)
            text += character(c);
        rendered(text, look::regular, 1);
    };
    draw(0x40000);
    const double before = heapMiB();
    for (char32_t first = 0x40100; first < 0x40100 + 100 * 50; first += 50)
        draw(first);
    // The outlines of 5,000 names kept would take tens of MiB.
    const double grown = heapMiB() - before;
    QVERIFY2(grown < 4, qPrintable(QString("the heap grew by %1 MiB").arg(grown)));
}

void TestLook::caretNeverSplitsAPair_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("a marked character beyond the basic plane")
        << decoded("\363\240\200\201A\363\240\200\201\003");
    QTest::newRow("an emoji") << decoded("A\360\237\230\200B");
    QTest::newRow("odd bytes") << decoded("\355\240\200\360\237");
    QTest::newRow("an accent on a marked character") << decoded("\363\240\200\201\314\201A");
}

void TestLook::caretNeverSplitsAPair() {
    QFETCH(QString, text);
    ShownText shown;
    shown.layout(text, look::dotum(9.75, look::bold));
    const auto inside = [&](int at) {
        return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() &&
               text[at].isLowSurrogate();
    };
    for (int i = 0; i <= text.size(); ++i) {
        if (inside(i))
            continue;
        QVERIFY2(!inside(shown.nextCursor(i)), qPrintable(QString("after %1").arg(i)));
        QVERIFY2(!inside(shown.previousCursor(i)), qPrintable(QString("before %1").arg(i)));
    }
    for (qreal x = 0; x <= shown.width(); x += 0.5)
        QVERIFY2(!inside(shown.xToCursor(x)), qPrintable(QString("at x %1").arg(x)));
}

void TestLook::aScreenReaderReadsUnitForUnit_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("read");

    QTest::newRow("controls as their pictures")
        << std::string("\005A\003\177") << QString::fromUtf8("\u2405A\u2403\u2421");
    QTest::newRow("an odd byte as the replacement character")
        << std::string("\200") << QString(QChar::ReplacementCharacter);
    // U+1F080's low half is U+DC80, the odd byte 0x80's stand-in when alone.
    QTest::newRow("a pair whose low half could be a byte's")
        << std::string("\360\237\202\200") << QString::fromUtf8("\U0001F080");
    QTest::newRow("a pair, then an odd byte")
        << std::string("\360\237\202\200\200") << QString::fromUtf8("\U0001F080\uFFFD");
}

void TestLook::aScreenReaderReadsUnitForUnit() {
    QFETCH(std::string, bytes);
    QFETCH(QString, read);
    const QString text = decoded(bytes);
    QCOMPARE(readable(text), read);
    QCOMPARE(readable(text).size(), text.size());
}

QTEST_MAIN(TestLook)
#include "test_look.moc"
