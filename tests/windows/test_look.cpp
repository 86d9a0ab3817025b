// How the displays draw what a frame or an answer holds: every character without a glyph of its own
// as a mark of the program's own font, in the order the bytes came.

#include "look.h"
#include "std_strings.h"

#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

using namespace plclink;

namespace {

// The names of the marks in `text`, in order; "" for a character drawn as itself.
QStringList markNames(const QString& text) {
    // Goes by code points, not UTF-16 units, so a character outside the basic plane gives one
    // entry and not two.
    QStringList names;
    for (char32_t c : text.toUcs4())
        names << look::markName(c);
    return names;
}

// `text` drawn in the displays' font, as a display draws it.
QImage rendered(const QString& text, int weight, qreal scale) {
    QImage image(QSize(60, 24) * scale, QImage::Format_RGB32);
    // Makes the painter work in logical pixels: at scale 1.5 the image has 90 x 36 pixels, but the
    // text still starts at (2, 16). It has to be set before the painter is created.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(look::dotum(9.75, weight));
    painter.setPen(look::green);
    painter.drawText(QPointF(2, 16), text);
    return image;
}

} // namespace

// The first test covers which mark a byte gets, the other two whether that mark is really drawn,
// and drawn from the right font.
class TestLook : public QObject {
    Q_OBJECT
private slots:
    void eachByteAndItsMark_data();
    void eachByteAndItsMark();
    void everyMarkComesFromTheProgramsFont_data();
    void everyMarkComesFromTheProgramsFont();
    void marksAreDistinctAndNeverTheMissingGlyph_data();
    void marksAreDistinctAndNeverTheMissingGlyph();
};

void TestLook::eachByteAndItsMark_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QStringList>("marks");

    QTest::newRow("ACK, NAK, ETX")
        << std::string("\006\025\003") << QStringList{"ACK", "NAK", "ETX"};
    QTest::newRow("ENQ, EOT") << std::string("\005\004") << QStringList{"ENQ", "EOT"};
    // Built by count, because a literal passed as a C string would end at the NUL and give an
    // empty string.
    QTest::newRow("NUL") << std::string(1, '\0') << QStringList{"NUL"};
    QTest::newRow("tab, line feed, carriage return")
        << std::string("\t\n\r") << QStringList{"HT", "LF", "CR"};
    QTest::newRow("ESC, US, DEL") << std::string("\033\037\177") << QStringList{"ESC", "US", "DEL"};
    QTest::newRow("printable ASCII") << std::string("0A ~") << QStringList{"", "", "", ""};
    QTest::newRow("Korean") << std::string("\352\260\200") << QStringList{""};
    // Bytes that are no part of a valid UTF-8 sequence, each on its own.
    QTest::newRow("lone high bytes") << std::string("\200\377") << QStringList{"80", "FF"};
    QTest::newRow("truncated sequence") << std::string("\352\260") << QStringList{"EA", "B0"};
    // C0 AF would decode to 2F, a slash, if the decoder accepted more bytes than the character
    // needs. Each byte has to appear on its own instead, as in the three-byte form below.
    QTest::newRow("overlong slash") << std::string("\300\257") << QStringList{"C0", "AF"};
    QTest::newRow("overlong three bytes")
        << std::string("\340\200\257") << QStringList{"E0", "80", "AF"};
    // These bytes would give U+D800, a surrogate half, which UTF-8 does not allow.
    QTest::newRow("surrogate") << std::string("\355\240\200") << QStringList{"ED", "A0", "80"};
    // F4 90 80 80 works out to 110000 in hexadecimal, one past the last code point.
    QTest::newRow("above U+10FFFF")
        << std::string("\364\220\200\200") << QStringList{"F4", "90", "80", "80"};
    // A valid sequence for U+0085, so it gives one mark for the character and not one for each of
    // its two bytes.
    QTest::newRow("C1 control in UTF-8") << std::string("\302\205") << QStringList{"85"};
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
}

void TestLook::eachByteAndItsMark() {
    QFETCH(std::string, bytes);
    QFETCH(QStringList, marks);
    const QString text = look::visible(bytes);
    QCOMPARE(markNames(text), marks);
    for (char32_t c : text.toUcs4()) {
        // Checking the names alone would not be enough: the text must also hold no character that
        // makes the toolkit reorder its neighbours, since the order on screen has to be that of
        // the bytes.
        QVERIFY2(QChar::direction(c) != QChar::DirRLO && QChar::direction(c) != QChar::DirRLE &&
                     QChar::direction(c) != QChar::DirRLI && QChar::direction(c) != QChar::DirR,
                 "a character that reorders the text is held as itself");
        if (c < 0x20 || c == 0x7F)
            QFAIL("a control character is held as itself");
    }
}

void TestLook::everyMarkComesFromTheProgramsFont_data() {
    QTest::addColumn<int>("weight");
    QTest::newRow("regular") << look::regular;
    QTest::newRow("bold") << look::bold;
}

void TestLook::everyMarkComesFromTheProgramsFont() {
    QFETCH(int, weight);
    QString all;
    // Asks about each code point there is, so a mark added later is covered without touching this
    // test.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (!look::markName(c).isEmpty())
            all += QString::fromUcs4(&c, 1);
    // Keeps the loop below from passing on an empty or nearly empty text. One mark for each of the
    // 33 ASCII control characters and the 128 high bytes would already make 161.
    QVERIFY(all.size() > 160);
    QTextLayout layout(all, look::dotum(9.75, weight));
    // glyphRuns() has nothing to return until the text has been laid out in a line.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // A run has a single font, so a mark taken from a fallback font shows up as a run of another
    // family.
    for (const QGlyphRun& run : layout.glyphRuns()) {
        QCOMPARE(run.rawFont().familyName(), look::marksFamily);
        // Drawn from the face of that weight, not thinned or thickened by the toolkit.
        QCOMPARE(run.rawFont().weight(), weight);
        // Glyph 0 is the font's own "missing" glyph; the family can be right and the mark still
        // absent.
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, "a mark without its glyph");
    }
}

void TestLook::marksAreDistinctAndNeverTheMissingGlyph_data() {
    QTest::addColumn<int>("weight");
    QTest::addColumn<qreal>("scale");
    // Two weights and three scales give six rows, such as "bold at 1.5".
    for (int weight : {look::regular, look::bold})
        for (qreal scale : {1.0, 1.5, 2.0})
            QTest::addRow("%s at %.1f", weight == look::bold ? "bold" : "regular", scale)
                << weight << scale;
}

void TestLook::marksAreDistinctAndNeverTheMissingGlyph() {
    QFETCH(int, weight);
    QFETCH(qreal, scale);
    const QImage ack = rendered(look::visible("\006"), weight, scale);
    const QImage nak = rendered(look::visible("\025"), weight, scale);
    const QImage etx = rendered(look::visible("\003"), weight, scale);
    // A code point that no font has: whatever the toolkit draws for a missing glyph.
    const QImage missing = rendered(QString::fromUcs4(U"\U0010FFFD"), weight, scale);
    // The same canvas without text, to catch a mark that takes up room but draws nothing.
    const QImage blank = rendered({}, weight, scale);
    QVERIFY(ack != nak);
    QVERIFY(ack != etx);
    QVERIFY(nak != etx);
    // Differing from each other is not enough, since toolkits may draw the code of a missing
    // character in a box; each mark must also differ from that drawing and from an empty one.
    for (const QImage* mark : {&ack, &nak, &etx}) {
        QVERIFY(*mark != missing);
        QVERIFY(*mark != blank);
    }
}

QTEST_MAIN(TestLook)
#include "test_look.moc"
