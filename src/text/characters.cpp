#include "characters.h"

#include "decoding.h"
#include "default_ignorable.h"

#include <QFile>
#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <iterator>

namespace plclink {

namespace {

// A combining character is drawn on its base: up to this many on one base, the rest as marks. A
// flood of accents on one letter would otherwise pile up without taking any room.
constexpr int stackLimit = 4;

// What the layout is given for a mark when clusters are found: a character that joins nothing.
constexpr QChar standIn = '0';

// Each mark's short name, by the character it stands for.
const QHash<char32_t, QString>& shortNames() {
    static const QHash<char32_t, QString> names = [] {
        QHash<char32_t, QString> m;
        QFile file(":/plclink/marks.tsv");
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QStringList fields = line.split('\t');
            if (fields.size() == 2)
                m.insert(char32_t(fields[0].mid(2).toUInt(nullptr, 16)), fields[1]);
        }
        return m;
    }();
    return names;
}

bool isOddByte(char32_t c) {
    return c >= oddByteBase && c < oddByteBase + 0x80u;
}

QString byteDigits(char32_t c) {
    return QString::number(uint(c - oddByteBase + 0x80), 16).toUpper();
}

bool isDefaultIgnorable(char32_t c) {
    const auto* const end = std::end(defaultIgnorable);
    const auto* const after =
        std::upper_bound(std::begin(defaultIgnorable), end, c,
                         [](char32_t c, const CodePointRange& range) { return c < range.first; });
    return after != std::begin(defaultIgnorable) && c <= std::prev(after)->last;
}

// Whether `c` taken alone is drawn as a mark; an answer's letters and digits are decided at once.
bool isMarkAlone(char32_t c) {
    if (c >= 0x20 && c < 0x7F)
        return false;
    if (c < 0x80 || isOddByte(c) || shortNames().contains(c))
        return true;
    const auto category = QChar::category(c);
    return isDefaultIgnorable(c) || category == QChar::Other_Control ||
           category == QChar::Other_NotAssigned || category == QChar::Other_PrivateUse ||
           category == QChar::Other_Surrogate;
}

bool isPair(const TextUnits& text, qsizetype at) {
    return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate();
}

int codePointBefore(const TextUnits& text, int at) {
    return at >= 2 && isPair(text, at - 2) ? at - 2 : at - 1;
}

// `position` clamped to the text and moved off the middle of a surrogate pair.
int codePointStart(const TextUnits& text, int position) {
    position = std::clamp(position, 0, int(text.size()));
    return position > 0 && isPair(text, position - 1) ? position - 1 : position;
}

// Decides, code point by code point, which code points are drawn as marks: those that are marks
// alone, and a combining character without a base of its own to sit on or beyond the few drawn
// on one base, which would otherwise sit on whatever stands before it, or on nothing.
class Marking {
public:
    // At `position` of `text` (a code point's start), as if all before it had been seen: the
    // combining characters right before it and the code point before them decide.
    Marking(const TextUnits& text, int position) {
        int from = position;
        for (int combining = 0; from > 0;) {
            from = codePointBefore(text, from);
            if (!isCombining(codePointAt(text, from).value))
                break;
            if (++combining == stackLimit)
                return; // no base: the next combining character is a mark
            if (from == 0)
                break;
        }
        for (int i = from; i < position;) {
            const CodePoint c = codePointAt(text, i);
            next(c.value);
            i += c.length;
        }
    }
    // Whether the next code point, `c`, is drawn as a mark.
    bool next(char32_t c) {
        bool mark = isMarkAlone(c);
        if (!mark && c >= 0x300 && isCombining(c)) {
            mark = !m_base || ++m_stacked > stackLimit;
        } else {
            m_stacked = 0;
        }
        m_base = !mark;
        return mark;
    }

private:
    bool m_base = false; // the code point before is drawn itself
    int m_stacked = 0;   // combining characters drawn on it
};

} // namespace

