// What the operator sees on a real X server (run on Xvfb at 96 dpi, at the scale factor that
// QT_SCALE_FACTOR sets): the pixels of the read display and both write displays as the server holds
// them, and the write window's captions.

#include "decoding.h"
#include "look.h"
#include "pace.h"
#include "read_window.h"
#include "std_strings.h"
#include "write_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <functional>
#include <tuple>

using namespace plclink;

namespace {

const std::string ACK = "\006", NAK = "\025", ETX = "\003";

// A display of one of the windows, and how a text of bytes comes onto it.
struct Shown {
    QWidget* widget;
    std::function<void(const std::string&)> show;
};

// The pixels the X server shows of `widget`, in device pixels.
QImage onScreen(QWidget* widget) {
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Text on the displays' black background: any pixel well above black.
bool inked(QRgb p) {
    return std::max({qRed(p), qGreen(p), qBlue(p)}) > 96;
}

// The inked pixels of a display, without its border (a pixel at scale 1).
struct Ink {
    QImage image;
    int border;

    bool at(int x, int y) const { return inked(image.pixel(x, y)); }
    int count() const {
        int n = 0;
        for (int y = border; y < image.height() - border; ++y)
            for (int x = border; x < image.width() - border; ++x)
                n += at(x, y);
        return n;
    }
    // The rightmost inked column, or -1.
    int right() const {
        for (int x = image.width() - border - 1; x >= border; --x)
            for (int y = border; y < image.height() - border; ++y)
                if (at(x, y))
                    return x;
        return -1;
    }
    int left() const {
        for (int x = border; x < image.width() - border; ++x)
            for (int y = border; y < image.height() - border; ++y)
                if (at(x, y))
                    return x;
        return -1;
    }
};

int differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

class TestOnScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachByteIsAMarkThatTakesRoom_data();
    void eachByteIsAMarkThatTakesRoom();
    void anAccentStandsOnItsLetter_data();
    void anAccentStandsOnItsLetter();
    void ackAndNakDifferAtAGlance_data();
    void ackAndNakDifferAtAGlance();
    void markLettersAreTallAndCentred_data();
    void markLettersAreTallAndCentred();
    void differentCharactersDrawDifferently_data();
    void differentCharactersDrawDifferently();
    void rightToLeftLettersKeepByteOrder_data();
    void rightToLeftLettersKeepByteOrder();
    void otherFontsStayInTheLine_data();
    void otherFontsStayInTheLine();
    void captionsShowWhole_data();
    void captionsShowWhole();

private:
    void displays();
    Shown display();
    // `bytes` on the display, as the server then shows it.
    Ink shown(const Shown& d, const std::string& bytes);

    ReadWindow m_read;
    WriteWindow m_write;
    qreal m_scale = 1;
};

void TestOnScreen::initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == "xcb", "run on an X server");
    m_write.show();
    m_read.show();
    m_read.move(0, 0);
    m_write.move(0, m_read.frameGeometry().height() + 10);
    QVERIFY(QTest::qWaitForWindowExposed(&m_read, int(scaledMs(5000))));
    QVERIFY(QTest::qWaitForWindowExposed(&m_write, int(scaledMs(5000))));
    m_scale = m_read.devicePixelRatio();
    // The suite runs on each set of fonts that its fontconfig file lists.
    const QByteArray fonts = qgetenv("PLCLINK_TEST_FONTS");
    const bool desktop = QFontDatabase::families().contains("Noto Sans Mono");
    if (fonts == "desktop")
        QVERIFY2(desktop, "the desktop's fonts are missing: run scripts/install-deps");
    else if (fonts == "minimal")
        QVERIFY2(!desktop, "more fonts than the minimal set");
    qInfo("scale factor %.1f, %s fonts", m_scale, fonts.isEmpty() ? "the system's" : fonts.data());
    for (QWidget* d :
         {static_cast<QWidget*>(m_read.receiveDisplay), static_cast<QWidget*>(m_write.sentDisplay),
          static_cast<QWidget*>(m_write.receiveDisplay)}) {
        ShownText line;
        line.layout(decoded(ACK + "1"), d->font());
        qInfo("%s: lines of %.1f px", qPrintable(d->objectName()), line.lineHeight());
    }
}

// Each test runs on the three displays.
void TestOnScreen::displays() {
    QTest::addColumn<int>("display");
    QTest::newRow("TextRcvData") << 0;
    QTest::newRow("Label1") << 1;
    QTest::newRow("Label2") << 2;
}

