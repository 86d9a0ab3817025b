#include "shown_text.h"

#include "characters.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>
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
        {'+', ".......#....#..#####..#....#......."}, {'x', "..........#...#.#.#...#...#.#.#...#"},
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

// A letter's pixels as an outline in units, its top left corner at (0, 0); empty for a character
// that has no letter. Made once for each of the few letters there are.
const QPainterPath& letterOutline(QChar letter) {
    static const QHash<QChar, QPainterPath> made = [] {
        QHash<QChar, QPainterPath> outlines;
        for (auto it = letters().cbegin(); it != letters().cend(); ++it) {
            QPainterPath path;
            for (int row = 0; row < letterHeight; ++row)
                for (int column = 0; column < letterWidth;) {
                    if (it.value()[row * letterWidth + column] != '#') {
                        ++column;
                        continue;
                    }
                    const int start = column;
                    while (column < letterWidth && it.value()[row * letterWidth + column] == '#')
                        ++column;
                    path.addRect(start, row, column - start, 1);
                }
            outlines.insert(it.key(), path);
        }
        return outlines;
    }();
    static const QPainterPath none;
    const auto found = made.constFind(letter);
    return found != made.cend() ? *found : none;
}

// The mark's outline in units, its top left corner at (0, 0): the box with its corners cut, and
// the letters as holes in it. Composed when drawn: the names that can occur are far too many to
// keep each one's outline.
QPainterPath outline(const QString& name) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    const int w = boxWidth(name);
    const int h = boxHeight;
    path.moveTo(1, 0);
    for (const QPointF& p : {QPointF(w - 1, 0), QPointF(w, 1), QPointF(w, h - 1), QPointF(w - 1, h),
                             QPointF(1, h), QPointF(0, h - 1), QPointF(0, 1)})
        path.lineTo(p);
    path.closeSubpath();
    for (int i = 0; i < name.size(); ++i)
        path.addPath(
            letterOutline(name[i]).translated(padding + i * (letterWidth + letterGap), padding));
    return path;
}

// The text's own stand-in for a mark, drawn in no colour: it takes a mark's room in the layout.
constexpr QChar standIn = '0';
constexpr QChar leftToRightOverride = QChar(0x202D);

} // namespace

void ShownText::layout(const plclink::Characters& characters, int from, int to, const QFont& font,
                       qreal width, qreal height) {
    m_text = characters.text().mid(from, to - from);
    m_marks.clear();
    m_unit = QFontInfo(font).pixelSize() / gridEm;
    const QFontMetricsF metrics(font);
    // The lines are the font's own, whatever other fonts the characters on them come from.
    m_ascent = metrics.ascent();
    m_lineHeight = metrics.height();
    // The letters' middle where the text's capitals have theirs.
    m_markMiddle = metrics.capHeight() / 2;
    const qreal standInAdvance = metrics.horizontalAdvance(standIn);

    // The override makes every character left to right, so that none moves: the text's own
    // direction controls are marks, and so never reach the layout.
    QString forLayout;
    forLayout.reserve(to - from + 1);
    forLayout += leftToRightOverride;
    // The override is the program's own and never drawn: no other font is looked up for it.
    QTextLayout::FormatRange ownFont;
    ownFont.start = 0;
    ownFont.length = 1;
    ownFont.format.setFontStyleStrategy(QFont::NoFontMerging);
    QList<QTextLayout::FormatRange> formats{ownFont};
    const auto keepRoom = [&](int at, qreal room) {
        QTextLayout::FormatRange range;
        range.start = at + 1;
        range.length = 1;
        range.format.setForeground(Qt::transparent);
        range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        range.format.setFontLetterSpacing(room - standInAdvance);
        formats.append(range);
    };
    // The marks' stand-ins, in the text's order.
    int i = from;
    for (const plclink::Characters::Character& mark : characters.marks(from, to)) {
        characters.text().appendTo(forLayout, i, mark.start - i);
        m_marks.append({mark.start - from, mark.end - mark.start, mark.drawn});
        forLayout += standIn;
        keepRoom(mark.start - from, advance(mark.drawn, m_unit));
        // A marked pair is forLayout out as two stand-ins, each a place of its own for the layout.
        if (mark.end - mark.start == 2) {
            forLayout += standIn;
            keepRoom(mark.start - from + 1, 0);
        }
        i = mark.end;
    }
    characters.text().appendTo(forLayout, i, to - i);

    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(width > 0 ? QTextOption::WrapAnywhere : QTextOption::NoWrap);
    m_layout.setText(forLayout);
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
            y += m_lineHeight;
        }
    }
    m_layout.endLayout();
}

// The layout's positions are the text's one on: the direction override stands before it.
QTextLine ShownText::shownLineAt(int index) const {
    if (index < 0 || index >= m_text.size())
        return {};
    const QTextLine line = m_layout.lineForTextPosition(index + 1);
    return line.isValid() && line.lineNumber() < shownLines() ? line : QTextLine();
}

