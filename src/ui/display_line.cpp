#include "display_line.h"

#include "accessible_widgets.h"
#include "decoding.h"
#include "language.h"
#include "look.h"

#include <QAccessible>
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

#include <utility>

namespace {

// Room between the frame and the text, as the toolkit's own text box keeps it.
constexpr int horizontalMargin = 2;
constexpr int verticalMargin = 1;

// The first guess of how many characters fill the box; doubled until they do.
constexpr int firstGuess = 256;
// How much of the text around the caret the input method is shown.
constexpr int surroundingReach = 256;

// Whether a key's text is typing, as a line edit takes it: anything printable, a character
// beyond the basic plane, a format character (a joiner, a direction mark, which some keyboards
// give with Ctrl+Shift) or one for private use; but Ctrl with a key is a shortcut.
bool isTyping(const QKeyEvent& event) {
    const QString& text = event.text();
    if (text.isEmpty())
        return false;
    const char32_t c = plclink::codePointAt(text, 0).value;
    if (QChar::category(c) == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers held = event.modifiers() & ~Qt::KeypadModifier;
    if (held == Qt::ControlModifier || held == (Qt::ControlModifier | Qt::ShiftModifier) ||
        held & Qt::MetaModifier)
        return false;
    return QChar::isPrint(c) || QChar::category(c) == QChar::Other_PrivateUse;
}

// `text` for an input method, unit for unit, so that the positions told with it hold: an odd
// byte, a lone half of a pair, goes as the replacement character, for no other program should
// ever be given one.
QString withoutLoneSurrogates(QStringView text) {
    QString made = text.toString();
    for (qsizetype i = 0; i < made.size(); ++i) {
        if (made[i].isHighSurrogate() && i + 1 < made.size() && made[i + 1].isLowSurrogate())
            ++i;
        else if (made[i].isSurrogate())
            made[i] = QChar::ReplacementCharacter;
    }
    return made;
}

// How often a screen reader is told of a change at most.
constexpr int announcePauseMs = 100;
// How much of a change a screen reader is told in one event, in one turn of the event loop, in
// UTF-16 units: made and taken in a small part of a frame's time.
constexpr int toldInATurn = 1 << 18;

} // namespace

DisplayLine::DisplayLine(QWidget* parent)
    : QWidget(parent) {
    plclink::accessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
}

void DisplayLine::setText(plclink::Characters characters, bool tellScreenReader) {
    // A text to be told that is still untold goes first.
    if (!tellScreenReader && m_announcing)
        announceNewText();
    m_line.setText(std::move(characters));
    ++m_revision;
    if (!tellScreenReader)
        m_announcedRevision = m_revision;
    m_first = 0;
    scrollToCursor();
    if (m_announcing || !tellScreenReader || !QAccessible::isActive())
        return;
    m_announcing = true;
    QTimer::singleShot(announcePauseMs, this, [this] {
        if (m_announcing)
            announceNewText();
    });
}

void DisplayLine::setSelection(int start, int end) {
    m_line.setSelection(start, end);
    moveCursor(end, true);
}

void DisplayLine::copy() const {
    if (m_line.hasSelection())
        QGuiApplication::clipboard()->setText(plclink::readable(selectedText()));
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
    edited(m_line.insert(text));
}

void DisplayLine::undo() {
    edited(m_line.undo());
}

void DisplayLine::redo() {
    edited(m_line.redo());
}

void DisplayLine::edited(const LineText::Edit& edit) {
    if (edit.isEmpty())
        return;
    ++m_revision;
    // The text from the edit on changed: the left edge goes to a character's start before it.
    if (edit.at <= m_first)
        m_first = m_line.characterStart(edit.at);
    scrollToCursor();
    restartBlinking();
    announce();
}

QRect DisplayLine::textArea() const {
    QStyleOptionFrame option;
    option.initFrom(this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    return rect().adjusted(frame + horizontalMargin, frame + verticalMargin,
                           -frame - horizontalMargin, -frame - verticalMargin);
}

int DisplayLine::shownIndex(int index) const {
    return index - m_first + (index >= m_line.cursor() ? int(m_composing.size()) : 0);
}

int DisplayLine::textIndex(int shown) const {
    const int before = m_line.cursor() - m_first;
    return m_first + (shown <= before ? shown : std::max(before, shown - int(m_composing.size())));
}

void DisplayLine::relayout() {
    const qreal width = textArea().width();
    const int rest = m_line.size() - m_first;
    const plclink::Characters& characters = m_line.characters();
    for (int take = firstGuess;; take *= 2) {
        take = std::min(take, rest);
        const int to = take == rest
                           ? m_line.size()
                           : std::max(characters.start(m_first + take), characters.next(m_first));
        if (m_composing.isEmpty() || m_line.cursor() > to) {
            m_shown.layout(characters, m_first, to, font());
        } else {
            // The input method's text being composed is no part of the text, and is shown as
            // a text of its own would be.
            QString piece = m_line.text().mid(m_first, to - m_first);
            piece.insert(m_line.cursor() - m_first, m_composing);
            m_shown.layout(piece, font());
        }
        if (take == rest || m_shown.width() > width)
            break;
    }
    update();
}

void DisplayLine::scrollToCursor() {
    const qreal width = textArea().width();
    const int cursor = m_line.cursor();
    if (cursor < m_first) {
        m_first = cursor;
    } else {
        relayout();
        const int shown = int(m_shown.text().size());
        if (caretShown() <= shown && m_shown.cursorToX(caretShown()) <= width)
            return;
        // The caret beyond the right edge: the text before it, laid out backwards from it until it
        // fills the box, tells which character comes to stand at the left edge.
        for (int take = firstGuess;; take *= 2) {
            const int from = m_line.characterStart(std::max(0, cursor - take));
            ShownText before;
            before.layout(m_line.characters(), from, cursor, font());
            if (from == 0 || before.width() > width) {
                const qreal hidden = before.width() - width;
                int first = m_line.characterStart(from + before.xToCursor(hidden));
                if (before.cursorToX(first - from) < hidden)
                    first = m_line.nextCharacter(first);
                m_first = first;
                break;
            }
        }
    }
    relayout();
}

void DisplayLine::moveCursor(int position, bool select) {
    m_line.moveCursor(position, select);
    scrollToCursor();
    restartBlinking();
    if (!m_selecting)
        offerSelection();
    announce();
}

QRect DisplayLine::cursorRect() const {
    const QRect area = textArea();
    const int x = area.left() + int(m_shown.cursorToX(caretShown()));
    return QRect(x, area.top(), 1, int(m_shown.lineHeight()));
}

QRect DisplayLine::characterBox(int index) const {
    if (index < 0 || index >= m_line.size())
        return {};
    const int start = m_line.characterStart(index);
    const int end = m_line.nextCharacter(start);
    if (start < m_first || shownIndex(end) > m_shown.text().size())
        return {};
    const QRect area = textArea();
    const qreal left = m_shown.cursorToX(shownIndex(start));
    // Up to the input method's text being composed at the caret, not over it.
    const qreal right =
        m_shown.cursorToX(shownIndex(end) - (end == m_line.cursor() ? int(m_composing.size()) : 0));
    if (right > area.width())
        return {};
    return QRectF(area.left() + left, area.top(), right - left, m_shown.lineHeight())
        .toAlignedRect();
}

int DisplayLine::characterAt(const QPoint& point) const {
    const QRect area = textArea();
    if (!area.contains(point))
        return -1;
    const int shown = m_shown.characterAt(point.x() - area.left());
    // The input method's text being composed is none of the text's.
    if (shown < 0 || (shown >= caretShown() - m_composing.size() && shown < caretShown()))
        return -1;
    // Only a character wholly in view is at a point.
    const int at = textIndex(shown);
    const QRect box = characterBox(at);
    if (box.isEmpty() || point.x() < box.left() || point.x() > box.right() + 1)
        return -1;
    return at;
}

int DisplayLine::positionAt(const QPoint& point) const {
    const QRect area = textArea();
    if (point.x() < area.left())
        return m_line.previousCharacter(m_first);
    return m_line.characterStart(textIndex(m_shown.xToCursor(point.x() - area.left())));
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
        const int at = m_line.cursor() - m_first;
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
    const int size = m_line.size();
    const int cursor = m_line.cursor();
    // With a selection, Right and Left go to its end and its start, as in a line edit.
    const bool collapses = m_line.hasSelection() && !(event->modifiers() & Qt::ShiftModifier);
    if (moves(QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
              [&] { return collapses ? selectionEnd() : m_line.nextCharacter(cursor); }) ||
        moves(QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
              [&] { return collapses ? selectionStart() : m_line.previousCharacter(cursor); }) ||
        moves(QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
              [&] { return m_line.nextWord(cursor); }) ||
        moves(QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
              [&] { return m_line.previousWord(cursor); }) ||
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
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        edited(m_line.erase(false, true));
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        edited(m_line.erase(true, true));
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        edited(m_line.erase(event->key() == Qt::Key_Delete, false));
    } else if (isTyping(*event)) {
        insert(event->text());
    } else {
        event->ignore();
    }
}

void DisplayLine::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        // Pastes what is selected anywhere on the desktop, where the pointer is.
        QString pasted = QGuiApplication::clipboard()->text(QClipboard::Selection);
        pasted.replace('\n', ' ').remove('\r');
        moveCursor(positionAt(at), false);
        insert(pasted);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const bool select = event->modifiers() & Qt::ShiftModifier;
    if (!select && m_doubleClicked.isValid() &&
        m_doubleClicked.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (at - m_doubleClickedAt).manhattanLength() <
            QGuiApplication::styleHints()->startDragDistance()) {
        m_doubleClicked.invalidate();
        selectAll();
        return;
    }
    m_selecting = true;
    moveCursor(positionAt(at), select);
}

void DisplayLine::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting)
        return;
    const QPoint at = event->position().toPoint();
    // Beyond the right edge the selection goes on by a character a move.
    moveCursor(at.x() > textArea().right() ? m_line.nextCharacter(m_line.cursor()) : positionAt(at),
               true);
}

void DisplayLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        offerSelection();
    }
}

void DisplayLine::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const auto [start, end] = m_line.wordAt(positionAt(event->position().toPoint()));
    setSelection(start, end);
    m_doubleClicked.start();
    m_doubleClickedAt = event->position().toPoint();
}

void DisplayLine::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // The menu of the toolkit's own line edits, in its words and its translations.
    const auto words = [](const char* text) {
        return plclink::language::toolkit("QLineEdit", text);
    };
    const bool selected = m_line.hasSelection();
    menu.addAction(words("&Undo"), QKeySequence::Undo, this, &DisplayLine::undo)
        ->setEnabled(m_line.canUndo());
    menu.addAction(words("&Redo"), QKeySequence::Redo, this, &DisplayLine::redo)
        ->setEnabled(m_line.canRedo());
    menu.addSeparator();
    menu.addAction(words("Cu&t"), QKeySequence::Cut, this, &DisplayLine::cut)->setEnabled(selected);
    menu.addAction(words("&Copy"), QKeySequence::Copy, this, &DisplayLine::copy)
        ->setEnabled(selected);
    menu.addAction(words("&Paste"), QKeySequence::Paste, this, &DisplayLine::paste)
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(words("Delete"), this, [this] { insert({}); })->setEnabled(selected);
    menu.addSeparator();
    menu.addAction(words("Select All"), QKeySequence::SelectAll, this, &DisplayLine::selectAll)
        ->setEnabled(m_line.size() > 0);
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
    if (event->timerId() == m_tellingTimer.timerId()) {
        tellOnward();
        return;
    }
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
    // What the input method replaces, from the caret: the text it committed goes there; without
    // a commit the caret stays where it was, after what was taken out.
    const int cursor = m_line.cursor();
    const int replaced = event->replacementLength();
    if (replaced > 0 || event->replacementStart() != 0) {
        const int from = std::clamp(cursor + event->replacementStart(), 0, m_line.size());
        m_line.setSelection(from, std::min(from + replaced, m_line.size()));
        if (event->commitString().isEmpty()) {
            const int taken = m_line.selectionEnd() - m_line.selectionStart();
            const int takenBefore = std::clamp(cursor - m_line.selectionStart(), 0, taken);
            edited(m_line.insert({}));
            m_line.moveCursor(cursor - takenBefore, false);
        }
    }
    // Composing starts where the selection was, as typing does.
    if (!event->preeditString().isEmpty() && m_composing.isEmpty())
        insert({});
    m_composing = event->preeditString();
    if (!event->commitString().isEmpty())
        insert(event->commitString());
    // The selection it asks for, at positions in the text it was told of.
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type != QInputMethodEvent::Selection)
            continue;
        const int from = surroundingStart();
        m_line.setSelection(from + a.start, from + a.start + a.length);
    }
    scrollToCursor();
    restartBlinking();
    announce();
    event->accept();
}

