#pragma once

#include "shown_text.h"

#include <QBasicTimer>
#include <QWidget>

// A single-line text box for an answer of any length: no wrapping, no scroll bars, no length
// limit; the text runs left to right in the order it came, each character without a glyph of its
// own drawn as a mark. The operator places the caret, selects, copies, cuts, pastes and types as
// in any text box. Only what shows is laid out, so that setting, scrolling or repainting a text of
// millions of characters costs no more than a short one. A screen reader reads it as editable text.
class DisplayLine : public QWidget {
public:
    explicit DisplayLine(QWidget* parent = nullptr);

    // Replaces the whole text; the caret goes to its end, as in any text box.
    void setText(const QString& text);
    void clear() { setText({}); }
    const QString& text() const { return m_text; }
    bool isReadOnly() const { return false; }

    int cursorPosition() const { return m_cursor; }
    void setCursorPosition(int position);
    int selectionStart() const { return std::min(m_cursor, m_anchor); }
    int selectionEnd() const { return std::max(m_cursor, m_anchor); }
    void setSelection(int start, int end);
    QString selectedText() const;
    void selectAll() { setSelection(0, int(m_text.size())); }

    void copy() const;
    void cut();
    void paste();
    // Puts `text` where the selection is, or at the caret, as typing does.
    void insert(const QString& text);
    // Takes back the operator's last edit since the last setText(), or does it again.
    void undo();
    void redo();

    // Where the text is drawn, inside the box's frame.
    QRect textArea() const;
    // Where the caret stands.
    QRect cursorRect() const;
    // The first character shown at the left edge.
    int firstShown() const { return m_first; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    // Moves the caret, with the anchor when `select` is false; scrolls it into view.
    void moveCursor(int position, bool select);
    // The caret position next to `position` by a character or a word, as the layout has them.
    int step(int position, int direction, QTextLayout::CursorMode mode) const;
    int positionAt(const QPoint& point) const;
    void scrollToCursor();
    // Where the caret stands in what is shown: after the input method's text being composed.
    int caretShown() const { return m_cursor - m_first + int(m_composing.size()); }
    void relayout();
    // One edit of the operator's: `removed` replaced by `inserted` at `at`.
    struct Edit {
        int at;
        QString removed;
        QString inserted;
    };
    void apply(const Edit& edit, bool forward);
    void restartBlinking();
    // Tells a screen reader that the text changed, once for a burst of changes.
    void announce();

    QString m_text;
    int m_cursor = 0;
    int m_anchor = 0;
    int m_first = 0;
    ShownText m_shown; // from m_first to beyond the right edge
    bool m_caretShown = false;
    bool m_selecting = false;
    QBasicTimer m_blink;
    bool m_announcing = false;
    QString m_announced; // the text the screen reader was last told of
    QString m_composing; // the input method's text, shown at the caret until it is committed
    QList<Edit> m_edits;
    qsizetype m_done = 0; // m_edits before this one are done, the rest undone
};
