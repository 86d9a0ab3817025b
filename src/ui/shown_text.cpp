#include "shown_text.h"

#include "look.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace {

// The letters of the marks, on a grid of 5 x 7 units, top row first. A unit is a pixel of the
// displays' 9.75 pt at 96 dpi, so the letters stand as tall as the small letters of the text
// around them; ACK and NAK differ in two whole letters.
const QHash<QChar, const char*>& letters() {
    static const QHash<QChar, const char*> table{
        {'A', ".###.#...##...#######...##...##...#"}, {'B', "####.#...##...#####.#...##...#####."},
        {'C', ".###.#...##....#....#....#...#.###."}, {'D', "####.#...##...##...##...##...#####."},
        {'E', "######....#....####.#....#....#####"}, {'F', "######....#....####.#....#....#...."},
        {'G', ".###.#...##....#.####...##...#.####"}, {'H', "#...##...##...#######...##...##...#"},
        {'I', ".###...#....#....#....#....#...###."}, {'J', "..###...#....#....#....#.#..#..##.."},
        {'K', "#...##..#.#.#..##...#.#..#..#.#...#"}, {'L', "#....#....#....#....#....#....#####"},
        {'M', "#...###.###.#.##.#.##...##...##...#"}, {'N', "#...##...###..##.#.##..###...##...#"},
        {'O', ".###.#...##...##...##...##...#.###."}, {'P', "####.#...##...#####.#....#....#...."},
        {'Q', ".###.#...##...##...##.#.##..#..##.#"}, {'R', "####.#...##...#####.#.#..#..#.#...#"},
        {'S', ".#####....#.....###.....#....#####."}, {'T', "#####..#....#....#....#....#....#.."},
        {'U', "#...##...##...##...##...##...#.###."}, {'V', "#...##...##...##...##...#.#.#...#.."},
        {'W', "#...##...##...##.#.##.#.##.#.#.#.#."}, {'X', "#...##...#.#.#...#...#.#.#...##...#"},
        {'Y', "#...##...#.#.#...#....#....#....#.."}, {'Z', "#####....#...#...#...#...#....#####"},
        {'0', ".###.#...##..###.#.###..##...#.###."}, {'1', "..#...##....#....#....#....#...###."},
        {'2', ".###.#...#....#...#...#...#...#####"}, {'3', "#####...#...#.....#.....##...#.###."},
        {'4', "...#...##..#.#.#..#.#####...#....#."}, {'5', "######....####.....#....##...#.###."},
        {'6', "..##..#...#....####.#...##...#.###."}, {'7', "#####....#...#...#...#....#....#..."},
        {'8', ".###.#...##...#.###.#...##...#.###."}, {'9', ".###.#...##...#.####....#...#..##.."},
        {'+', ".......#....#..#####..#....#......."},
    };
    return table;
}

constexpr int letterWidth = 5;
constexpr int letterHeight = 7;
constexpr int letterGap = 1;
constexpr int padding = 2;   // between the letters and the box's edge
constexpr int margin = 1;    // between the box and the characters beside it
constexpr qreal gridEm = 13; // the font's pixel size at which a unit is a pixel

int boxWidth(const QString& name) {
    return padding * 2 + letterWidth * int(name.size()) + letterGap * (int(name.size()) - 1);
}
constexpr int boxHeight = padding * 2 + letterHeight;

qreal advance(const QString& name, qreal unit) {
    return (boxWidth(name) + 2 * margin) * unit;
}

// The mark's outline in units, its top left corner at (0, 0): the box with its corners cut, and
// the letters as holes in it.
const QPainterPath& outline(const QString& name) {
    static QHash<QString, QPainterPath> made;
    if (const auto found = made.constFind(name); found != made.cend())
        return *found;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    const int w = boxWidth(name);
    const int h = boxHeight;
    path.moveTo(1, 0);
    for (const QPointF& p : {QPointF(w - 1, 0), QPointF(w, 1), QPointF(w, h - 1), QPointF(w - 1, h),
                             QPointF(1, h), QPointF(0, h - 1), QPointF(0, 1)})
        path.lineTo(p);
    path.closeSubpath();
    for (int i = 0; i < name.size(); ++i) {
        const char* pixels = letters().value(name[i], nullptr);
        if (!pixels)
            continue;
        const int left = padding + i * (letterWidth + letterGap);
        for (int row = 0; row < letterHeight; ++row)
            for (int column = 0; column < letterWidth;) {
                if (pixels[row * letterWidth + column] != '#') {
                    ++column;
                    continue;
                }
                const int start = column;
                while (column < letterWidth && pixels[row * letterWidth + column] == '#')
                    ++column;
                path.addRect(left + start, padding + row, column - start, 1);
            }
    }
    return *made.insert(name, path);
}

// A combining character drawn on its base: up to this many on one base, the rest as marks. A
// flood of accents on one letter would otherwise pile up without taking any room.
constexpr int stackLimit = 4;

// The text's own stand-in for a mark, drawn in no colour: it takes a mark's room in the layout.
constexpr QChar standIn = '0';
constexpr QChar leftToRightOverride = QChar(0x202D);

} // namespace