int DisplayLine::surroundingStart() const {
    return m_line.characterStart(m_line.cursor() - surroundingReach);
}

QVariant DisplayLine::inputMethodQuery(Qt::InputMethodQuery query) const {
    const int cursor = m_line.cursor();
    const int from = surroundingStart();
    const int to = m_line.characterStart(cursor + surroundingReach);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return cursorRect();
    case Qt::ImCursorPosition:
        return cursor - from;
    case Qt::ImAnchorPosition:
        // The text it is told of is around the caret: an anchor beyond it is at its edge.
        return std::clamp(m_line.anchor(), from, to) - from;
    case Qt::ImSurroundingText:
        return withoutLoneSurrogates(m_line.text().mid(from, to - from));
    case Qt::ImCurrentSelection:
        return withoutLoneSurrogates(selectedText());
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void DisplayLine::offerSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (m_line.hasSelection() && clipboard->supportsSelection())
        clipboard->setText(plclink::readable(selectedText()), QClipboard::Selection);
}

const SpokenText& DisplayLine::spoken() const {
    if (m_spokenRevision != m_revision) {
        m_spoken = SpokenText(m_line.characters());
        m_spokenRevision = m_revision;
    }
    return m_spoken;
}

void DisplayLine::announce() {
    if (!QAccessible::isActive())
        return;
    // The text first, so that the caret and the selection are told in the text they are in;
    // while a long change is being made, they are told once it has been.
    announceNewText();
    if (m_telling)
        return;
    const SpokenText& now = spoken();
    const int cursor = now.fromShown(m_line.cursor());
    if (cursor != m_announcedCursor) {
        m_announcedCursor = cursor;
        QAccessibleTextCursorEvent moved(this, m_announcedCursor);
        QAccessible::updateAccessibility(&moved);
    }
    // An empty selection is none, wherever the caret stands.
    const int start = m_line.hasSelection() ? now.fromShown(selectionStart()) : 0;
    const int end = m_line.hasSelection() ? now.fromShown(selectionEnd()) : 0;
    if (start != m_announcedStart || end != m_announcedEnd) {
        m_announcedStart = start;
        m_announcedEnd = end;
        QAccessibleTextSelectionEvent selected(this, m_announcedStart, m_announcedEnd);
        selected.setCursorPosition(m_announcedCursor);
        QAccessible::updateAccessibility(&selected);
    }
}