QString markName(char32_t c) {
    if (const auto name = shortNames().constFind(c); name != shortNames().cend())
        return *name;
    if (isOddByte(c))
        return "byte " + byteDigits(c);
    return isMarkAlone(c) ? codePointName(c) : QString();
}

QString markLetters(char32_t c) {
    // A byte's digits could be a control's name (FF), and a control's name a byte's.
    return isOddByte(c) ? "x" + byteDigits(c) : markName(c);
}

QString codePointName(char32_t c) {
    return QString("U+%1").arg(uint(c), 4, 16, QChar('0')).toUpper();
}

bool isCombining(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
           category == QChar::Mark_SpacingCombining;
}

Characters::Characters(QStringView text)
    : m_text(text) {
    m_marks = decide(0, size());
    respeak(0, m_marks.size() - 1);
}

void Characters::replace(int at, int removed, QStringView inserted) {
    m_text.replace(at, removed, inserted);
    mend(at, removed, int(inserted.size()));
}

void Characters::replace(int at, int removed, const TextUnits& inserted) {
    m_text.replace(at, removed, inserted);
    mend(at, removed, int(inserted.size()));
}

void Characters::mend(int at, int removed, int inserted) {
    const int delta = inserted - removed;
    // What is decided afresh: from the code point that holds `at` (a lone half of a pair may have
    // found its other half), over what was put in, the code point after it and the combining
    // characters after that, whose marks depend on how many stand before them.
    const int from = at > 0 && m_text[at - 1].isHighSurrogate() ? at - 1 : at;
    const int insertedEnd = at + inserted;
    int to = from;
    while (to < insertedEnd)
        to += codePointAt(m_text, to).length;
    if (to == insertedEnd && to < size())
        to += codePointAt(m_text, to).length;
    while (to < size() && isCombining(codePointAt(m_text, to).value))
        to += codePointAt(m_text, to).length;

    const qsizetype first = firstFrom(from);
    const qsizetype after = firstFrom(to - delta);
    for (qsizetype k = after; k < m_marks.size(); ++k)
        m_marks[k].start += delta;
    const QList<Mark> decided = decide(from, to);
    m_marks.remove(first, after - first);
    m_marks.insert(first, decided.size(), {});
    std::copy(decided.cbegin(), decided.cend(), m_marks.begin() + first);
    respeak(first - 1, first + decided.size());
}

QList<Characters::Mark> Characters::decide(int from, int to) const {
    QList<Mark> found;
    Marking marking(m_text, from);
    for (int i = from; i < to;) {
        const CodePoint c = codePointAt(m_text, i);
        if (marking.next(c.value)) {
            const QString name = markName(c.value);
            found.append({i, 0, quint8(c.length),
                          quint8(name.isEmpty() ? codePointName(c.value).size() : name.size()),
                          false, false});
        }
        i += c.length;
    }
    return found;
}

void Characters::respeak(qsizetype first, qsizetype last) {
    first = std::max<qsizetype>(first, 0);
    last = std::min(last, m_marks.size() - 1);
    for (qsizetype k = first; k <= last; ++k) {
        Mark& mark = m_marks[k];
        const bool markBefore = k > 0 && m_marks[k - 1].end() == mark.start;
        const bool markAfter = k + 1 < m_marks.size() && m_marks[k + 1].start == mark.end();
        // A mark stands apart from its neighbours, as its box does on the screen: "ACK 00R ETX",
        // never "ACK00RETX", nor a byte run into the answer's digits; a space that is itself a
        // mark (U+0085) sets nothing off.
        mark.spaceBefore = mark.start > 0 && !markBefore && !m_text[mark.start - 1].isSpace();
        mark.spaceAfter = mark.end() < size() && (markAfter || !m_text[mark.end()].isSpace());
    }
    for (qsizetype k = first; k < m_marks.size(); ++k) {
        m_marks[k].spoken = k == 0
                                ? m_marks[k].start
                                : m_marks[k - 1].runEnd() + m_marks[k].start - m_marks[k - 1].end();
    }
}

