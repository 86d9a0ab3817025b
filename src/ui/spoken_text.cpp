/*
 * Turns a displayed text into a wording for assistive technology, with the name of each marked
 * character written out, and converts positions between the two. The constructor builds the
 * wording once and records where each mark lies in both texts; every later lookup searches those
 * records. The unit functions cut a character, word, sentence or the whole out of a text, either
 * this wording or a plain text given by the caller, which is treated as having no marks.
 */
#include "spoken_text.h"

#include "look.h"

#include <algorithm>

namespace {

bool isSentenceEnd(QChar c) {
    return c == '.' || c == '!' || c == '?';
}

} // namespace

// Marks are appended in text order, so their shown and spoken positions both ascend, which the
// binary search in markBefore() needs.
SpokenText::SpokenText(QStringView shown) {
    const qsizetype size = shown.size();
    m_text.reserve(size);
    qsizetype plainFrom = 0; // the characters since the last mark, appended as they are
    bool afterMark = false;
    for (qsizetype i = 0; i < size;) {
        char32_t c = shown[i].unicode();
        int length = 1;
        if (shown[i].isHighSurrogate() && i + 1 < size && shown[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(shown[i], shown[i + 1]);
            length = 2;
        }
        const QString name = plclink::look::markName(c);
        if (name.isEmpty()) {
            afterMark = false;
            i += length;
            continue;
        }
        m_text += shown.mid(plainFrom, i - plainFrom);
        // The spoken start is taken before the separating space is added, so the spaces on both
        // sides belong to the mark. With a mark named ACK between A and B, the wording is "A ACK
        // B" and the mark covers 5 characters from offset 1.
        Mark mark{int(i), length, int(m_text.size()), 0};
        // A mark stands apart from its neighbours, as its box does on the screen: "ACK 00R ETX",
        // never "ACK00RETX", nor an odd byte's digits run into the answer's ("06 80", not "0680").
        if (i > 0 && !afterMark && !shown[i - 1].isSpace())
            m_text += ' ';
        m_text += name;
        // A space that is itself a mark (U+0085) sets nothing off.
        if (i + length < size && (!shown[i + length].isSpace() ||
                                  !plclink::look::markName(shown[i + length].unicode()).isEmpty()))
            m_text += ' ';
        mark.spokenLength = int(m_text.size()) - mark.spoken;
        m_marks.append(mark);
        afterMark = true;
        i += length;
        plainFrom = i;
    }
    m_text += shown.mid(plainFrom);
}

// Finds the last mark that starts at or before the offset. Null means that no name has been
// inserted up to there, so both texts still have the same positions.
const SpokenText::Mark* SpokenText::markBefore(int offset, bool spoken) const {
    const auto after = std::upper_bound(m_marks.cbegin(), m_marks.cend(), offset,
                                        [spoken](int offset, const Mark& mark) {
                                            return offset < (spoken ? mark.spoken : mark.shown);
                                        });
    return after == m_marks.cbegin() ? nullptr : &*std::prev(after);
}

int SpokenText::fromShown(int index) const {
    const Mark* mark = markBefore(index, false);
    if (!mark)
        return index;
    if (index < mark->shown + mark->shownLength)
        return mark->spoken;
    // Past the mark, the distance from its end is the same in both texts: in "A ACK B", shown
    // index 2 becomes 1 + 5 + 0 = 6.
    return mark->spoken + mark->spokenLength + (index - mark->shown - mark->shownLength);
}

int SpokenText::toShown(int offset, bool after) const {
    const Mark* mark = markBefore(offset, true);
    if (!mark)
        return offset;
    // An offset inside a name has no shown counterpart, so it goes to the mark's start, or to its
    // end if `after` is set. An offset exactly at the start stays there either way, so a range
    // ending there leaves the mark out.
    if (offset < mark->spoken + mark->spokenLength)
        return after && offset > mark->spoken ? mark->shown + mark->shownLength : mark->shown;
    return mark->shown + mark->shownLength + (offset - mark->spoken - mark->spokenLength);
}

// The offset must be less than the text's size, since the character there is read. A mark counts
// as one character, its spaces included.
std::pair<int, int> SpokenText::characterAt(QStringView text, int offset) const {
    if (const Mark* mark = markBefore(offset, true);
        mark && offset < mark->spoken + mark->spokenLength)
        return {mark->spoken, mark->spoken + mark->spokenLength};
    const int size = int(text.size());
    const auto codePointAt = [&](int i) {
        if (text[i].isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(text[i], text[i + 1]);
        return char32_t(text[i].unicode());
    };
    const auto startOfCodePoint = [&](int i) {
        return i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate() ? i - 1 : i;
    };
    // Back to the base the combining marks at `offset` stand on, then on over the marks after it.
    // A mark's name holds none, so neither step enters one.
    int start = startOfCodePoint(offset);
    while (start > 0 && plclink::look::isCombining(codePointAt(start)))
        start = startOfCodePoint(start - 1);
    int end = start + (QChar::requiresSurrogates(codePointAt(start)) ? 2 : 1);
    while (end < size && plclink::look::isCombining(codePointAt(end)))
        end += QChar::requiresSurrogates(codePointAt(end)) ? 2 : 1;
    return {start, end};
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
    static const SpokenText none;
    if (!marks)
        marks = &none;
    const int size = int(text.size());
    *start = *end = -1;
    // The position just past the last character is valid; for others outside the text the result
    // is empty and both ends stay -1.
    if (offset < 0 || offset > size)
        return {};
    // Where a word or a sentence starts, for a position inside the text.
    const auto startsUnit = [&](int p) {
        // Reads the character before `p`, so `p` must be above 0. Spaces stay with the unit before
        // them: in "ab cd" the first word is [0, 3).
        if (text[p].isSpace() || !text[p - 1].isSpace())
            return false;
        if (boundary == QAccessible::WordBoundary)
            return true;
        // Skips back over the spaces to what ended the previous word: in "Go. Now" the N starts a
        // sentence, in "Go now" the n does not.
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
            return marks->characterAt(text, at);
        case QAccessible::WordBoundary:
        case QAccessible::SentenceBoundary: {
            if (size == 0)
                return {0, 0};
            // At the end: the last one.
            at = std::min(at, size - 1);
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
    // The neighbour is found from the unit around the offset: in "ab cd", offset 3 lies in [3, 5),
    // so the word before is the one holding offset 2, [0, 3). With no neighbour the range is
    // empty, at the text's start or end.
    std::pair<int, int> found = unitAt(offset);
    if (side == Side::before)
        found = found.first == 0 ? std::pair{0, 0} : unitAt(found.first - 1);
    else if (side == Side::after)
        found = found.second >= size ? std::pair{size, size} : unitAt(found.second);
    *start = found.first;
    *end = found.second;
    return text.mid(found.first, found.second - found.first).toString();
}
