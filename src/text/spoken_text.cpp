#include "spoken_text.h"

#include <algorithm>
#include <functional>

namespace {

// How long a word or a sentence is at most, in UTF-16 units.
constexpr int longestRun = 256;

bool isSentenceEnd(QChar c) {
    return c == '.' || c == '!' || c == '?';
}

// The character of a text without marks at `offset`: a code point with the combining characters
// on it.
std::pair<int, int> plainCharacterAt(QStringView text, int offset) {
    const int size = int(text.size());
    const auto startOfCodePoint = [&](int i) {
        return i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate() ? i - 1 : i;
    };
    int start = startOfCodePoint(offset);
    while (start > 0 && plclink::isCombining(plclink::codePointAt(text, start).value))
        start = startOfCodePoint(start - 1);
    int end = start + plclink::codePointAt(text, start).length;
    while (end < size && plclink::isCombining(plclink::codePointAt(text, end).value))
        end += plclink::codePointAt(text, end).length;
    return {start, end};
}

// A text read piece by piece: a text box's as it is, or a spoken text made a piece around each
// position asked for.
class Reader {
public:
    explicit Reader(QStringView plain)
        : m_piece(plain)
        , m_size(int(plain.size())) {}
    explicit Reader(const plclink::Characters& shown)
        : m_shown(&shown)
        , m_size(shown.spokenSize()) {}

