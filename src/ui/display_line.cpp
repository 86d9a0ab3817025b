#include "display_line.h"

#include "look.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTimer>

namespace {

// Room between the frame and the text, as the toolkit's own text box keeps it.
constexpr int horizontalMargin = 2;
constexpr int verticalMargin = 1;

// The first guess of how many characters fill the box; doubled until they do.
constexpr int firstGuess = 256;
// How far around the caret the layout is asked where the next character or word begins.
constexpr int stepReach = 256;

// How often a screen reader is told of a change at most.
constexpr int announcePauseMs = 100;

class AccessibleDisplayLine : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleDisplayLine(DisplayLine* line)
        : QAccessibleWidget(line, QAccessible::EditableText) {}

    DisplayLine* line() const { return static_cast<DisplayLine*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return plclink::look::readable(line()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.selectableText = true;
        return s;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && line()->selectionStart() != line()->selectionEnd()) {
            *startOffset = line()->selectionStart();
            *endOffset = line()->selectionEnd();
        }
    }
    int selectionCount() const override {
        return line()->selectionStart() != line()->selectionEnd() ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        line()->setSelection(startOffset, endOffset);
    }
    void removeSelection(int) override { line()->setCursorPosition(line()->cursorPosition()); }
    void setSelection(int, int startOffset, int endOffset) override {
        line()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return line()->cursorPosition(); }
    void setCursorPosition(int position) override { line()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        return plclink::look::readable(line()->text().mid(startOffset, endOffset - startOffset));
    }
    int characterCount() const override { return int(line()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int startIndex, int) override { line()->setCursorPosition(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }
};

QAccessibleInterface* accessibleDisplayLine(const QString&, QObject* object) {
    if (auto* line = dynamic_cast<DisplayLine*>(object))
        return new AccessibleDisplayLine(line);
    return nullptr;
}

} // namespace

DisplayLine::DisplayLine(QWidget* parent)
    : QWidget(parent) {
    static const bool accessible = (QAccessible::installFactory(accessibleDisplayLine), true);
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
}

void DisplayLine::setText(const QString& text) {
    m_text = text;
    m_edits.clear();
    m_done = 0;
    m_first = 0;
    m_cursor = m_anchor = int(m_text.size());
    scrollToCursor();
    announce();
}

void DisplayLine::setCursorPosition(int position) {
    moveCursor(position, false);
}

void DisplayLine::setSelection(int start, int end) {
    const int size = int(m_text.size());
    m_anchor = std::clamp(start, 0, size);
    moveCursor(end, true);
}

QString DisplayLine::selectedText() const {
    return m_text.mid(selectionStart(), selectionEnd() - selectionStart());
}

void DisplayLine::copy() const {
    if (selectionEnd() > selectionStart())
        QGuiApplication::clipboard()->setText(selectedText());
}

void DisplayLine::cut() {
    copy();
    insert({});
}

void DisplayLine::paste() {
    // One line: a pasted line break would start a second.
    QString pasted = QGuiApplication::clipboard()->text();
    pasted.replace('\n', ' ').remove('\r');
    insert(pasted);
}

void DisplayLine::insert(const QString& text) {
    if (text.isEmpty() && selectionEnd() == selectionStart())
        return;
    Edit edit{selectionStart(), selectedText(), text};
    m_edits.resize(m_done);
    // Typing goes back in one undo as far as the last other edit.
    if (!m_edits.isEmpty() && edit.removed.isEmpty() && !m_edits.last().inserted.isEmpty() &&
        m_edits.last().at + m_edits.last().inserted.size() == edit.at)
        m_edits.last().inserted += text;
    else
        m_edits.append(edit);
    m_done = m_edits.size();
    apply(edit, true);
}

void DisplayLine::undo() {
    if (m_done > 0)
        apply(m_edits[--m_done], false);
}

void DisplayLine::redo() {
    if (m_done < m_edits.size())
        apply(m_edits[m_done++], true);
}

void DisplayLine::apply(const Edit& edit, bool forward) {
    const QString& out = forward ? edit.removed : edit.inserted;
    const QString& in = forward ? edit.inserted : edit.removed;
    m_text.replace(edit.at, out.size(), in);
    m_anchor = m_cursor = edit.at + int(in.size());
    m_first = std::min(m_first, m_cursor);
    scrollToCursor();
    announce();
}

QRect DisplayLine::textArea() const {
    QStyleOptionFrame option;
    option.initFrom(this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    return rect().adjusted(frame + horizontalMargin, frame + verticalMargin,
                           -frame - horizontalMargin, -frame - verticalMargin);
}

void DisplayLine::relayout() {
    const qreal width = textArea().width();
    const int rest = int(m_text.size()) - m_first;
    for (int take = firstGuess;; take *= 2) {
        take = std::min(take, rest);
        QString piece = m_text.mid(m_first, take);
        if (m_cursor - m_first <= piece.size())
            piece.insert(m_cursor - m_first, m_composing);
        m_shown.layout(piece, font());
        if (take == rest || m_shown.width() > width)
            break;
    }
    update();
}

void DisplayLine::scrollToCursor() {
    const qreal width = textArea().width();
    if (m_cursor < m_first) {
        m_first = m_cursor;
    } else {
        relayout();
        const int shown = int(m_shown.text().size());
        if (caretShown() <= shown && m_shown.cursorToX(caretShown()) <= width)
            return;
        // The caret beyond the right edge: the text before it, laid out backwards from it until it
        // fills the box, tells which character comes to stand at the left edge.
        for (int take = firstGuess;; take *= 2) {
            const int from = std::max(0, m_cursor - take);
            ShownText before;
            before.layout(m_text.mid(from, m_cursor - from), font());
            if (from == 0 || before.width() > width) {
                int first = before.xToCursor(before.width() - width);
                if (before.cursorToX(first) < before.width() - width)
                    first = before.nextCursor(first, QTextLayout::SkipCharacters);
                m_first = from + first;
                break;
            }
        }
    }
    relayout();
}

int DisplayLine::step(int position, int direction, QTextLayout::CursorMode mode) const {
    const int from = std::max(0, position - stepReach);
    ShownText around;
    around.layout(m_text.mid(from, 2 * stepReach), font());
    return from + (direction > 0 ? around.nextCursor(position - from, mode)
                                 : around.previousCursor(position - from, mode));
}

void DisplayLine::moveCursor(int position, bool select) {
    m_cursor = std::clamp(position, 0, int(m_text.size()));
    if (!select)
        m_anchor = m_cursor;
    scrollToCursor();
    restartBlinking();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, m_cursor);
        QAccessible::updateAccessibility(&moved);
    }
}

