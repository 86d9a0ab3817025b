#include "line_text.h"

#include <QTextBoundaryFinder>

namespace {

// How far around a position the text is looked at for the next word's boundary: much more than
// any word the operator steps over, much less than a flood. Whatever is found there is moved to
// the start of a character.
constexpr int reach = 256;

// Whether `position` stands between the two halves of a surrogate pair.
bool splitsPair(const plclink::TextUnits& text, int position) {
    return position > 0 && position < text.size() && text[position - 1].isHighSurrogate() &&
           text[position].isLowSurrogate();
}

// The word boundaries in the text around `position`.
class Around {
public:
    Around(const plclink::TextUnits& text, int position)
        : m_from(std::max(0, position - reach))
        , m_to(std::min(int(text.size()), position + reach)) {
        if (splitsPair(text, m_from))
            --m_from;
        if (splitsPair(text, m_to))
            ++m_to;
        m_finder = QTextBoundaryFinder(QTextBoundaryFinder::Word, text.mid(m_from, m_to - m_from));
        m_finder.setPosition(position - m_from);
    }
    int next() { return at(m_finder.toNextBoundary(), m_to); }
    int previous() { return at(m_finder.toPreviousBoundary(), m_from); }

private:
    int at(qsizetype found, int otherwise) const {
        return found < 0 ? otherwise : m_from + int(found);
    }

    int m_from;
    int m_to;
    QTextBoundaryFinder m_finder;
};

} // namespace

void LineText::setText(plclink::Characters characters) {
    m_characters = std::move(characters);
    m_edits.clear();
    m_done = 0;
    m_cursor = m_anchor = size();
}

QString LineText::selectedText() const {
    return text().mid(selectionStart(), selectionEnd() - selectionStart());
}

void LineText::moveCursor(int position, bool select) {
    m_cursor = characterStart(position);
    if (!select)
        m_anchor = m_cursor;
}

void LineText::setSelection(int start, int end) {
    m_anchor = characterStart(start);
    m_cursor = characterStart(end);
}

LineText::Edit LineText::insert(const QString& text) {
    if (text.isEmpty() && !hasSelection())
        return {};
    Edit edit{selectionStart(), selectedText(), text};
    m_edits.resize(m_done);
    if (!m_edits.isEmpty() && edit.removed.isEmpty() && !m_edits.last().inserted.isEmpty() &&
        m_edits.last().at + m_edits.last().inserted.size() == edit.at)
        m_edits.last().inserted += text;
    else
        m_edits.append(edit);
    m_done = m_edits.size();
    return apply(edit, true);
}

LineText::Edit LineText::erase(bool forward, bool words) {
    if (!hasSelection())
        m_anchor = forward ? (words ? nextWord(m_cursor) : nextCharacter(m_cursor))
                           : (words ? previousWord(m_cursor) : previousCharacter(m_cursor));
    return insert({});
}

LineText::Edit LineText::undo() {
    return canUndo() ? apply(m_edits[--m_done], false) : Edit{};
}

LineText::Edit LineText::redo() {
    return canRedo() ? apply(m_edits[m_done++], true) : Edit{};
}

LineText::Edit LineText::apply(const Edit& edit, bool forward) {
    const Edit done = forward ? edit : Edit{edit.at, edit.inserted, edit.removed};
    m_characters.replace(done.at, int(done.removed.size()), done.inserted);
    const plclink::TextUnits& now = text();
    // What was put in may join the characters beside it (a letter typed before an accent takes
    // it): what changed runs from the start of the first character it touches to the end of the
    // last, and the caret stands after that one.
    const int end = done.at + int(done.inserted.size());
    const int start = characterStart(done.at);
    const int after = characterStart(end) == end ? end : nextCharacter(end);
    m_anchor = m_cursor = after;
    return {start, now.mid(start, done.at - start) + done.removed + now.mid(end, after - end),
            now.mid(start, after - start)};
}

int LineText::nextCharacter(int position) const {
    return m_characters.next(position);
}

int LineText::previousCharacter(int position) const {
    return m_characters.previous(position);
}

int LineText::characterStart(int position) const {
    return m_characters.start(position);
}

int LineText::nextWord(int position) const {
    if (position >= size())
        return size();
    int next = Around(text(), position).next();
    while (next < size() && text()[next].isSpace())
        ++next;
    return characterStart(next);
}

int LineText::previousWord(int position) const {
    position = std::min(position, size());
    while (position > 0 && text()[position - 1].isSpace())
        --position;
    if (position == 0)
        return 0;
    return characterStart(Around(text(), position).previous());
}

std::pair<int, int> LineText::wordAt(int position) const {
    position = characterStart(position);
    int end = nextWord(position);
    const int start = end > position ? previousWord(end) : position;
    while (end > start && text()[end - 1].isSpace())
        --end;
    return {start, end};
}
