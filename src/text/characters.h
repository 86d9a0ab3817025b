#pragma once

#include "text_units.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

namespace plclink {

// One code point of a text held in UTF-16 (a QStringView, or TextUnits): a pair as its character,
// any other unit (a lone surrogate among them, which is how an odd byte is held) as itself.
struct CodePoint {
    char32_t value;
    int length; // in UTF-16 units: 1 or 2
};
template <typename Text> CodePoint codePointAt(const Text& text, qsizetype at) {
    if (at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(text[at], text[at + 1]), 2};
    return {text[at].unicode(), 1};
}

// The characters of one text as the displays draw them and a screen reader is told them: the
// only place that decides which of a text's code points are marks (a box with a name, for a
// character without a glyph of its own), and where each character starts and ends. A character
// is a mark, or a cluster of a base and what is drawn on it; a mark never joins the character
// before or after it.
//
// The marks are listed, each with where it starts and ends and its place in the spoken text; the
// clusters between them are found from the few characters around a position, so that a text of
// millions of letters holds no more than its letters. The list is made once for a text and mended
// at every change, looking at the text around the change only.
//
// The spoken text is the text as a screen reader reads it: every mark by its name, set off from
// what stands beside it by a space, and every other character as itself, in the order they came.
// Its units are the characters: a mark's unit is its name alone, a cluster's its code points; the
// separating spaces belong to no unit.
class Characters {
public:
    // A character of the text, [start, end) in UTF-16 units; a mark has a name.
    struct Character {
        int start = 0;
        int end = 0;
        QString name;  // what a screen reader is told; empty for a character drawn as itself
        QString drawn; // the letters in the mark's box
        bool isMark() const { return !name.isEmpty(); }
    };

    Characters() = default;
    explicit Characters(QStringView text);

    const TextUnits& text() const { return m_text; }
    int size() const { return int(m_text.size()); }

    // Puts `inserted` for the `removed` units at `at`, which the caller keeps within the text.
    void replace(int at, int removed, QStringView inserted);
    void replace(int at, int removed, const TextUnits& inserted);
    void append(QStringView more) { replace(size(), 0, more); }
    void append(const TextUnits& more) { replace(size(), 0, more); }

    // The character that holds `position` (clamped to the text); at the end, an empty one there.
    Character at(int position) const;
    // The start of the character that holds `position` (clamped to the text).
    int start(int position) const;
    // The start of the character after, or before, the one that holds `position`; the text's end
    // or start where there is none.
    int next(int position) const;
    int previous(int position) const;
    // The marks that start in [from, to), in order.
    QList<Character> marks(int from, int to) const;
    bool hasMarks() const { return !m_marks.isEmpty(); }

    // The spoken text, whole or [from, to) of it.
    int spokenSize() const;
    QString spoken() const { return spoken(0, spokenSize()); }
    QString spoken(int from, int to) const;
    // The spoken text of the characters that start in the first `units` units, whole, and " …"
    // after it where more follow: what a screen reader is told of a text at once.
    QString spokenBeginning(int units) const;
    // Where the character that holds shown position `index` starts in the spoken text (a mark's
    // name, not the space before it); the end maps to the end.
    int toSpoken(int index) const;
    // The shown position of the character whose unit holds spoken `offset`, or the one after a
    // separating space. With `end`: where a range that ends at `offset` ends, after the mark whose
    // name it ends in.
    int toShown(int offset, bool end = false) const;
    // The unit of the character that holds shown position `index`, in the spoken text.
    std::pair<int, int> spokenUnit(int index) const;

private:
    struct Mark {
        int start;
        int spoken;        // where its spoken run, the spaces around its name included, starts
        quint8 length;     // in UTF-16 units
        quint8 nameLength; // of its spoken name
        bool spaceBefore;  // a separating space before its name
        bool spaceAfter;
        int end() const { return start + length; }
        int nameStart() const { return spoken + spaceBefore; }
        int runLength() const { return spaceBefore + nameLength + spaceAfter; }
        int runEnd() const { return spoken + runLength(); }
    };

    // Decides the marks again around `inserted` units put for `removed` at `at`.
    void mend(int at, int removed, int inserted);
    // The index of the first mark that starts at or after `position`.
    qsizetype firstFrom(int position) const;
    bool isMarkAt(int position) const;
    Character character(const Mark& mark) const;
    // Decides the marks of [from, to), which start and end at code points, as the text around
    // them has it; none are listed there.
    QList<Mark> decide(int from, int to) const;
    // Sets the spaces around marks [first, last] and the spoken runs from `first` on.
    void respeak(qsizetype first, qsizetype last);
    // The mark that holds `offset` in its spoken run, or the last before it; -1 if none.
    qsizetype markAtSpoken(int offset) const;
    // The characters' starts in [from, to], both sure starts.
    QList<int> starts(int from, int to) const;
    bool surelyStarts(int at) const;
    int sureAtOrBefore(int position) const;
    int sureAtOrAfter(int position) const;

    TextUnits m_text;
    QList<Mark> m_marks;
};

// How much of a text a screen reader is told at once, in UTF-16 units: the whole of every answer
// a request brings, and not hours of speech for a flood; the display holds the rest.
inline constexpr int toldAtOnce = 512;

// The name and the letters of the mark of `c` taken alone, or "" if `c` is drawn as itself: a
// control character by its short name (ETX), an odd byte as a byte ("byte 80", drawn x80), a
// character that would change the direction or joining of what follows by its (RLO), and every
// other character that shows nothing or has no glyph anywhere by its code point (U+0085). A
// combining character is a mark also where it has no base (Characters decides that).
QString markName(char32_t c);
QString markLetters(char32_t c);
// "U+0301": how a mark names a character that has no short name.
QString codePointName(char32_t c);
// Whether `c` is drawn on the character before it (an accent, a vowel sign).
bool isCombining(char32_t c);

} // namespace plclink