qsizetype Characters::firstFrom(int position) const {
    return std::lower_bound(m_marks.cbegin(), m_marks.cend(), position,
                            [](const Mark& m, int p) { return m.start < p; }) -
           m_marks.cbegin();
}

bool Characters::isMarkAt(int position) const {
    const qsizetype k = firstFrom(position);
    return k < m_marks.size() && m_marks[k].start == position;
}

Characters::Character Characters::character(const Mark& mark) const {
    const char32_t c = codePointAt(m_text, mark.start).value;
    QString name = markName(c);
    QString drawn = markLetters(c);
    if (name.isEmpty())
        name = drawn = codePointName(c);
    return {mark.start, mark.end(), name, drawn};
}

Characters::Character Characters::at(int position) const {
    position = std::clamp(position, 0, size());
    const qsizetype k = firstFrom(position + 1);
    if (k > 0 && m_marks[k - 1].end() > position)
        return character(m_marks[k - 1]);
    const int from = start(position);
    return {from, from < size() ? next(from) : from, {}, {}};
}

QList<Characters::Character> Characters::marks(int from, int to) const {
    QList<Character> found;
    for (qsizetype k = firstFrom(from); k < m_marks.size() && m_marks[k].start < to; ++k)
        found.append(character(m_marks[k]));
    return found;
}

// ---- Clusters ---------------------------------------------------------------------------------

namespace {

// What the layout is given for the code points [from, to) of a text: each as itself, or a mark's
// stand-in; with the position in the text of each unit given, and of the end.
struct ForClusters {
    QString units;
    QList<int> at;
};

} // namespace

bool Characters::surelyStarts(int at) const {
    // A character starts at `at` (a code point's start) whatever the text holds before the code
    // point before it: the layout breaks between the two, and no rule that looks further back (a
    // row of flags) could join them.
    if (at <= 0 || at >= size())
        return true;
    if (isMarkAt(at) || isMarkAt(codePointBefore(m_text, at)))
        return true;
    const QString two =
        m_text.mid(codePointBefore(m_text, at),
                   at + codePointAt(m_text, at).length - codePointBefore(m_text, at));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, two);
    finder.setPosition(at - codePointBefore(m_text, at));
    return finder.isAtBoundary();
}

int Characters::sureAtOrBefore(int position) const {
    int at = codePointStart(m_text, position);
    while (!surelyStarts(at))
        at = codePointBefore(m_text, at);
    return at;
}

int Characters::sureAtOrAfter(int position) const {
    int at = codePointStart(m_text, position);
    if (at < position)
        at += codePointAt(m_text, at).length;
    while (!surelyStarts(at))
        at += codePointAt(m_text, at).length;
    return at;
}

QList<int> Characters::starts(int from, int to) const {
    ForClusters piece;
    for (int i = from; i < to;) {
        const int length = codePointAt(m_text, i).length;
        if (isMarkAt(i)) {
            piece.units += standIn;
            piece.at.append(i);
        } else {
            for (int unit = i; unit < i + length; ++unit) {
                piece.units += m_text[unit];
                piece.at.append(unit);
            }
        }
        i += length;
    }
    piece.at.append(to);
    QList<int> found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, piece.units);
    for (qsizetype b = 0; b >= 0; b = finder.toNextBoundary())
        found.append(piece.at[b]);
    return found;
}

int Characters::start(int position) const {
    position = codePointStart(m_text, position);
    const int from = sureAtOrBefore(position);
    if (from == position)
        return position;
    const QList<int> found = starts(from, sureAtOrAfter(position));
    return *std::prev(std::upper_bound(found.cbegin(), found.cend(), position));
}

