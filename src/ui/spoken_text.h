#pragma once

#include "characters.h"

#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

// A display's text as a screen reader reads it (Characters): every character that the display
// draws as a mark read as the mark's name (ACK, byte 80, RLO, U+0085), set off from what stands
// beside it by a space, and every other character as itself, in the order they came. Offsets of
// the one map to the characters of the other, so that the caret, the selection and a character's
// box reach the screen reader where the operator sees them, and what the screen reader sets
// reaches the display.
class SpokenText {
public:
    SpokenText() = default;
    explicit SpokenText(const plclink::Characters& shown);
    explicit SpokenText(const QString& shown)
        : SpokenText(plclink::Characters(shown)) {}

    const QString& text() const { return m_text; }
    int size() const { return int(m_text.size()); }

    // Where the shown character at `index` starts in the spoken text; the end maps to the end.
    int fromShown(int index) const;
    // The shown position of the spoken character that holds `offset`, or with `after` of the one
    // that ends there or holds it: where a range that ends at `offset` ends.
    int toShown(int offset, bool after = false) const;

    // Which unit of a text a screen reader asks for, relative to an offset.
    enum class Side { before, at, after };
    // The unit of `boundary` at `offset`, or the one before or after it: its text and [*start,
    // *end). A character is a mark's name alone, or a cluster as it is drawn, never a separating
    // space: at one, the character after it; a word runs to the start of the next (what stands
    // between words goes with the word before); a sentence ends after ".", "!" or "?" and the
    // spaces after it; the line, the paragraph and no boundary at all give the whole text. Each
    // answers by looking at the text from `offset` to the unit's ends only. An offset outside the
    // text gives nothing, with both ends -1.
    QString unit(int offset, QAccessible::TextBoundaryType boundary, Side side, int* start,
                 int* end) const;
    // The same for a text without marks, such as a text box's.
    static QString unit(QStringView text, int offset, QAccessible::TextBoundaryType boundary,
                        Side side, int* start, int* end);

private:
    static QString unit(QStringView text, const SpokenText* marks, int offset,
                        QAccessible::TextBoundaryType boundary, Side side, int* start, int* end);

    plclink::Characters m_shown;
    QString m_text;
};
