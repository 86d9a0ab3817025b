// An answer's bytes in a display like the read window's, put there as the window puts them, then
// what an operator does with them: keys, typing, the input method, clicks and drags, the
// clipboard, undo, resizing, painting, with a screen reader told of every change. Input: the
// answer, then one operation after another. After each, every position the display keeps or
// tells stands at the start of a character as the whole text, laid out, draws it, and the text
// a screen reader reads is the one the text's characters, made afresh, give: a walk by
// characters meets each character once, in order, its unit a mark's name alone or the
// character itself.

#include "widgets.h"

#include "characters.h"
#include "decoding.h"
#include "display_line.h"
#include "look.h"
#include "read_window.h"
#include "shown_text.h"

#include <QAccessible>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <fuzzer/FuzzedDataProvider.h>

using namespace plclink;

namespace {

const struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
} keys[] = {
    {Qt::Key_Left, Qt::NoModifier},
    {Qt::Key_Right, Qt::NoModifier},
    {Qt::Key_Left, Qt::ShiftModifier},
    {Qt::Key_Right, Qt::ShiftModifier},
    {Qt::Key_Left, Qt::ControlModifier},
    {Qt::Key_Right, Qt::ControlModifier},
    {Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier},
    {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier},
    {Qt::Key_Home, Qt::NoModifier},
    {Qt::Key_End, Qt::NoModifier},
    {Qt::Key_Home, Qt::ShiftModifier},
    {Qt::Key_End, Qt::ShiftModifier},
    {Qt::Key_Backspace, Qt::NoModifier},
    {Qt::Key_Delete, Qt::NoModifier},
    {Qt::Key_Backspace, Qt::ControlModifier},
    {Qt::Key_Delete, Qt::ControlModifier},
    {Qt::Key_A, Qt::ControlModifier},
    {Qt::Key_C, Qt::ControlModifier},
    {Qt::Key_X, Qt::ControlModifier},
    {Qt::Key_V, Qt::ControlModifier},
    {Qt::Key_Z, Qt::ControlModifier},
    {Qt::Key_Y, Qt::ControlModifier},
    {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
    {Qt::Key_Insert, Qt::ShiftModifier},
};

void press(QWidget* w, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(w, &up);
}

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, modifiers);
    QApplication::sendEvent(w, &event);
}

QString someText(FuzzedDataProvider& input) {
    return QString::fromStdString(input.ConsumeRandomLengthString(16));
}

bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// Where the characters of a display's text start as it draws them: the whole text laid out in
// its font, its caret positions from start to end.
class Starts {
public:
    const QList<bool>& of(const DisplayLine& line) {
        if (line.text() == m_text && line.font() == m_font)
            return m_starts;
        m_text = line.text();
        m_font = line.font();
        ShownText whole;
        whole.layout(m_text, m_font);
        m_starts = QList<bool>(m_text.size() + 1, false);
        for (int at = 0; at < m_text.size(); at = whole.nextCursor(at))
            m_starts[at] = true;
        m_starts[m_text.size()] = true;
        return m_starts;
    }

private:
    QString m_text;
    QFont m_font;
    QList<bool> m_starts;
};

Starts starts;
const DisplayLine* current = nullptr;
// The display's text as the screen reader has been told it, change by change.
QString heardText;

bool isStart(int at) {
    const QList<bool>& found = starts.of(*current);
    return at >= 0 && at < found.size() && found[at];
}

int nextStart(int at) {
    do
        ++at;
    while (!isStart(at));
    return at;
}

// A screen reader's ear: reads every text it is told, and the display's own; none has half a
// character beyond the basic plane.
void told(QAccessibleEvent* event) {
    if (current == nullptr || event->object() != current)
        return;
    QString heard;
    if (event->type() == QAccessible::TextInserted) {
        heard = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    } else if (event->type() == QAccessible::TextRemoved) {
        heard = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
    } else if (event->type() == QAccessible::TextUpdated) {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        heard = updated->textRemoved() + updated->textInserted();
    }
    FUZZ_CHECK(!hasLoneSurrogate(heard));
    // Every change is told against the text told before: what it says was removed was there.
    const auto change = [](int at, const QString& removed, const QString& inserted) {
        FUZZ_CHECK(at >= 0 && at <= heardText.size());
        FUZZ_CHECK(heardText.mid(at, removed.size()) == removed);
        heardText.replace(at, removed.size(), inserted);
    };
    if (event->type() == QAccessible::TextUpdated) {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        change(e->changePosition(), e->textRemoved(), e->textInserted());
    } else if (event->type() == QAccessible::TextInserted) {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        change(e->changePosition(), {}, e->textInserted());
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        change(e->changePosition(), e->textRemoved(), {});
    }
    if (QAccessibleInterface* reader = event->accessibleInterface())
        (void)reader->text(QAccessible::Value);
}

// The character at each point of the box is the one whose box holds it, and a click there puts
// the caret at one of its edges.
void checkPoint(DisplayLine& line, int x) {
    const QPoint point(x, line.height() / 2);
    const int at = line.characterAt(point);
    if (at >= 0) {
        FUZZ_CHECK(isStart(at));
        const QRect box = line.characterBox(at);
        FUZZ_CHECK(!box.isEmpty() && box.left() <= x && x <= box.right() + 1);
    }
    for (int i = line.firstShown(); i < line.text().size();) {
        const QRect box = line.characterBox(i);
        if (box.isEmpty())
            break;
        FUZZ_CHECK(box.right() <= line.textArea().right());
        // A pixel of room either side for the rounding of the boxes to whole pixels.
        if (box.left() < x && x < box.right())
            FUZZ_CHECK(at == i);
        i = nextStart(i);
    }
}

