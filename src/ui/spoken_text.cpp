/*
 * Finds the character, word or sentence that a screen reader asks for around an offset, and
 * converts offsets between a display's characters and their spoken text. Both public forms of
 * unit() lead to the private one. The marks pointer it is given decides whether characters come
 * from the display's Characters or are worked out from the text itself. Words and sentences are
 * found in the text alike for both.
 */
#include "spoken_text.h"

#include <algorithm>

namespace {

bool isSentenceEnd(QChar c) {
    return c == '.' || c == '!' || c == '?';
}

// The character of a text without marks at `offset`: a code point with the combining characters
// on it.
std::pair<int, int> plainCharacterAt(QStringView text, int offset) {
    // The offset must be below the size, since the code unit there is read; unitAt() answers the
    // end of the text itself.
    const int size = int(text.size());
    // Steps back from the second half of a surrogate pair, so that a pair at 3 and 4 gives 3 for
    // both. A half that stands alone stays where it is.
    const auto startOfCodePoint = [&](int i) {
        return i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate() ? i - 1 : i;
    };
    int start = startOfCodePoint(offset);
    // Goes back to the character that carries the marks: in an "e" with one combining accent after
    // it, offset 1 gives 0 to 2. A text that opens with a combining character stops at 0.
    while (start > 0 && plclink::isCombining(plclink::codePointAt(text, start).value))
        start = startOfCodePoint(start - 1);
    int end = start + plclink::codePointAt(text, start).length;
    while (end < size && plclink::isCombining(plclink::codePointAt(text, end).value))
        end += plclink::codePointAt(text, end).length;
    return {start, end};
}

} // namespace

SpokenText::SpokenText(const plclink::Characters& shown)
    : m_shown(shown)
    , m_text(shown.spoken()) {}

int SpokenText::fromShown(int index) const {
    return m_shown.toSpoken(index);
}

int SpokenText::toShown(int offset, bool after) const {
    return m_shown.toShown(offset, after);
}

QString SpokenText::unit(int offset, QAccessible::TextBoundaryType boundary, Side side, int* start,
                         int* end) const {
    return unit(m_text, this, offset, boundary, side, start, end);
}

QString SpokenText::unit(QStringView text, int offset, QAccessible::TextBoundaryType boundary,
                         Side side, int* start, int* end) {
    return unit(text, nullptr, offset, boundary, side, start, end);
}

QString SpokenText::unit(QStringView text, const SpokenText* marks, int offset,
                         QAccessible::TextBoundaryType boundary, Side side, int* start, int* end) {
    const int size = int(text.size());
    *start = *end = -1;
    // An offset equal to the size is let through: it is the caret's place after the last
    // character.
    if (offset < 0 || offset > size)
        return {};
    if (marks && boundary == QAccessible::CharBoundary) {
        const plclink::Characters& shown = marks->m_shown;
        // Going through the shown character makes every offset inside a mark's name give the whole
        // name, and the neighbours are then whole shown characters too.
        const plclink::Characters::Character at = shown.at(marks->toShown(offset));
        std::pair<int, int> found = shown.spokenUnit(at.start);
        if (side == Side::before)
            found = at.start == 0 ? std::pair{0, 0} : shown.spokenUnit(shown.previous(at.start));
        else if (side == Side::after)
            found = at.end >= shown.size() ? std::pair{size, size} : shown.spokenUnit(at.end);
        *start = found.first;
        *end = found.second;
        return text.mid(found.first, found.second - found.first).toString();
    }
    // Where a word or a sentence starts, for a position inside the text.
    const auto startsUnit = [&](int p) {
        // Reads the character before p as well, so p must lie from 1 to size - 1; both loops in
        // unitAt() keep to that.
        if (text[p].isSpace() || !text[p - 1].isSpace())
            return false;
        if (boundary == QAccessible::WordBoundary)
            return true;
        // Looks past all the spaces: in "Go.  On" the O at 5 leads back to the full stop at 2, so
        // a sentence starts at 5.
        int before = p - 1;
        while (before > 0 && text[before].isSpace())
            --before;
        return isSentenceEnd(text[before]);
    };
    const auto unitAt = [&](int at) -> std::pair<int, int> {
        switch (boundary) {
        case QAccessible::CharBoundary:
            if (at == size)
                return {size, size};
            return plainCharacterAt(text, at);
        case QAccessible::WordBoundary:
        case QAccessible::SentenceBoundary: {
            // Has to come first: with nothing in the text, the clamp below would give -1.
            if (size == 0)
                return {0, 0};
            // At the end: the last one.
            at = std::min(at, size - 1);
            // In "ab cd" offset 1 gives 0 to 3, the space included, and offset 5 is clamped to 4
            // and gives 3 to 5.
            int from = at;
            while (from > 0 && !startsUnit(from))
                --from;
            int to = at + 1;
            while (to < size && !startsUnit(to))
                ++to;
            return {from, to};
        }
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
        case QAccessible::NoBoundary:
            break;
        }
        return {0, size};
    };
    std::pair<int, int> found = unitAt(offset);
    // The position just before a unit belongs to the previous one, and a unit's end is where the
    // next starts. At either edge of the text the answer is an empty range there, not -1.
    if (side == Side::before)
        found = found.first == 0 ? std::pair{0, 0} : unitAt(found.first - 1);
    else if (side == Side::after)
        found = found.second >= size ? std::pair{size, size} : unitAt(found.second);
    *start = found.first;
    *end = found.second;
    return text.mid(found.first, found.second - found.first).toString();
}