int Characters::next(int position) const {
    position = codePointStart(m_text, position);
    if (position >= size())
        return size();
    const QList<int> found = starts(sureAtOrBefore(position),
                                    sureAtOrAfter(position + codePointAt(m_text, position).length));
    return *std::upper_bound(found.cbegin(), found.cend(), position);
}

int Characters::previous(int position) const {
    position = codePointStart(m_text, position);
    if (position <= 0)
        return 0;
    const QList<int> found =
        starts(sureAtOrBefore(codePointBefore(m_text, position)), sureAtOrAfter(position));
    return *std::prev(std::lower_bound(found.cbegin(), found.cend(), position));
}

// ---- The spoken text --------------------------------------------------------------------------

int Characters::spokenSize() const {
    if (m_marks.isEmpty())
        return size();
    return m_marks.last().runEnd() + size() - m_marks.last().end();
}

qsizetype Characters::markAtSpoken(int offset) const {
    const auto after = std::upper_bound(m_marks.cbegin(), m_marks.cend(), offset,
                                        [](int o, const Mark& m) { return o < m.spoken; });
    return (after - m_marks.cbegin()) - 1;
}

QString Characters::spoken(int from, int to) const {
    from = std::clamp(from, 0, spokenSize());
    to = std::clamp(to, from, spokenSize());
    QString made;
    made.reserve(to - from);
    // The spoken text [spoken, end) that stands for shown text from `shown` on, as far as it
    // lies in [from, to).
    const auto plain = [&](int spoken, int end, int shown) {
        const int a = std::max(spoken, from);
        const int b = std::min(end, to);
        if (a < b)
            m_text.appendTo(made, shown + a - spoken, b - a);
    };
    qsizetype k = std::max<qsizetype>(markAtSpoken(from), 0);
    int spoken = k > 0 ? m_marks[k - 1].runEnd() : 0;
    int shown = k > 0 ? m_marks[k - 1].end() : 0;
    for (; spoken < to; ++k) {
        if (k == m_marks.size()) {
            plain(spoken, spokenSize(), shown);
            break;
        }
        const Mark& mark = m_marks[k];
        plain(spoken, mark.spoken, shown);
        if (mark.runEnd() > from && mark.spoken < to) {
            const QString name = character(mark).name;
            const QString run = (mark.spaceBefore ? " " : "") + name + (mark.spaceAfter ? " " : "");
            const int a = std::max(mark.spoken, from);
            const int b = std::min(mark.runEnd(), to);
            made += QStringView(run).mid(a - mark.spoken, b - a);
        }
        spoken = mark.runEnd();
        shown = mark.end();
    }
    return made;
}

QString Characters::spokenBeginning(int units) const {
    if (size() <= units)
        return spoken();
    return spoken(0, spokenUnit(previous(start(units))).second) + " …";
}

int Characters::toSpoken(int index) const {
    if (index >= size())
        return spokenSize();
    const qsizetype k = firstFrom(index + 1) - 1;
    if (k < 0)
        return index;
    const Mark& mark = m_marks[k];
    if (index < mark.end())
        return mark.nameStart();
    return mark.runEnd() + index - mark.end();
}

int Characters::toShown(int offset, bool end) const {
    const qsizetype k = markAtSpoken(offset);
    if (k < 0)
        return std::min(offset, size());
    const Mark& mark = m_marks[k];
    if (offset < mark.nameStart())
        return mark.start;
    if (offset < mark.nameStart() + mark.nameLength)
        return end && offset > mark.nameStart() ? mark.end() : mark.start;
    if (offset < mark.runEnd())
        return mark.end();
    return std::min(mark.end() + offset - mark.runEnd(), size());
}

std::pair<int, int> Characters::spokenUnit(int index) const {
    const Character c = at(index);
    if (c.start >= size())
        return {spokenSize(), spokenSize()};
    const int from = toSpoken(c.start);
    return {from, from + int(c.isMark() ? c.name.size() : c.end - c.start)};
}

} // namespace plclink