// The spoken text's units, walked as a screen reader walks them, against the characters of the
// text made afresh: disjoint, in order, covering the spoken text but for the spaces that set marks
// off, each one shown character and back; the walk ends in at most as many steps as there are
// characters.
void checkSpoken(DisplayLine& line) {
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&line)->textInterface();
    const plclink::Characters made(line.text());
    const SpokenText& spoken = line.spoken();
    const QString all = text->text(0, text->characterCount());
    FUZZ_CHECK(all == made.spoken());
    int start = 0;
    int end = 0;
    QString unit = text->textAtOffset(0, QAccessible::CharBoundary, &start, &end);
    int steps = 0;
    int previousEnd = 0;
    int shown = 0;
    while (!unit.isEmpty()) {
        FUZZ_CHECK(++steps <= made.size());
        FUZZ_CHECK(start >= previousEnd && end > start && unit == all.mid(start, end - start));
        FUZZ_CHECK(all.mid(previousEnd, start - previousEnd).trimmed().isEmpty());
        const plclink::Characters::Character c = made.at(shown);
        FUZZ_CHECK(unit == (c.isMark() ? c.name : made.text().mid(c.start, c.end - c.start)));
        FUZZ_CHECK(spoken.fromShown(c.start) == start);
        FUZZ_CHECK(made.at(spoken.toShown(start)).start == c.start);
        FUZZ_CHECK(made.at(spoken.toShown(end - 1)).start == c.start);
        previousEnd = end;
        shown = c.end;
        unit = text->textAfterOffset(start, QAccessible::CharBoundary, &start, &end);
    }
    FUZZ_CHECK(shown == made.size() && previousEnd == all.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The display as the read window has it: its font, colours and size. A fresh one for every
    // input, inside a window on screen for the whole run.
    static ReadWindow* window = [] {
        // A screen reader listens: every change is told, and read. What a platform does when a
        // screen reader starts; the offscreen platform has none to start one.
        QAccessible::installUpdateHandler(told);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        FUZZ_CHECK(QAccessible::isActive());
        auto* w = new ReadWindow;
        w->show();
        return w;
    }();
    const DisplayLine* model = window->receiveDisplay;

    FuzzedDataProvider input(data, size);
    DisplayLine line(window);
    line.setFont(model->font());
    line.setPalette(model->palette());
    line.setGeometry(model->geometry());
    line.show();
    line.setFocus();
    current = &line;
    heardText.clear();
    line.setText(decoded(input.ConsumeRandomLengthString()));
    line.setCursorPosition(0);

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 10)) {
        case 0: {
            const Key& k = input.PickValueInArray(keys);
            press(&line, k.key, k.modifiers);
            break;
        }
        case 1:
            press(&line, Qt::Key_unknown, Qt::NoModifier, someText(input));
            break;
        case 2:
            line.setCursorPosition(input.ConsumeIntegral<int>());
            break;
        case 3:
            line.setSelection(input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>());
            break;
        case 4:
            line.resize(input.ConsumeIntegralInRange(0, largest.width()), line.height());
            break;
        case 5:
            paint(&line);
            break;
        case 6: {
            const QPoint at(input.ConsumeIntegralInRange(-50, largest.width() + 50),
                            line.height() / 2);
            const auto type =
                input.PickValueInArray({QEvent::MouseButtonPress, QEvent::MouseMove,
                                        QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick});
            const bool shift = input.ConsumeBool();
            const int under = line.characterAt(at);
            mouse(&line, type, at, shift ? Qt::ShiftModifier : Qt::NoModifier);
            // A click on a character puts the caret at one of its edges (unless it is the
            // third of a triple click, which selects all).
            if (type == QEvent::MouseButtonPress && !shift && under >= 0 &&
                line.selectedText() != line.text())
                FUZZ_CHECK(line.cursorPosition() == under ||
                           line.cursorPosition() == nextStart(under));
            break;
        }
        case 7:
            line.insert(someText(input));
            break;
        case 8: {
            QInputMethodEvent event(someText(input), {});
            if (input.ConsumeBool())
                event.setCommitString(someText(input));
            QApplication::sendEvent(&line, &event);
            break;
        }
        case 9:
            line.setText(decoded(input.ConsumeRandomLengthString()));
            break;
        case 10: {
            // What the input method and a screen reader ask of it.
            const QWidget& asked = line;
            (void)line.selectedText();
            (void)asked.inputMethodQuery(Qt::ImSurroundingText);
            (void)asked.inputMethodQuery(Qt::ImCursorRectangle);
            FUZZ_CHECK(!hasLoneSurrogate(asked.inputMethodQuery(Qt::ImSurroundingText).toString()));
            FUZZ_CHECK(
                !hasLoneSurrogate(asked.inputMethodQuery(Qt::ImCurrentSelection).toString()));
            checkPoint(line, input.ConsumeIntegralInRange(-50, largest.width() + 50));
            break;
        }
        }
        const int length = int(line.text().size());
        FUZZ_CHECK(line.cursorPosition() >= 0 && line.cursorPosition() <= length);
        FUZZ_CHECK(line.selectionStart() >= 0 && line.selectionEnd() <= length);
        FUZZ_CHECK(line.firstShown() >= 0 && line.firstShown() <= length);
        checkSpoken(line);
        // Nothing the operator does stands inside a character.
        FUZZ_CHECK(isStart(line.cursorPosition()) && isStart(line.selectionStart()) &&
                   isStart(line.selectionEnd()) && isStart(line.firstShown()));
    }
    paint(&line);
    current = nullptr;
    return 0;
}