QRect DisplayLine::cursorRect() const {
    const QRect area = textArea();
    const int x = area.left() + int(m_shown.cursorToX(caretShown()));
    return QRect(x, area.top(), 1, int(m_shown.lineHeight()));
}

int DisplayLine::positionAt(const QPoint& point) const {
    const QRect area = textArea();
    if (point.x() < area.left())
        return m_first > 0 ? step(m_first, -1, QTextLayout::SkipCharacters) : 0;
    return m_first + m_shown.xToCursor(point.x() - area.left());
}

void DisplayLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.rect = rect();
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

    const QRect area = textArea();
    painter.setClipRect(area);
    const QPalette& p = palette();
    ShownText::Selection selection;
    selection.start = std::max(selectionStart() - m_first, 0);
    selection.end = std::max(selectionEnd() - m_first, 0);
    selection.background = p.color(QPalette::Highlight);
    selection.text = p.color(QPalette::HighlightedText);
    m_shown.draw(painter, area.topLeft(), p.color(QPalette::Text), selection);
    if (!m_composing.isEmpty()) {
        const int at = m_cursor - m_first;
        const qreal bottom = area.top() + m_shown.lineHeight() - 1;
        painter.fillRect(QRectF(QPointF(area.left() + m_shown.cursorToX(at), bottom - 1),
                                QPointF(area.left() + m_shown.cursorToX(caretShown()), bottom)),
                         p.color(QPalette::Text));
    }
    if (m_caretShown && hasFocus())
        painter.fillRect(cursorRect(), p.color(QPalette::Text));
}

