#include "characters.h"

#include "look.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace plclink::characters {

namespace {

// A combining character is drawn on its base: up to this many on one base, the rest as marks. A
// flood of accents on one letter would otherwise pile up without taking any room.
constexpr int stackLimit = 4;

// What the layout is given for a mark: a character that joins nothing.
constexpr QChar standIn = '0';

bool isPair(const QString& text, int at) {
    return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate();
}

char32_t codePointAt(const QString& text, int at) {
    return isPair(text, at) ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
}

int codePointEnd(const QString& text, int at) {
    return at + (isPair(text, at) ? 2 : 1);
}

int codePointBefore(const QString& text, int at) {
    return at >= 2 && isPair(text, at - 2) ? at - 2 : at - 1;
}

// `position` clamped to the text and moved off the middle of a surrogate pair.
int codePointStart(const QString& text, int position) {
    position = std::clamp(position, 0, int(text.size()));
    return position > 0 && isPair(text, position - 1) ? position - 1 : position;
}

// What the layout is given for the code points [from, to) of `text`: each as itself, or a mark's
// stand-in; with the position in `text` of each unit given, and of the end.
struct Laid {
    QString units;
    QList<int> at;
};

Laid laid(const QString& text, int from, int to) {
    Laid made;
    Marking marking(text, from);
    for (int i = from; i < to;) {
        const int end = codePointEnd(text, i);
        if (marking.next(codePointAt(text, i)).isEmpty()) {
            for (int unit = i; unit < end; ++unit) {
                made.units += text[unit];
                made.at.append(unit);
            }
        } else {
            made.units += standIn;
            made.at.append(i);
        }
        i = end;
    }
    made.at.append(to);
    return made;
}

// Whether a character starts at `at` (a code point's start) whatever the text holds before the
// code point before it: the layout breaks between the two, and no rule that looks further back
// (a row of flags) could join them.
bool surelyStarts(const QString& text, int at) {
    if (at <= 0 || at >= text.size())
        return true;
    const int before = codePointBefore(text, at);
    const Laid two = laid(text, before, codePointEnd(text, at));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, two.units);
    finder.setPosition(two.at.indexOf(at));
    return finder.isAtBoundary();
}

int sureAtOrBefore(const QString& text, int position) {
    int at = codePointStart(text, position);
    while (!surelyStarts(text, at))
        at = codePointBefore(text, at);
    return at;
}

int sureAtOrAfter(const QString& text, int position) {
    int at = codePointStart(text, position);
    if (at < position)
        at = codePointEnd(text, at);
    while (!surelyStarts(text, at))
        at = codePointEnd(text, at);
    return at;
}

// The characters' starts in [from, to], both sure starts.
QList<int> starts(const QString& text, int from, int to) {
    const Laid piece = laid(text, from, to);
    QList<int> found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, piece.units);
    for (qsizetype b = 0; b >= 0; b = finder.toNextBoundary())
        found.append(piece.at[b]);
    return found;
}

} // namespace

Marking::Marking(const QString& text, int position) {
    // The combining characters right before `position` and the code point before them decide;
    // after as many as one base takes, whatever combining comes next is a mark.
    int from = position;
    for (int combining = 0; from > 0;) {
        from = codePointBefore(text, from);
        if (!look::isCombining(codePointAt(text, from)))
            break;
        if (++combining == stackLimit)
            return; // m_base false
        if (from == 0)
            break;
    }
    for (int i = from; i < position; i = codePointEnd(text, i))
        next(codePointAt(text, i));
}

QString Marking::next(char32_t c) {
    QString name = look::markName(c);
    if (name.isEmpty() && look::isCombining(c)) {
        // Without a base of its own it would sit on whatever stands before it, or on nothing.
        if (!m_base || ++m_stacked > stackLimit)
            name = look::codePointName(c);
    } else {
        m_stacked = 0;
    }
    m_base = name.isEmpty();
    return name;
}

int start(const QString& text, int position) {
    position = codePointStart(text, position);
    const int from = sureAtOrBefore(text, position);
    if (from == position)
        return position;
    const QList<int> found = starts(text, from, sureAtOrAfter(text, position));
    return *std::prev(std::upper_bound(found.cbegin(), found.cend(), position));
}

int next(const QString& text, int position) {
    position = codePointStart(text, position);
    if (position >= text.size())
        return int(text.size());
    const QList<int> found = starts(text, sureAtOrBefore(text, position),
                                    sureAtOrAfter(text, codePointEnd(text, position)));
    return *std::upper_bound(found.cbegin(), found.cend(), position);
}

int previous(const QString& text, int position) {
    position = codePointStart(text, position);
    if (position <= 0)
        return 0;
    const QList<int> found = starts(text, sureAtOrBefore(text, codePointBefore(text, position)),
                                    sureAtOrAfter(text, position));
    return *std::prev(std::lower_bound(found.cbegin(), found.cend(), position));
}

} // namespace plclink::characters
