/*
 * Gives the windows their common appearance: twips turned into pixels, the fixed-pitch font,
 * palette colours, centring, and raw bytes turned into drawable text. The size helpers all go
 * through twips(), and visible() relies on utf8Length() to tell real characters from stray bytes.
 */
#include "look.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace plclink::look {

// There are 1440 twips to an inch, so at 96 dpi 15 twips make a pixel and 560 give 37.33, rounded
// to 37. Needs a running QGuiApplication, as it asks the primary screen.
int twips(int t) {
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    return qRound(t * dpi / 1440.0);
}

QRect twipsRect(int left, int top, int width, int height) {
    return {twips(left), twips(top), twips(width), twips(height)};
}

QSize twipsSize(int width, int height) {
    return {twips(width), twips(height)};
}

QFont dotum(qreal points, int weight) {
    // Faces that stand in for "돋움체" where it is missing, Korean fixed-pitch ones first; FreeMono
    // draws the control pictures that the Korean faces lack.
    static const QStringList standIns = [] {
        const QStringList faces{"DotumChe",         "NanumGothicCoding", "Noto Sans Mono CJK KR",
                                "Noto Sans CJK KR", "UnDotum",           "FreeMono"};
        QFont::insertSubstitutions("돋움체", faces);
        return faces;
    }();
    QFont font;
    font.setFamilies(QStringList{"돋움체"} + standIns);
    font.setPointSizeF(points);
    font.setWeight(weight >= bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// Labels paint with the Window roles and text boxes with the Base and Text ones, so both pairs are
// set. Without the auto-fill a plain child widget would leave its background unpainted.
void setColours(QWidget* w, const QColor& text, const QColor& background) {
    QPalette p = w->palette();
    for (auto role : {QPalette::Window, QPalette::Base})
        p.setColor(role, background);
    for (auto role : {QPalette::WindowText, QPalette::Text})
        p.setColor(role, text);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void setTextColour(QWidget* w, const QColor& text) {
    QPalette p = w->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text})
        p.setColor(role, text);
    w->setPalette(p);
}

namespace {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 if there is none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 lie beyond U+10FFFF.
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // These leads narrow the second byte: E0 80 and F0 80 would be overlong, ED A0 a surrogate, F4
    // 90 past U+10FFFF.
    const unsigned char second = byte(i + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

} // namespace

// Control bytes become control pictures, 0x06 giving U+2406. A byte of 0x80 or more outside a
// well-formed sequence becomes the character of the same number, so a lone 0xC3 gives U+00C3, and
// decoding resumes at the very next byte.
QString visible(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (const std::size_t n = b >= 0x80 ? utf8Length(bytes, i) : 0; n > 0) {
            text += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(n));
            i += n;
            continue;
        }
        if (b < 0x20)
            text += QChar(0x2400 + b);
        else if (b == 0x7F)
            text += QChar(0x2421);
        else
            text += QChar(b);
        ++i;
    }
    return text;
}

void centre(QWidget* window) {
    const QRect area = window->parentWidget() ? window->parentWidget()->rect()
                                              : window->screen()->availableGeometry();
    // The frame includes the title bar, and move() places a window by its frame's corner, so both
    // sides use the frame.
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

} // namespace plclink::look