Shown TestOnScreen::display() {
    QFETCH(int, display);
    switch (display) {
    case 0:
        return {m_read.receiveDisplay, [this](const std::string& bytes) {
                    m_read.receiveDisplay->setText(decoded(bytes));
                    m_read.receiveDisplay->setCursorPosition(0);
                }};
    case 1:
        return {m_write.sentDisplay,
                [this](const std::string& bytes) { m_write.sentDisplay->setText(bytes); }};
    default:
        return {m_write.receiveDisplay,
                [this](const std::string& bytes) { m_write.receiveDisplay->setText(bytes); }};
    }
}

Ink TestOnScreen::shown(const Shown& d, const std::string& bytes) {
    d.show(bytes);
    // Painted and flushed to the server now, before the grab's request reaches it.
    d.widget->repaint();
    // The read display's frame and margin take three pixels, the labels' single line one.
    const int frame = d.widget == m_read.receiveDisplay ? 3 : 1;
    return {onScreen(d.widget), int(std::ceil(frame * m_scale))};
}

void TestOnScreen::eachByteIsAMarkThatTakesRoom_data() {
    QTest::addColumn<int>("display");
    QTest::addColumn<std::string>("bytes");
    const std::vector<std::pair<const char*, std::string>> bytes{
        {"ACK", ACK},
        {"NUL", std::string(1, '\0')},
        {"DEL", "\177"},
        {"invalid byte 80", "\200"},
        {"invalid byte FE", "\376"},
        {"cut UTF-8 sequence", "\303"},
        {"C1 control U+0085", "\302\205"},
        {"right-to-left override", "\342\200\256"},
        {"left-to-right mark", "\342\200\216"},
        {"zero width space", "\342\200\213"},
        {"byte order mark", "\357\273\277"},
        {"grapheme joiner U+034F", "\315\217"},
        {"variation selector U+FE0F", "\357\270\217"},
        {"Hangul filler U+115F", "\341\205\237"},
        {"language tag U+E0001", "\363\240\200\201"},
        {"accent without a base", "\314\201"},
    };
    for (const char* name : {"TextRcvData", "Label1", "Label2"})
        for (const auto& [what, b] : bytes)
            QTest::addRow("%s: %s", name, what) << int(QString(name) == "TextRcvData" ? 0
                                                       : QString(name) == "Label1"    ? 1
                                                                                      : 2)
                                                << b;
}

void TestOnScreen::eachByteIsAMarkThatTakesRoom() {
    QFETCH(std::string, bytes);
    const Shown d = display();
    const Ink alone = shown(d, "]");
    const Ink cell = shown(d, "0]");
    const Ink marked = shown(d, bytes + "]");
    const int cellWidth = cell.right() - alone.right();
    QVERIFY(cellWidth > 0);
    // A mark is wider than two of the text's characters, and mostly ink: a box with its letters.
    QVERIFY2(marked.right() - alone.right() > 2 * cellWidth,
             qPrintable(QString("the bracket moved %1 px").arg(marked.right() - alone.right())));
    QVERIFY2(marked.count() - alone.count() > 60 * m_scale * m_scale,
             qPrintable(QString("%1 px of ink").arg(marked.count() - alone.count())));
}

void TestOnScreen::anAccentStandsOnItsLetter_data() {
    displays();
}

void TestOnScreen::anAccentStandsOnItsLetter() {
    const Shown d = display();
    const Ink letter = shown(d, "e]");
    const Ink letters = shown(d, "ee]");
    const Ink accented = shown(d, "e\314\201]");
    const int cellWidth = letters.right() - letter.right();
    QVERIFY2(accented.right() - letter.right() < cellWidth / 2,
             qPrintable(QString("the accent took %1 px").arg(accented.right() - letter.right())));
}

void TestOnScreen::ackAndNakDifferAtAGlance_data() {
    displays();
}

void TestOnScreen::ackAndNakDifferAtAGlance() {
    const Shown d = display();
    const Ink ack = shown(d, ACK);
    const Ink nak = shown(d, NAK);
    // Two whole letters of 5 x 7 pixels differ: many pixels, not a few.
    const int differ = differing(ack.image, nak.image);
    QVERIFY2(differ >= 16 * m_scale * m_scale, qPrintable(QString("%1 px differ").arg(differ)));
}

void TestOnScreen::markLettersAreTallAndCentred_data() {
    displays();
}

