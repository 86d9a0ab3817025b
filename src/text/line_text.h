#pragma once

#include "characters.h"

#include <QList>
#include <QString>

// What a single-line text box holds, apart from how it is shown: the text, the caret and the other
// end of the selection, the operator's edits to take back, and the steps by a character or a word.
// Every position it gives or keeps lies between two characters as a display draws them
// (Characters), so that no step, selection or deletion splits one, after any edit: a character
// is a mark, or a cluster (a base with what is drawn on it), and never less than a code point
// (both halves of a surrogate pair, or any other single UTF-16 unit). Steps look only at the text
// around the position, so a text of millions of characters costs no more than a short one.
class LineText {
public:
    // One change of the text: `removed` replaced by `inserted` at `at`. The edits given run from
    // the start of a character to the end of one, in the text as it is after them.
    struct Edit {
        int at = 0;
        QString removed;
        QString inserted;
        bool isEmpty() const { return removed.isEmpty() && inserted.isEmpty(); }
    };

    // Replaces the whole text; the caret goes to its end, and nothing before can be taken back.
    void setText(plclink::Characters characters);
    void setText(const QString& text) { setText(plclink::Characters(text)); }
    const plclink::TextUnits& text() const { return m_characters.text(); }
    const plclink::Characters& characters() const { return m_characters; }
    int size() const { return m_characters.size(); }

    int cursor() const { return m_cursor; }
    int anchor() const { return m_anchor; }
    int selectionStart() const { return std::min(m_cursor, m_anchor); }
    int selectionEnd() const { return std::max(m_cursor, m_anchor); }
    bool hasSelection() const { return m_cursor != m_anchor; }
    QString selectedText() const;

    // Moves the caret to the character boundary at or before `position`, with the anchor unless
    // `select`.
    void moveCursor(int position, bool select);
    void setSelection(int start, int end);

    // The operator's edits; each gives what changed, nothing if nothing did. Typing in a row goes
    // back in one undo.
    Edit insert(const QString& text);
    // The selection, or else the character (`words` false) or the word before the caret
    // (`forward` false) or after it.
    Edit erase(bool forward, bool words);
    Edit undo();
    Edit redo();
    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_edits.size(); }

    // The boundary after or before `position`, by a character or by a word (to the start of the
    // next word, or of the word before).
    int nextCharacter(int position) const;
    int previousCharacter(int position) const;
    int nextWord(int position) const;
    int previousWord(int position) const;
    // The character boundary at or before `position`.
    int characterStart(int position) const;
    // The word at `position`, without the spaces after it: [first, second).
    std::pair<int, int> wordAt(int position) const;

private:
    Edit apply(const Edit& edit, bool forward);

    plclink::Characters m_characters;
    int m_cursor = 0;
    int m_anchor = 0;
    QList<Edit> m_edits;
    qsizetype m_done = 0; // m_edits before this one are done, the rest undone
};
