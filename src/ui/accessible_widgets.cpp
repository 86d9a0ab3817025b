#include "accessible_widgets.h"

#include "answer_notice.h"
#include "display_label.h"
#include "display_line.h"
#include "spoken_text.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <tuple>

namespace {

using Side = SpokenText::Side;

// The text from one offset to another, either clamped to the text; an end below 0 is the text's.
QString between(const QString& all, int startOffset, int endOffset) {
    // The start is clamped first because it is the lower bound for the end. In "ABCDE", 2 to -1
    // gives "CDE", 3 to 1 gives an empty string, and 9 to 12 becomes 5 to 5, empty too.
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    endOffset =
        endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

// The same of a spoken text, made for the range asked for alone.
QString between(const SpokenText& all, int startOffset, int endOffset) {
    startOffset = std::clamp(startOffset, 0, all.size());
    endOffset = endOffset < 0 ? all.size() : std::clamp(endOffset, startOffset, all.size());
    return all.text(startOffset, endOffset);
}

// One run of attributes for the whole text, which has none that change along it: the run holds
// every character, the last one too.
QString oneRun(int offset, int size, int* startOffset, int* endOffset) {
    // The offset just past the last character counts as inside, since a caret can stand there:
    // with five characters, offset 5 gives 0 to 5 and offset 6 gives -1 to -1.
    const bool inside = offset >= 0 && offset <= size;
    *startOffset = inside ? 0 : -1;
    *endOffset = inside ? size : -1;
    return {};
}

// The read window's display: an editable text whose offsets are the spoken text's.
class AccessibleDisplayLine : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
public:
    explicit AccessibleDisplayLine(DisplayLine* line)
        : QAccessibleWidget(line, QAccessible::EditableText) {}

    // The cast holds because accessibleWidget() makes this adapter only for an object that
    // qobject_cast found to be a DisplayLine.
    DisplayLine* line() const { return static_cast<DisplayLine*>(widget()); }
    const SpokenText& spoken() const { return line()->spoken(); }

    // Each text interface is a separate base with its own address inside this object. The cast to
    // that base must come before the conversion to void*, or Qt would call through the wrong
    // table.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // The value is the spoken text, the same string that the offsets below count in; name and
    // description come from the base class.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return spoken().text();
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
            *startOffset = spoken().fromShown(line()->selectionStart());
            *endOffset = spoken().fromShown(line()->selectionEnd());
        }
    }
    int selectionCount() const override {
        return line()->selectionStart() != line()->selectionEnd() ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override { line()->setCursorPosition(line()->cursorPosition()); }
    void setSelection(int, int startOffset, int endOffset) override {
        line()->setSelection(shown(startOffset), shown(endOffset, true));
    }
    int cursorPosition() const override { return spoken().fromShown(line()->cursorPosition()); }
    void setCursorPosition(int position) override { line()->setCursorPosition(shown(position)); }
    QString text(int startOffset, int endOffset) const override {
        return between(spoken(), startOffset, endOffset);
    }
    int characterCount() const override { return spoken().size(); }
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= spoken().size())
            return {};
        const QRect box = line()->characterBox(spoken().toShown(offset));
        return box.isEmpty() ? box : box.translated(line()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        const int at = line()->characterAt(line()->mapFromGlobal(point));
        return at < 0 ? -1 : spoken().fromShown(at);
    }
    void scrollToSubstring(int startIndex, int) override { setCursorPosition(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        return oneRun(offset, spoken().size(), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        return spoken().unit(offset, boundary, Side::before, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        return spoken().unit(offset, boundary, Side::at, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        return spoken().unit(offset, boundary, Side::after, startOffset, endOffset);
    }

    void deleteText(int startOffset, int endOffset) override {
        replaceText(startOffset, endOffset, {});
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // insert() is told no position, so the range has to be selected first. Deleting is a
    // replacement by nothing, and inserting is the replacement of an empty range, so each edit
    // takes this path.
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        setSelection(0, startOffset, endOffset);
        line()->insert(text);
    }

private:
    // Clamps before converting, because a reader may ask with offsets from an earlier, longer
    // text: with a size of 4, 9 becomes 4 and -3 becomes 0.
    int shown(int offset, bool end = false) const {
        return spoken().toShown(std::clamp(offset, 0, spoken().size()), end);
    }
};

// A label that shows a frame or an answer: static text named by the caption of the frame it stands
// in, whose text is what it shows, read as the operator sees it, line by line as it is drawn, each
// character where it stands, so that a screen reader's review, which reads a window by what is
// where on it, reads it.
class AccessibleDisplayLabel : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleDisplayLabel(DisplayLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    const DisplayLabel* label() const { return static_cast<const DisplayLabel*>(widget()); }
    const SpokenText& spoken() const {
        if (m_revision != label()->revision()) {
            // The copy kept goes first, so that the label mends its characters in place
            // rather than copying a flood's text to keep this one.
            m_spoken = SpokenText();
            m_spoken = SpokenText(label()->characters());
            m_revision = label()->revision();
        }
        return m_spoken;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        // What a screen reader says of it at once: its beginning, for a flood.
        if (t == QAccessible::Description)
            return spoken().shown().spokenBeginning(plclink::toldAtOnce);
        return QAccessibleWidget::text(t);
    }

    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        return between(spoken(), startOffset, endOffset);
    }
    int characterCount() const override { return spoken().size(); }
    // Where the operator sees the character; one cut off at the bottom edge is below it, so that a
    // screen reader's review finds what can be seen, and where it ends, in the text's order.
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= spoken().size())
            return {};
        QRect room = label()->characterRect(spoken().toShown(offset));
        if (room.isEmpty())
            room = QRect(label()->contentsRect().left(), label()->height(), 1, 1);
        return QRect(label()->mapToGlobal(room.topLeft()), room.size());
    }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        return oneRun(offset, spoken().size(), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        return unit(offset, boundary, Side::before, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        return unit(offset, boundary, Side::at, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        return unit(offset, boundary, Side::after, startOffset, endOffset);
    }

private:
    // A line is one the label draws, and all that is cut off at the bottom is one more.
    QString unit(int offset, QAccessible::TextBoundaryType boundary, Side side, int* startOffset,
                 int* endOffset) const {
        const int size = spoken().size();
        if (boundary != QAccessible::LineBoundary || offset < 0 || offset > size || size == 0)
            return spoken().unit(offset, boundary, side, startOffset, endOffset);
        auto [start, end] = line(std::min(offset, size - 1));
        if (side == Side::before)
            std::tie(start, end) = start == 0 ? std::pair{0, 0} : line(start - 1);
        else if (side == Side::after)
            std::tie(start, end) = end >= size ? std::pair{size, size} : line(end);
        *startOffset = start;
        *endOffset = end;
        return spoken().text(start, end);
    }
    // The spoken line that holds `offset`.
    std::pair<int, int> line(int offset) const {
        const auto [first, second] = label()->lineAt(spoken().toShown(offset));
        if (first < 0)
            return {spoken().fromShown(label()->shownSize()), spoken().size()};
        return {spoken().fromShown(first), spoken().fromShown(second)};
    }

    // Mutable because the const queries refill it. The text starts empty and the revision at 0, so
    // a label still at revision 0 is taken to have no text.
    mutable SpokenText m_spoken;
    mutable quint64 m_revision = 0;
};

// A data box: the toolkit's text box, with text queries that answer at once.
class AccessibleDataBox : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    explicit AccessibleDataBox(QLineEdit* box)
        : QAccessibleWidget(box, QAccessible::EditableText) {}

    QLineEdit* box() const { return static_cast<QLineEdit*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return box()->text();
        return QAccessibleWidget::text(t);
    }
    // Setting the value replaces the whole content, which in Qt also clears the undo history.
    // Edits of a part go through replaceText() instead.
    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Value)
            box()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    // Both flags come from the one property, read at each query, so they stay opposites when the
    // box is switched to read-only and back.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !box()->isReadOnly();
        s.readOnly = box()->isReadOnly();
        s.selectableText = true;
        return s;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // Without a selection QLineEdit reports its start as -1; the test keeps that from the
        // reader, who gets 0 and 0.
        if (selectionIndex == 0 && box()->hasSelectedText()) {
            *startOffset = box()->selectionStart();
            *endOffset = box()->selectionEnd();
        }
    }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override { box()->deselect(); }
    // QLineEdit wants a start and a length, and a negative length selects backwards. With five
    // characters, 2 to 9 becomes start 2, length 3; 4 to 1 becomes start 4, length -3, with the
    // caret left at 1.
    void setSelection(int, int startOffset, int endOffset) override {
        const int size = int(box()->text().size());
        startOffset = std::clamp(startOffset, 0, size);
        endOffset = std::clamp(endOffset, 0, size);
        box()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return box()->cursorPosition(); }
    void setCursorPosition(int position) override { box()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        return between(box()->text(), startOffset, endOffset);
    }
    int characterCount() const override { return int(box()->text().size()); }
    // From where the caret stands, which the box scrolls into view.
    QRect characterRect(int offset) const override {
        const QString all = box()->text();
        if (offset < 0 || offset >= all.size())
            return {};
        const QFontMetrics metrics(box()->font());
        const int cursor = box()->cursorPosition();
        const QRect caret = box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // Going back from the caret by the width of the text before it finds where the text
        // begins, even when scrolled. With characters 8 pixels wide and the caret at x 40 after
        // four of them, the text begins at 8 and the character at offset 2 at 24.
        const int x = caret.x() - metrics.horizontalAdvance(all.left(cursor)) +
                      metrics.horizontalAdvance(all.left(offset));
        const int width = metrics.horizontalAdvance(all.mid(offset, 1));
        return QRect(box()->mapToGlobal(QPoint(x, caret.y())), QSize(width, caret.height()));
    }
    // cursorPositionAt() finds a nearest position for any point, so the test of the rectangle is
    // what gives -1 outside the box. Inside it, a point beyond the last character gives the text's
    // length.
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint at = box()->mapFromGlobal(point);
        if (!box()->rect().contains(at))
            return -1;
        return box()->cursorPositionAt(at);
    }
    void scrollToSubstring(int startIndex, int) override { box()->setCursorPosition(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        return oneRun(offset, characterCount(), startOffset, endOffset);
    }
    // Uses the form of unit() that takes the text itself, since the box's text is read as it
    // stands and no spoken version is kept.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        return SpokenText::unit(box()->text(), offset, boundary, Side::before, startOffset,
                                endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        return SpokenText::unit(box()->text(), offset, boundary, Side::at, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        return SpokenText::unit(box()->text(), offset, boundary, Side::after, startOffset,
                                endOffset);
    }

    void deleteText(int startOffset, int endOffset) override {
        replaceText(startOffset, endOffset, {});
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // insert() puts the text in place of the selection and applies the box's validator. Where that
    // accepts it, replacing 1 to 3 of "1234" by "A" gives "1A4", and deleting the same range gives
    // "14".
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        setSelection(0, startOffset, endOffset);
        box()->insert(text);
    }
};

