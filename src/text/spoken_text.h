#pragma once

#include "characters.h"

#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// A display's text as a screen reader reads it (Characters): every character that the display
// draws as a mark read as the mark's name (ACK, byte 80, RLO, U+0085), set off from what stands
// beside it by a space, and every other character as itself, in the order they came. Offsets of
// the one map to the characters of the other, so that the caret, the selection and a character's
// box reach the screen reader where the operator sees them, and what the screen reader sets
// reaches the display. Every query reads the text around its offset only: the spoken text is made
// whole only when it is asked for whole.
class SpokenText {
public:
    SpokenText() = default;
    explicit SpokenText(const plclink::Characters& shown);
    explicit SpokenText(const QString& shown)
        : SpokenText(plclink::Characters(shown)) {}

    // The whole spoken text, or [from, to) of it, clamped to it.
    const QString& text() const;
    QString text(int from, int to) const { return m_shown.spoken(from, to); }
    int size() const { return m_shown.spokenSize(); }
    const plclink::Characters& shown() const { return m_shown; }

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
    // spaces after it; a word or a sentence also starts where a character does at every 256th
    // offset, so that neither is longer than can be said (a flood's letters are one run); the
    // line, the paragraph and no boundary at all give the whole text. Each
    // answers by looking at the text from `offset` to the unit's ends only. An offset outside the
    // text gives nothing, with both ends -1.
    QString unit(int offset, QAccessible::TextBoundaryType boundary, Side side, int* start,
                 int* end) const;
    // The same for a text without marks, such as a text box's.
    static QString unit(QStringView text, int offset, QAccessible::TextBoundaryType boundary,
                        Side side, int* start, int* end);

private:
    plclink::Characters m_shown;
    mutable std::optional<QString> m_whole;
};

// What changed between two texts as a screen reader reads them: spoken [at, at + removed) of
// `was` became [at, at + inserted) of `now`, in whole characters on both sides. Found in the
// shown texts, which compare at memory's pace and only as far as the shorter goes, and then in the
// spoken text a few characters around the change, which is all that is made of it.
struct SpokenChange {
    int at = 0;
    int removed = 0;
    int inserted = 0;
    bool isEmpty() const { return removed == 0 && inserted == 0; }
};
SpokenChange spokenChange(const plclink::Characters& was, const plclink::Characters& now);