int ShownText::shownSize() const {
    if (shownLines() <= 0)
        return 0;
    const QTextLine last = m_layout.lineAt(shownLines() - 1);
    return std::min(last.textStart() + last.textLength() - 1, int(m_text.size()));
}

std::pair<int, int> ShownText::lineAt(int index) const {
    const QTextLine line = shownLineAt(index);
    if (!line.isValid())
        return {-1, -1};
    return {std::max(line.textStart() - 1, 0),
            std::min(line.textStart() + line.textLength() - 1, int(m_text.size()))};
}

QRectF ShownText::characterRect(int index) const {
    const QTextLine line = shownLineAt(index);
    if (!line.isValid())
        return {};
    const qreal left = line.cursorToX(index + 1);
    const int next = nextCursor(index);
    const qreal right =
        next < lineAt(index).second ? line.cursorToX(next + 1) : line.x() + line.naturalTextWidth();
    return QRectF(left, line.y(), std::max(right - left, qreal(1)), m_lineHeight);
}

qreal ShownText::lineHeight() const {
    return m_lineHeight;
}

qreal ShownText::cursorToX(int index) const {
    return m_layout.lineCount() > 0 ? m_layout.lineAt(0).cursorToX(index + 1) : 0;
}

bool ShownText::splitsPair(int index) const {
    // A marked pair is forLayout out as two stand-ins, each a place of its own for the layout.
    return index > 0 && index < m_text.size() && m_text[index - 1].isHighSurrogate() &&
           m_text[index].isLowSurrogate();
}

bool ShownText::isCursor(int index) const {
    return index <= 0 || index >= m_text.size() ||
           (m_layout.isValidCursorPosition(index + 1) && !splitsPair(index));
}

int ShownText::lastCursorAtOrBefore(qreal x) const {
    // The characters stand left to right in the text's order: the carets' x grow with them.
    const auto cursorAt = [&](int index) {
        return isCursor(index) ? index : previousCursor(index);
    };
    int low = 0;
    int high = int(m_text.size());
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (cursorToX(cursorAt(middle)) <= x)
            low = middle;
        else
            high = middle - 1;
    }
    return cursorAt(low);
}

int ShownText::xToCursor(qreal x) const {
    if (m_layout.lineCount() == 0)
        return 0;
    const int before = lastCursorAtOrBefore(x);
    if (before >= m_text.size())
        return before;
    const int after = nextCursor(before);
    return x - cursorToX(before) <= cursorToX(after) - x ? before : after;
}

int ShownText::characterAt(qreal x) const {
    if (m_layout.lineCount() == 0 || x < 0)
        return -1;
    const int at = lastCursorAtOrBefore(x);
    if (at >= m_text.size() || x >= cursorToX(nextCursor(at)))
        return -1;
    return at;
}

qreal ShownText::width() const {
    return m_layout.lineCount() > 0 ? m_layout.lineAt(0).naturalTextWidth() : 0;
}

int ShownText::nextCursor(int index) const {
    const int next = std::min(m_layout.nextCursorPosition(index + 1) - 1, int(m_text.size()));
    return splitsPair(next) ? next + 1 : next;
}

int ShownText::previousCursor(int index) const {
    const int previous = std::max(m_layout.previousCursorPosition(index + 1) - 1, 0);
    return splitsPair(previous) ? previous - 1 : previous;
}

void ShownText::draw(QPainter& painter, const QPointF& origin, const QColor& colour) const {
    draw(painter, origin, colour, Selection{});
}

void ShownText::draw(QPainter& painter, const QPointF& origin, const QColor& colour,
                     const Selection& selection) const {
    const auto selected = [&](int index) {
        return index >= selection.start && index < selection.end;
    };
    for (int l = 0; l < m_layout.lineCount(); ++l) {
        const QTextLine line = m_layout.lineAt(l);
        const QRectF box(origin.x(), origin.y() + line.y(), line.width(), m_lineHeight);
        // Characters [from, to) of the text that lie on this line.
        const int from = std::max(line.textStart() - 1, 0);
        const int to = std::min(line.textStart() + line.textLength() - 1, int(m_text.size()));
        const int start = std::clamp(selection.start, from, to);
        const int end = std::clamp(selection.end, from, to);
        if (end > start)
            painter.fillRect(QRectF(box.left() + line.cursorToX(start + 1), box.top(),
                                    line.cursorToX(end + 1) - line.cursorToX(start + 1),
                                    box.height()),
                             selection.background);
        // The characters between the marks, in pieces of one colour.
        int piece = from;
        auto mark = std::lower_bound(m_marks.cbegin(), m_marks.cend(), from,
                                     [](const Mark& m, int index) { return m.index < index; });
        // A line may start inside a mark that began on the line before: at its second stand-in.
        if (mark != m_marks.cbegin() && std::prev(mark)->index + std::prev(mark)->length > from)
            piece = std::prev(mark)->index + std::prev(mark)->length;
        while (piece < to) {
            const int next = mark != m_marks.cend() && mark->index < to ? mark->index : to;
            for (int i = piece; i < next;) {
                const bool highlit = selected(i);
                int j = i + 1;
                while (j < next && selected(j) == highlit)
                    ++j;
                painter.setPen(highlit ? selection.text : colour);
                drawPlain(painter, origin, box, line, i, j);
                i = j;
            }
            if (next < to) {
                drawMark(painter, origin, line, *mark,
                         selected(mark->index) ? selection.text : colour);
                piece = next + mark->length;
                ++mark;
            } else {
                piece = to;
            }
        }
    }
}