void TestOnScreen::markLettersAreTallAndCentred() {
    const Shown d = display();
    const Ink ack = shown(d, ACK);
    // The box: the inked rectangle; the letters: the holes in it.
    const int left = ack.left(), right = ack.right();
    int top = ack.image.height(), bottom = -1;
    for (int y = ack.border; y < ack.image.height() - ack.border; ++y)
        for (int x = left; x <= right; ++x)
            if (ack.at(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    QVERIFY(bottom > top);
    int holesTop = bottom, holesBottom = top;
    const int inset = int(std::ceil(m_scale));
    for (int y = top + inset; y <= bottom - inset; ++y)
        for (int x = left + inset; x <= right - inset; ++x)
            if (!ack.at(x, y)) {
                holesTop = std::min(holesTop, y);
                holesBottom = std::max(holesBottom, y);
            }
    const int letterHeight = holesBottom - holesTop + 1;
    // At a scale of 1.5 a letter's edge falls inside a pixel.
    QVERIFY2(letterHeight >= int(7 * m_scale),
             qPrintable(QString("letters %1 px").arg(letterHeight)));
    // Centred: as much box above the letters as below, to a pixel.
    QVERIFY2(
        std::abs((holesTop - top) - (bottom - holesBottom)) <= m_scale,
        qPrintable(QString("%1 above, %2 below").arg(holesTop - top).arg(bottom - holesBottom)));
    // The box fits the line.
    const int lineHeight = int(QFontMetricsF(d.widget->font()).height() * m_scale);
    QVERIFY2(bottom - top + 1 <= lineHeight,
             qPrintable(QString("box %1 px, line %2 px").arg(bottom - top + 1).arg(lineHeight)));
}

void TestOnScreen::differentCharactersDrawDifferently_data() {
    QTest::addColumn<int>("display");
    QTest::addColumn<std::string>("one");
    QTest::addColumn<std::string>("other");
    // A control or an odd byte, and a character that a real answer may hold.
    const std::vector<std::tuple<const char*, std::string, std::string>> pairs{
        {"ETX and U+2403", ETX, "\342\220\203"},
        {"byte 80 and U+E080", "\200", "\356\202\200"},
        {"zero width space and U+E10C", "\342\200\213", "\356\204\214"},
        {"right-to-left override and U+E107", "\342\200\256", "\356\204\207"},
        {"C1 control U+0085 and byte 85", "\302\205", "\205"},
    };
    const char* names[] = {"TextRcvData", "Label1", "Label2"};
    for (int display = 0; display < 3; ++display)
        for (const auto& [what, one, other] : pairs)
            QTest::addRow("%s: %s", names[display], what) << display << one << other;
}

void TestOnScreen::differentCharactersDrawDifferently() {
    QFETCH(std::string, one);
    QFETCH(std::string, other);
    const Shown d = display();
    const Ink a = shown(d, one + "]");
    const Ink b = shown(d, other + "]");
    const int differ = differing(a.image, b.image);
    QVERIFY2(differ >= 16 * m_scale * m_scale, qPrintable(QString("%1 px differ").arg(differ)));
}

void TestOnScreen::rightToLeftLettersKeepByteOrder_data() {
    displays();
}

void TestOnScreen::rightToLeftLettersKeepByteOrder() {
    const Shown d = display();
    // Each text is the one before with more at its end: what was drawn stays where it was and the
    // rest comes to its right, whatever the script.
    const std::vector<std::string> growing{
        ACK,
        ACK + " 1 \327\220",                                        // alef
        ACK + " 1 \327\220 \327\221",                               // bet
        ACK + " 1 \327\220 \327\221 2 \327\222 3",                  // gimel
        ACK + " 1 \327\220 \327\221 2 \327\222 3 \330\263\331\204", // Arabic letters
        ACK + " 1 \327\220 \327\221 2 \327\222 3 \330\263\331\204" + "9" + ETX,
    };
    Ink before = shown(d, growing[0]);
    for (std::size_t i = 1; i < growing.size(); ++i) {
        const Ink after = shown(d, growing[i]);
        const int kept = before.right();
        for (int y = 0; y < after.image.height(); ++y)
            for (int x = 0; x <= kept; ++x)
                if (after.image.pixel(x, y) != before.image.pixel(x, y))
                    QFAIL(qPrintable(
                        QString("text %1 moved what stood at x %2, y %3").arg(i).arg(x).arg(y)));
        QVERIFY2(after.right() > kept,
                 qPrintable(QString("text %1 drew nothing new at the right").arg(i)));
        before = after;
    }
}

void TestOnScreen::otherFontsStayInTheLine_data() {
    QTest::addColumn<int>("display");
    QTest::addColumn<std::string>("other");
    // Characters that the display's font lacks, from fonts whose lines are taller.
    const std::vector<std::pair<const char*, std::string>> others{
        {"Hebrew", "\327\220\327\221"},
        {"Arabic", "\330\263\331\204\330\247\331\205"},
        {"Chinese", "\346\274\242\345\255\227"},
        {"Japanese kana", "\343\201\213\343\202\253"},
        {"Devanagari", "\340\244\271\340\244\277"},
        {"emoji", "\360\237\230\200"},
        {"symbols", "\342\230\203\342\210\253\342\204\242"},
        {"control picture", "\342\220\203"},
    };
    const char* names[] = {"TextRcvData", "Label1", "Label2"};
    for (int display = 0; display < 3; ++display)
        for (const auto& [what, other] : others)
            QTest::addRow("%s: %s", names[display], what) << display << other;
}

void TestOnScreen::otherFontsStayInTheLine() {
    QFETCH(std::string, other);
    const Shown d = display();
    const Ink before = shown(d, ACK + "A");
    const Ink after = shown(d, ACK + "Ag" + other + "Ag");
    // What stood there stays where it was (a joining letter may reach into the g before it).
    const int kept = before.right();
    for (int y = 0; y < after.image.height(); ++y)
        for (int x = 0; x <= kept; ++x)
            if (after.image.pixel(x, y) != before.image.pixel(x, y))
                QFAIL(qPrintable(QString("moved what stood at x %1, y %2").arg(x).arg(y)));
    QVERIFY2(after.right() > kept, "drew nothing new");
    // Everything is drawn inside the first line: between the top of the text and a line below it.
    int top = after.image.height(), bottom = -1;
    for (int y = after.border; y < after.image.height() - after.border; ++y)
        for (int x = after.border; x < after.image.width() - after.border; ++x)
            if (after.at(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const int first = d.widget == m_read.receiveDisplay ? after.border : int(m_scale);
    const int lineHeight = int(std::ceil(QFontMetricsF(d.widget->font()).height() * m_scale));
    QVERIFY2(top >= first && bottom < first + lineHeight,
             qPrintable(QString("ink from y %1 to %2, the line from %3 to %4")
                            .arg(top)
                            .arg(bottom)
                            .arg(first)
                            .arg(first + lineHeight - 1)));
}

void TestOnScreen::captionsShowWhole_data() {
    QTest::addColumn<QString>("frame");
    QTest::newRow("송신 Form") << "Frame2";
    QTest::newRow("Write Data") << "Frame4";
    QTest::newRow("수신 Form") << "Frame3";
}

void TestOnScreen::captionsShowWhole() {
    QFETCH(QString, frame);
    auto* box = m_write.findChild<QGroupBox*>(frame);
    QVERIFY(box);
    const QColor colour = box->palette().color(QPalette::WindowText);
    const auto captionColoured = [&](QRgb p) {
        return std::abs(qRed(p) - colour.red()) < 90 && std::abs(qGreen(p) - colour.green()) < 90 &&
               std::abs(qBlue(p) - colour.blue()) < 90;
    };
    const auto rows = [&](const QImage& image) {
        int first = image.height(), last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (captionColoured(image.pixel(x, y))) {
                    first = std::min(first, y);
                    last = std::max(last, y);
                }
        return last - first + 1;
    };
    // The caption alone, drawn in its font and colour on the window's background.
    QImage whole(QSize(box->width(), 40) * m_scale, QImage::Format_RGB32);
    whole.setDevicePixelRatio(m_scale);
    whole.fill(box->palette().color(QPalette::Window));
    {
        QPainter painter(&whole);
        painter.setFont(box->font());
        painter.setPen(colour);
        painter.drawText(QPointF(4, 25), box->title());
    }
    // What the screen shows of it: from the top of the window's client area to the first control.
    m_write.update();
    QTest::qWait(60);
    const QRect room(box->mapTo(&m_write, QPoint(0, 0)),
                     QSize(box->width(), box->childrenRect().top()));
    const QRect visible = room.intersected(m_write.rect());
    const QImage screen = m_write.screen()
                              ->grabWindow(m_write.winId(), visible.x(), visible.y(),
                                           visible.width(), visible.height())
                              .toImage();
    QVERIFY2(
        rows(screen) >= rows(whole),
        qPrintable(
            QString("%1 of %2 px rows of the caption show").arg(rows(screen)).arg(rows(whole))));
}

QTEST_MAIN(TestOnScreen)
#include "test_on_screen.moc"