void DisplayLine::keyPressEvent(QKeyEvent* event) {
    const auto moves = [&](QKeySequence::StandardKey plain, QKeySequence::StandardKey selecting,
                           auto to) {
        if (event->matches(plain))
            moveCursor(to(), false);
        else if (event->matches(selecting))
            moveCursor(to(), true);
        else
            return false;
        return true;
    };
    const int size = int(m_text.size());
    using C = QTextLayout::CursorMode;
    if (moves(QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
              [&] { return step(m_cursor, 1, C::SkipCharacters); }) ||
        moves(QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
              [&] { return step(m_cursor, -1, C::SkipCharacters); }) ||
        moves(QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
              [&] { return step(m_cursor, 1, C::SkipWords); }) ||
        moves(QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
              [&] { return step(m_cursor, -1, C::SkipWords); }) ||
        moves(QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, [] { return 0; }) ||
        moves(QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
              [] { return 0; }) ||
        moves(QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, [&] { return size; }) ||
        moves(QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
              [&] { return size; }))
        return;
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (selectionEnd() == selectionStart())
            m_anchor = step(m_cursor, event->key() == Qt::Key_Delete ? 1 : -1, C::SkipCharacters);
        insert({});
    } else if (const QString typed = event->text();
               !typed.isEmpty() && typed.at(0).isPrint() &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        insert(typed);
    } else {
        event->ignore();
    }
}

void DisplayLine::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_selecting = true;
    moveCursor(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void DisplayLine::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting)
        return;
    const QPoint at = event->position().toPoint();
    // Beyond the right edge the selection goes on by a character a move.
    moveCursor(at.x() > textArea().right() ? step(m_cursor, 1, QTextLayout::SkipCharacters)
                                           : positionAt(at),
               true);
}

void DisplayLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_selecting = false;
}

void DisplayLine::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer, without the spaces after it.
    const int at = positionAt(event->position().toPoint());
    int end = step(at, 1, QTextLayout::SkipWords);
    const int start = end > at ? step(end, -1, QTextLayout::SkipWords) : at;
    while (end > start && m_text[end - 1].isSpace())
        --end;
    setSelection(start, end);
}

void DisplayLine::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool selected = selectionEnd() > selectionStart();
    menu.addAction(tr("&Undo"), QKeySequence::Undo, this, &DisplayLine::undo)
        ->setEnabled(m_done > 0);
    menu.addAction(tr("&Redo"), QKeySequence::Redo, this, &DisplayLine::redo)
        ->setEnabled(m_done < m_edits.size());
    menu.addSeparator();
    menu.addAction(tr("Cu&t"), QKeySequence::Cut, this, &DisplayLine::cut)->setEnabled(selected);
    menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &DisplayLine::copy)->setEnabled(selected);
    menu.addAction(tr("&Paste"), QKeySequence::Paste, this, &DisplayLine::paste)
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("Delete"), this, [this] { insert({}); })->setEnabled(selected);
    menu.addSeparator();
    menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &DisplayLine::selectAll)
        ->setEnabled(!m_text.isEmpty());
    menu.exec(event->globalPos());
}

void DisplayLine::focusInEvent(QFocusEvent* event) {
    restartBlinking();
    QWidget::focusInEvent(event);
}

void DisplayLine::focusOutEvent(QFocusEvent* event) {
    m_blink.stop();
    m_caretShown = false;
    update();
    QWidget::focusOutEvent(event);
}

void DisplayLine::restartBlinking() {
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blink.start(flash / 2, this);
    update();
}

void DisplayLine::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_blink.timerId())
        return QWidget::timerEvent(event);
    m_caretShown = !m_caretShown;
    update();
}

void DisplayLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        scrollToCursor();
}

void DisplayLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollToCursor();
}

void DisplayLine::inputMethodEvent(QInputMethodEvent* event) {
    // Composing starts where the selection was, as typing does.
    if (!event->preeditString().isEmpty() && m_composing.isEmpty())
        insert({});
    m_composing = event->preeditString();
    if (!event->commitString().isEmpty())
        insert(event->commitString());
    else
        scrollToCursor();
    event->accept();
}

QVariant DisplayLine::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return cursorRect();
    case Qt::ImCursorPosition:
        return m_cursor - std::max(0, m_cursor - stepReach);
    case Qt::ImSurroundingText: {
        const int from = std::max(0, m_cursor - stepReach);
        return m_text.mid(from, 2 * stepReach);
    }
    case Qt::ImCurrentSelection:
        return selectedText();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void DisplayLine::announce() {
    if (m_announcing || !QAccessible::isActive())
        return;
    m_announcing = true;
    QTimer::singleShot(announcePauseMs, this, [this] {
        m_announcing = false;
        QAccessibleTextUpdateEvent changed(this, 0, m_announced, m_text);
        m_announced = m_text;
        QAccessible::updateAccessibility(&changed);
    });
}