void ShownText::drawPlain(QPainter& painter, const QPointF& origin, const QRectF& box,
                          const QTextLine& line, int from, int to) const {
    const auto drawRuns = [&](int a, int b) {
        if (a < b)
            for (const QGlyphRun& run : line.glyphRuns(a + 1, b - a))
                drawInLine(painter, origin, box, line.ascent(), run);
    };
    int piece = from;
    int previous = from; // where the code point before `i` starts
    for (int i = from; i < to;) {
        const plclink::CodePoint c = plclink::codePointAt(m_text, i);
        if (i == from || !plclink::isCombining(c.value)) {
            previous = i;
            i += c.length;
            continue;
        }
        int end = i;
        while (end < to && plclink::isCombining(plclink::codePointAt(m_text, end).value))
            end += plclink::codePointAt(m_text, end).length;
        drawRuns(piece, previous);
        drawOnBase(painter, origin, box, line, previous, end);
        piece = i = previous = end;
    }
    drawRuns(piece, to);
}

void ShownText::drawOnBase(QPainter& painter, const QPointF& origin, const QRectF& box,
                           const QTextLine& line, int from, int to) const {
    // A combining character whose glyph comes from another font than its base's is placed by the
    // rules of neither, after the base as if it were a character of its own: over the next
    // character. Each glyph of another run is set over the base's middle where its ink does not
    // stand over the base.
    const QList<QGlyphRun> runs = line.glyphRuns(from + 1, to - from);
    const auto ink = [](const QGlyphRun& run) {
        QRectF found;
        const QList<QPointF> positions = run.positions();
        const QList<quint32> glyphs = run.glyphIndexes();
        for (qsizetype g = 0; g < glyphs.size(); ++g)
            found |= run.rawFont().boundingRect(glyphs[g]).translated(positions[g]);
        return found;
    };
    const QRectF base = runs.isEmpty() ? QRectF() : ink(runs.first());
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const QRectF on = r == 0 ? base : ink(runs[r]);
        const bool astray = r > 0 && base.isValid() && on.isValid() &&
                            (on.center().x() < base.left() || on.center().x() > base.right());
        drawInLine(painter, origin, box, line.ascent(), runs[r],
                   astray ? base.center().x() - on.center().x() : 0);
    }
}

void ShownText::drawInLine(QPainter& painter, const QPointF& origin, const QRectF& box,
                           qreal layoutAscent, QGlyphRun run, qreal shiftX) const {
    // The layout puts the baseline where the tallest font on the line has it: it goes where the
    // text's own font has it.
    const qreal shift = m_ascent - layoutAscent;
    QList<QPointF> positions = run.positions();
    const QList<quint32> glyphs = run.glyphIndexes();
    QRawFont font = run.rawFont();
    QRectF ink;
    for (int i = 0; i < glyphs.size(); ++i) {
        positions[i] += origin + QPointF(shiftX, shift);
        ink |= font.boundingRect(glyphs[i]).translated(positions[i]);
    }
    // A glyph of a taller font that reaches out of the line is moved into it, and made smaller if
    // it is taller than the line.
    const bool taller = font.ascent() + font.descent() > m_lineHeight + 0.5;
    if (taller && ink.isValid() && (ink.top() < box.top() || ink.bottom() > box.bottom())) {
        const qreal scale = std::min(1.0, box.height() / ink.height());
        const qreal baseline = box.top() + m_ascent;
        const qreal above = (baseline - ink.top()) * scale;
        const qreal below = (ink.bottom() - baseline) * scale;
        const qreal moved = std::clamp(baseline, box.top() + above, box.bottom() - below);
        font.setPixelSize(font.pixelSize() * scale);
        for (QPointF& p : positions)
            p = QPointF(p.x(), moved);
        run.setRawFont(font);
    }
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

void ShownText::drawMark(QPainter& painter, const QPointF& origin, const QTextLine& line,
                         const Mark& mark, const QColor& colour) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Whole pixels, so that the letters are sharp at every whole scale factor.
    const qreal left = std::round(origin.x() + line.cursorToX(mark.index + 1) + margin * m_unit);
    const qreal top =
        std::round(origin.y() + line.y() + m_ascent - m_markMiddle - boxHeight * m_unit / 2);
    QTransform place;
    place.translate(left, top);
    place.scale(m_unit, m_unit);
    painter.setBrush(colour);
    painter.drawPath(place.map(outline(mark.name)));
    painter.restore();
}
