#pragma once

#include "characters.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <utility>

class QPainter;

// A piece of a display's text laid out as the operator sees it: left to right in the order the
// characters came, whatever their script, and every character without a glyph of its own drawn as
// a mark, its short name cut out of a small box in the text's colour. The program draws the marks
// itself, as outlines, so that no font and no layout option can make one vanish; the layout only
// keeps room for each. The lines are the text's font's own, in height and baseline, whatever other
// fonts the characters come from: a glyph of another font is drawn inside its line, smaller if it
// is taller than the line, so that nothing drawn before it moves.
class ShownText {
public:
    // Characters [start, end) of the text, drawn in the highlight's colours.
    struct Selection {
        int start = 0;
        int end = 0;
        QColor background;
        QColor text;
    };

    // Lays out characters [from, to) of `characters`, which start and end at characters, in
    // `font`, in lines `width` pixels wide broken at any character until a line starts at `height`
    // or below; a width of 0 lays it out as one line, however long. Positions are counted from
    // `from`.
    void layout(const plclink::Characters& characters, int from, int to, const QFont& font,
                qreal width = 0, qreal height = 0);
    // Lays out the whole of `text`, its characters made for it alone.
    void layout(const QString& text, const QFont& font, qreal width = 0, qreal height = 0) {
        const plclink::Characters characters(text);
        layout(characters, 0, characters.size(), font, width, height);
    }

    const QString& text() const { return m_text; }
    // The lines reach `height`: what follows the laid-out lines cannot be seen.
    bool filled() const { return m_filled; }
    // The characters on the lines that can be seen: those before this position.
    int shownSize() const;
    // The line that holds character `index`, [first, second), if it can be seen; else {-1, -1}.
    std::pair<int, int> lineAt(int index) const;
    // The room of character `index` on its line, if it can be seen; else an empty rectangle.
    QRectF characterRect(int index) const;
    qreal lineHeight() const;
    // On the first line: the x of the caret before character `index`, and the reverse.
    qreal cursorToX(int index) const;
    // The caret position nearest to `x`.
    int xToCursor(qreal x) const;
    // The character whose room holds `x`, or -1.
    int characterAt(qreal x) const;
    qreal width() const;
    // The caret position after or before `index`, by a character as the layout has it; never
    // between the halves of a surrogate pair.
    int nextCursor(int index) const;
    int previousCursor(int index) const;

    void draw(QPainter& painter, const QPointF& origin, const QColor& colour) const;
    void draw(QPainter& painter, const QPointF& origin, const QColor& colour,
              const Selection& selection) const;

private:
    struct Mark {
        int index;
        int length; // in UTF-16 code units
        QString name;
    };

    // The lines that can be seen: all but one that starts at the height.
    int shownLines() const { return m_layout.lineCount() - (m_filled ? 1 : 0); }
    // The line that holds character `index`, if it can be seen.
    QTextLine shownLineAt(int index) const;
    // Whether the caret before `index` would stand between the halves of a surrogate pair.
    bool splitsPair(int index) const;
    // Whether the caret may stand before `index`: at the start of a character as drawn.
    bool isCursor(int index) const;
    // The last caret position whose x is `x` or less; 0 if there is none.
    int lastCursorAtOrBefore(qreal x) const;
    // Draws the characters [from, to) of `line`, which hold no mark.
    void drawPlain(QPainter& painter, const QPointF& origin, const QRectF& box,
                   const QTextLine& line, int from, int to) const;
    // Draws the cluster [from, to), a base and the combining characters on it.
    void drawOnBase(QPainter& painter, const QPointF& origin, const QRectF& box,
                    const QTextLine& line, int from, int to) const;
    // Draws `run` on the line in `box`, whose layout put the baseline `layoutAscent` below its
    // top, `shiftX` to the right of where the layout put it.
    void drawInLine(QPainter& painter, const QPointF& origin, const QRectF& box, qreal layoutAscent,
                    QGlyphRun run, qreal shiftX = 0) const;
    void drawMark(QPainter& painter, const QPointF& origin, const QTextLine& line, const Mark& mark,
                  const QColor& colour) const;

    QString m_text;
    // Lays out a direction override of its own, then the text with a stand-in for each mark.
    QTextLayout m_layout;
    QList<Mark> m_marks;
    qreal m_unit = 1;
    qreal m_markMiddle = 0; // above the baseline
    qreal m_ascent = 0;     // of the text's own font: where the baseline is on every line
    qreal m_lineHeight = 0;
    bool m_filled = false;
};