// Qt asks with the object's own class name first and then with those of its base classes, until a
// factory answers. The interface returned belongs to Qt, which deletes it along with the object.
QAccessibleInterface* accessibleWidget(const QString& className, QObject* object) {
    if (auto* line = qobject_cast<DisplayLine*>(object); line && className == "DisplayLine")
        return new AccessibleDisplayLine(line);
    // dynamic_cast goes by the C++ type alone, so a label is recognised whatever class name Qt is
    // asking about.
    if (auto* label = dynamic_cast<DisplayLabel*>(object))
        return new AccessibleDisplayLabel(label);
    // Matching the name lets a class derived from QLineEdit be offered to the factories under its
    // own name before it is treated as a plain box.
    if (auto* box = qobject_cast<QLineEdit*>(object); box && className == "QLineEdit")
        return new AccessibleDataBox(box);
    // Named and described as any widget is; what it is to a screen reader is its role.
    if (auto* notice = dynamic_cast<AnswerNotice*>(object))
        return new QAccessibleWidget(notice, QAccessible::Notification);
    // Null sends Qt on to the other factories and then to the next base class. A null object ends
    // here too, as each cast above gives null for it.
    return nullptr;
}

} // namespace

namespace plclink::accessible {

namespace {

// A text box selects its text when Tab brings the focus to it and drops the selection when the
// focus leaves, both inside the focus change, before a screen reader learns of it: it would tell
// the selection, then the box with the selection again, and tell the box left behind that its text
// was unselected. From the first focus event of a change to its end (or, for a popup's, which
// has no end the toolkit tells, to the end of the event loop's turn), the selection and caret
// events of the widgets whose focus changes are not passed on; the focus event that follows the
// change tells the box and its selection once.
class FocusChangeQuiet : public QObject {
public:
    FocusChangeQuiet()
        : QObject(qApp) {
        s_quiet = this;
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this] { m_changing.clear(); });
        s_passOn = QAccessible::installUpdateHandler(&FocusChangeQuiet::update);
    }
    ~FocusChangeQuiet() override { s_quiet = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) ||
            !watched->isWidgetType())
            return false;
        if (m_changing.isEmpty())
            QTimer::singleShot(0, this, [this] { m_changing.clear(); });
        m_changing.append(watched);
        return false;
    }

private:
    bool quiets(const QAccessibleEvent* event) const {
        if (event->type() != QAccessible::TextSelectionChanged &&
            event->type() != QAccessible::TextCaretMoved)
            return false;
        return std::any_of(m_changing.begin(), m_changing.end(),
                           [&](const QPointer<QObject>& o) { return o == event->object(); });
    }

    // Passes an event on as the toolkit would have without this: to the handler that was in
    // place, or to the platform's screen reader bridge where there was none. Whoever has put a
    // handler in place since, and called this one, stays in place.
    static void update(QAccessibleEvent* event) {
        if (s_quiet && s_quiet->quiets(event))
            return;
        const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(s_passOn);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(current);
    }

    QList<QPointer<QObject>> m_changing;
    static inline FocusChangeQuiet* s_quiet = nullptr;
    static inline QAccessible::UpdateHandler s_passOn = nullptr;
};

} // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleWidget);
        new FocusChangeQuiet;
        return true;
    }();
    (void)installed;
}

} // namespace plclink::accessible