void DisplayLine::announceNewText() {
    m_announcing = false;
    // A change still being told goes on to its end first; what came since is told after it.
    if (m_telling || m_announcedRevision == m_revision)
        return;
    const plclink::Characters& now = m_line.characters();
    const SpokenChange change = spokenChange(m_announced, now);
    const plclink::Characters was = std::exchange(m_announced, now);
    m_announcedRevision = m_revision;
    if (change.isEmpty())
        return;
    if (change.removed + change.inserted <= toldInATurn) {
        QAccessibleTextUpdateEvent changed(this, change.at,
                                           was.spoken(change.at, change.at + change.removed),
                                           now.spoken(change.at, change.at + change.inserted));
        QAccessible::updateAccessibility(&changed);
        return;
    }
    m_telling = Telling{was, now, change, 0, 0};
    tellOnward();
}

void DisplayLine::tellOnward() {
    // A change of millions of characters is told a piece a turn of the event loop, what was
    // removed first, then what was put in, so that neither the operator's screen nor the
    // listener has to take all of it at once.
    Telling& t = *m_telling;
    if (t.removedTold < t.change.removed) {
        const int piece = std::min(toldInATurn, t.change.removed - t.removedTold);
        const int from = t.change.at + t.removedTold;
        QAccessibleTextRemoveEvent removed(this, t.change.at, t.was.spoken(from, from + piece));
        t.removedTold += piece;
        QAccessible::updateAccessibility(&removed);
    } else if (t.insertedTold < t.change.inserted) {
        const int piece = std::min(toldInATurn, t.change.inserted - t.insertedTold);
        const int from = t.change.at + t.insertedTold;
        QAccessibleTextInsertEvent inserted(this, from, t.now.spoken(from, from + piece));
        t.insertedTold += piece;
        QAccessible::updateAccessibility(&inserted);
    }
    if (t.removedTold < t.change.removed || t.insertedTold < t.change.inserted) {
        m_tellingTimer.start(0, this);
        return;
    }
    m_tellingTimer.stop();
    m_telling.reset();
    // What came meanwhile, then the caret and the selection in the text now told.
    announce();
}