void ShownText::layout(const QString& text, const QFont& font, qreal width, qreal height) {
    m_text = text;
    m_marks.clear();
    m_unit = QFontInfo(font).pixelSize() / gridEm;
    const QFontMetricsF metrics(font);
    // The letters' middle where the text's capitals have theirs.
    m_markMiddle = metrics.capHeight() / 2;
    const qreal standInAdvance = metrics.horizontalAdvance(standIn);

    // The override makes every character left to right, so that none moves: the text's own
    // direction controls are marks, and so never reach the layout.
    QString laid;
    laid.reserve(text.size() + 1);
    laid += leftToRightOverride;
    QList<QTextLayout::FormatRange> formats;
    const auto keepRoom = [&](int at, qreal room) {
        QTextLayout::FormatRange range;
        range.start = at + 1;
        range.length = 1;
        range.format.setForeground(Qt::transparent);
        range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        range.format.setFontLetterSpacing(room - standInAdvance);
        formats.append(range);
    };
    bool base = false;
    int stacked = 0;
    for (int i = 0; i < text.size();) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const int length = pair ? 2 : 1;
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        QString name = plclink::look::markName(c);
        if (name.isEmpty() && plclink::look::isCombining(c)) {
            // Without a base of its own it would sit on whatever stands before it, or on nothing.
            if (!base || ++stacked > stackLimit)
                name = plclink::look::codePointName(c);
        } else {
            stacked = 0;
        }
        if (name.isEmpty()) {
            laid += QStringView(text).mid(i, length);
            base = true;
        } else {
            m_marks.append({i, length, name});
            laid += standIn;
            keepRoom(i, advance(name, m_unit));
            if (pair) {
                laid += standIn;
                keepRoom(i + 1, 0);
            }
            base = false;
        }
        i += length;
    }

    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(width > 0 ? QTextOption::WrapAnywhere : QTextOption::NoWrap);
    m_layout.setText(laid);
    m_layout.setFont(font);
    m_layout.setTextOption(option);
    m_layout.setFormats(formats);
    m_layout.beginLayout();
    m_filled = false;
    if (width <= 0) {
        m_layout.createLine();
    } else {
        qreal y = 0;
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            if (y >= height) {
                m_filled = true;
                break;
            }
            y += line.height();
        }
    }
    m_layout.endLayout();
}

int ShownText::laidOut() const {
    if (m_layout.lineCount() == 0)
        return 0;
    const QTextLine last = m_layout.lineAt(m_layout.lineCount() - 1);
    return std::max(0, last.textStart() + last.textLength() - 1);
}

qreal ShownText::lineHeight() const {
    return m_layout.lineCount() > 0 ? m_layout.lineAt(0).height()
                                    : QFontMetricsF(m_layout.font()).height();
}

qreal ShownText::cursorToX(int index) const {
    return m_layout.lineCount() > 0 ? m_layout.lineAt(0).cursorToX(index + 1) : 0;
}

int ShownText::xToCursor(qreal x) const {
    if (m_layout.lineCount() == 0)
        return 0;
    return std::clamp(m_layout.lineAt(0).xToCursor(x) - 1, 0, int(m_text.size()));
}

qreal ShownText::width() const {
    return m_layout.lineCount() > 0 ? m_layout.lineAt(0).naturalTextWidth() : 0;
}

int ShownText::nextCursor(int index, QTextLayout::CursorMode mode) const {
    return std::min(m_layout.nextCursorPosition(index + 1, mode) - 1, int(m_text.size()));
}

int ShownText::previousCursor(int index, QTextLayout::CursorMode mode) const {
    return std::max(m_layout.previousCursorPosition(index + 1, mode) - 1, 0);
}

void ShownText::draw(QPainter& painter, const QPointF& origin, const QColor& colour) const {
    draw(painter, origin, colour, Selection{});
}

void ShownText::draw(QPainter& painter, const QPointF& origin, const QColor& colour,
                     const Selection& selection) const {
    // The highlight in its colours, but never on a mark's stand-in.
    QList<QTextLayout::FormatRange> selections;
    const auto select = [&](int from, int to, const QColor& text) {
        if (to <= from)
            return;
        QTextLayout::FormatRange range;
        range.start = from + 1;
        range.length = to - from;
        range.format.setBackground(selection.background);
        range.format.setForeground(text);
        selections.append(range);
    };
    if (selection.end > selection.start) {
        int from = selection.start;
        for (const Mark& m : m_marks) {
            if (m.index < selection.start || m.index >= selection.end)
                continue;
            select(from, m.index, selection.text);
            select(m.index, m.index + m.length, Qt::transparent);
            from = m.index + m.length;
        }
        select(from, selection.end, selection.text);
    }
    painter.setPen(colour);
    m_layout.draw(&painter, origin, selections);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const Mark& m : m_marks) {
        const QTextLine line = m_layout.lineForTextPosition(m.index + 1);
        if (!line.isValid())
            continue;
        // Whole pixels, so that the letters are sharp at every whole scale factor.
        const qreal left = std::round(origin.x() + line.cursorToX(m.index + 1) + margin * m_unit);
        const qreal top = std::round(origin.y() + line.y() + line.ascent() - m_markMiddle -
                                     boxHeight * m_unit / 2);
        QTransform place;
        place.translate(left, top);
        place.scale(m_unit, m_unit);
        const bool selected = m.index >= selection.start && m.index < selection.end;
        painter.setBrush(selected ? selection.text : colour);
        painter.drawPath(place.map(outline(m.name)));
    }
    painter.restore();
}
