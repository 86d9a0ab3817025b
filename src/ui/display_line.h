#pragma once

#include "decoding.h"
#include "line_text.h"
#include "shown_text.h"
#include "spoken_text.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QWidget>

#include <optional>

// A single-line text box for an answer of any length: no wrapping, no scroll bars, no length
// limit; the text runs left to right in the order it came, each character without a glyph of its
// own drawn as a mark. The operator places the caret, selects, copies, cuts, pastes and types as
// in any text box. Only what shows is laid out, so that setting, scrolling or repainting a text of
// millions of characters costs no more than a short one. A screen reader reads and edits it as a
// text box, told of each change as it happens.
class DisplayLine : public QWidget {
    Q_OBJECT
public:
    explicit DisplayLine(QWidget* parent = nullptr);

    // Replaces the whole text; the caret goes to its end, as in any text box. A text shown without
    // `tellScreenReader` is not told: a screen reader hears of the next text that is against the
    // one it was told of before.
    void setText(const QString& text, bool tellScreenReader = true) {
        setText(plclink::Characters(text), tellScreenReader);
    }
    // The same, with the text's characters made already.
    void setText(plclink::Characters characters, bool tellScreenReader = true);
    void clear() { setText(plclink::Characters()); }
    // The whole text, made anew: a long one's parts come from characters().
    QString text() const { return m_line.text().toString(); }
    const plclink::Characters& characters() const { return m_line.characters(); }
    bool isReadOnly() const { return false; }

    int cursorPosition() const { return m_line.cursor(); }
    void setCursorPosition(int position) { moveCursor(position, false); }
    int selectionStart() const { return m_line.selectionStart(); }
    int selectionEnd() const { return m_line.selectionEnd(); }
    void setSelection(int start, int end);
    QString selectedText() const { return m_line.selectedText(); }
    void selectAll() { setSelection(0, m_line.size()); }

    // Copying and selecting give other programs the selection as a screen reader reads it
    // (readable()): nothing there shows nothing, and no odd byte becomes a broken character.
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
    // The box of the character at `index` (a mark's whole box for a mark), or an empty one where
    // it is not in view.
    QRect characterBox(int index) const;
    // The character whose box holds `point`, or -1.
    int characterAt(const QPoint& point) const;
    // The text as a screen reader reads it.
    const SpokenText& spoken() const;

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
    // Shows an edit of the operator's.
    void edited(const LineText::Edit& edit);
    int positionAt(const QPoint& point) const;
    // Where character `index` of the text stands in what is shown: after the input method's text
    // being composed from the caret on.
    int shownIndex(int index) const;
    int caretShown() const { return shownIndex(m_line.cursor()); }
    // The reverse: the character of the text at `shown`, the caret for the composed text.
    int textIndex(int shown) const;
    void scrollToCursor();
    // Where the text an input method is told of (around the caret) starts.
    int surroundingStart() const;
    void relayout();
    void restartBlinking();
    // Tells a screen reader what changed: the caret, the selection, and the text, at once for an
    // edit of the operator's and once for a burst of new texts.
    void announce();
    void announceNewText();
    // Tells the next piece of the change being told.
    void tellOnward();
    // Puts the selection where a middle click pastes it, where the system has such a place.
    void offerSelection() const;

    LineText m_line;
    int m_first = 0;
    ShownText m_shown; // from m_first to beyond the right edge
    bool m_caretShown = false;
    bool m_selecting = false;
    QBasicTimer m_blink;
    QElapsedTimer m_doubleClicked; // for a triple click
    QPoint m_doubleClickedAt;
    bool m_announcing = false;
    quint64 m_revision = 1; // changes with every change of the text
    mutable SpokenText m_spoken;
    mutable quint64 m_spokenRevision = 0;
    plclink::Characters m_announced; // the text the screen reader was last told of
    // A change being told to the screen reader a piece at a time.
    struct Telling {
        plclink::Characters was;
        plclink::Characters now;
        SpokenChange change;
        int removedTold; // of change.removed
        int insertedTold;
    };
    std::optional<Telling> m_telling;
    QBasicTimer m_tellingTimer;
    quint64 m_announcedRevision = 1;
    int m_announcedCursor = 0;
    int m_announcedStart = 0;
    int m_announcedEnd = 0;
    QString m_composing; // the input method's text, shown at the caret until it is committed
};