    int size() const { return m_size; }
    // The character at `i`, in [0, size()): a text box's text is its piece whole.
    QChar operator[](int i) {
        if (i < m_from || i >= m_from + m_piece.size()) {
            m_from = std::max(0, i - reach / 2);
            m_made = m_shown->spoken(m_from, m_from + reach);
            m_piece = m_made;
        }
        return m_piece[i - m_from];
    }
    QString mid(int from, int to) const {
        return m_shown ? m_shown->spoken(from, to) : m_piece.mid(from, to - from).toString();
    }

private:
    static constexpr int reach = 4096;
    const plclink::Characters* m_shown = nullptr;
    QStringView m_piece;
    QString m_made;
    int m_from = 0;
    int m_size;
};

// The unit of `boundary` at `offset` of `text`, or the one before or after it.
QString unitOf(Reader& text, int offset, QAccessible::TextBoundaryType boundary,
               SpokenText::Side side, int* start, int* end,
               const std::function<std::pair<int, int>(int)>& characterAt,
               const std::function<bool(int)>& startsCharacter) {
    using Side = SpokenText::Side;
    const int size = text.size();
    // Where a word or a sentence starts, for a position inside the text. A flood's letters are
    // one word and one sentence: cut where a character starts at every longestRun-th offset, a
    // unit is found by looking at so much of the text only, and is no more than one can say.
    const auto startsUnit = [&](int p) {
        if (p % longestRun == 0 && !text[p].isSpace() && startsCharacter(p))
            return true;
        if (text[p].isSpace() || !text[p - 1].isSpace())
            return false;
        if (boundary == QAccessible::WordBoundary)
            return true;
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
            return characterAt(at);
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
    std::pair<int, int> found = unitAt(offset);
    if (side == Side::before)
        found = found.first == 0 ? std::pair{0, 0} : unitAt(found.first - 1);
    else if (side == Side::after)
        found = found.second >= size ? std::pair{size, size} : unitAt(found.second);
    *start = found.first;
    *end = found.second;
    return text.mid(found.first, found.second);
}

} // namespace

SpokenText::SpokenText(const plclink::Characters& shown)
    : m_shown(shown) {}

const QString& SpokenText::text() const {
    if (!m_whole)
        m_whole = m_shown.spoken();
    return *m_whole;
}

int SpokenText::fromShown(int index) const {
    return m_shown.toSpoken(index);
}

int SpokenText::toShown(int offset, bool after) const {
    return m_shown.toShown(offset, after);
}

QString SpokenText::unit(int offset, QAccessible::TextBoundaryType boundary, Side side, int* start,
                         int* end) const {
    *start = *end = -1;
    if (offset < 0 || offset > size())
        return {};
    if (boundary == QAccessible::CharBoundary) {
        // The characters as the text's Characters have them: at a space that sets a mark off,
        // the one after it.
        const plclink::Characters::Character at = m_shown.at(toShown(offset));
        std::pair<int, int> found = m_shown.spokenUnit(at.start);
        if (side == Side::before)
            found =
                at.start == 0 ? std::pair{0, 0} : m_shown.spokenUnit(m_shown.previous(at.start));
        else if (side == Side::after)
            found =
                at.end >= m_shown.size() ? std::pair{size(), size()} : m_shown.spokenUnit(at.end);
        *start = found.first;
        *end = found.second;
        return text(found.first, found.second);
    }
    Reader reader(m_shown);
    return unitOf(reader, offset, boundary, side, start, end, {}, [this](int p) {
        return m_shown.toSpoken(m_shown.start(m_shown.toShown(p))) == p;
    });
}

QString SpokenText::unit(QStringView text, int offset, QAccessible::TextBoundaryType boundary,
                         Side side, int* start, int* end) {
    *start = *end = -1;
    if (offset < 0 || offset > text.size())
        return {};
    Reader reader(text);
    return unitOf(
        reader, offset, boundary, side, start, end,
        [text](int at) { return plainCharacterAt(text, at); },
        [text](int p) { return plainCharacterAt(text, p).first == p; });
}

SpokenChange spokenChange(const plclink::Characters& was, const plclink::Characters& now) {
    const int shorter = std::min(was.size(), now.size());
    const int same = int(was.text().sameAtStart(now.text()));
    if (same == shorter && was.size() == now.size())
        return {};
    const int tail = int(was.text().sameAtEnd(now.text(), shorter - same));
    // A mark's name and the spaces that set it off depend on the characters beside it, and a
    // combining character's on the few before it: the spoken texts are compared from the
    // character before the change to a few characters after it.
    const int first = std::min(was.start(same), now.start(same));
    const int from = std::min(was.previous(first), now.previous(first));
    const auto beyond = [tail](const plclink::Characters& text) {
        const int changed = text.size() - tail;
        int end = text.next(changed);
        while (end < text.size() && end - changed < 6)
            end = text.next(end);
        return text.size() - end;
    };
    const int kept = std::min(beyond(was), beyond(now));
    int spokenFrom = was.toSpoken(from);
    int wasEnd = was.toSpoken(was.size() - kept);
    int nowEnd = now.toSpoken(now.size() - kept);
    if (spokenFrom != now.toSpoken(from))
        spokenFrom = 0;
    if (was.spokenSize() - wasEnd != now.spokenSize() - nowEnd) {
        wasEnd = was.spokenSize();
        nowEnd = now.spokenSize();
    }
    // The spoken texts' common start and end within those ends, looked for a little way in
    // from each: telling a few characters more than changed is true still.
    constexpr int look = 64;
    const int shorterSpan = std::min(wasEnd, nowEnd) - spokenFrom;
    const QString wasHead = was.spoken(spokenFrom, std::min(wasEnd, spokenFrom + look));
    const QString nowHead = now.spoken(spokenFrom, std::min(nowEnd, spokenFrom + look));
    const qsizetype heads = std::min(wasHead.size(), nowHead.size());
    int start = spokenFrom +
                int(std::mismatch(wasHead.begin(), wasHead.begin() + heads, nowHead.begin()).first -
                    wasHead.begin());
    const int room = std::min(look, shorterSpan - (start - spokenFrom));
    const QString wasTail = was.spoken(wasEnd - room, wasEnd);
    const QString nowTail = now.spoken(nowEnd - room, nowEnd);
    int end = was.spokenSize() - wasEnd +
              int(std::mismatch(wasTail.rbegin(), wasTail.rend(), nowTail.rbegin()).first -
                  wasTail.rbegin());
    // Whole characters, as the screen reader reads them: no half of a pair, no part of a mark's
    // name. A boundary inside a character moves outwards until it is one in both texts; a space
    // that sets a mark off is between characters.
    const SpokenText before(was);
    const SpokenText after(now);
    const auto inside = [](const SpokenText& text, int at) {
        int unitStart = at;
        int unitEnd = at;
        if (at > 0 && at < text.size())
            text.unit(at, QAccessible::CharBoundary, SpokenText::Side::at, &unitStart, &unitEnd);
        return unitStart < at ? std::pair{unitStart, unitEnd} : std::pair{at, at};
    };
    start = std::min(inside(before, start).first, inside(after, start).first);
    for (bool moved = true; moved;) {
        moved = false;
        for (const SpokenText* text : {&before, &after}) {
            const int at = text->size() - end;
            if (const auto unit = inside(*text, at); at > start && unit.first < at) {
                end = std::max(0, text->size() - unit.second);
                moved = true;
            }
        }
        end = std::min({end, before.size() - start, after.size() - start});
    }
    return {start, before.size() - end - start, after.size() - end - start};
}
