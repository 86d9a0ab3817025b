// An answer's bytes in a display like the read window's, put there as the window puts them, then
// what an operator does with them: keys, typing, the input method, clicks and drags, the
// clipboard, undo, resizing, painting. Input: the answer, then one operation after another.

#include "widgets.h"

#include "display_line.h"
#include "look.h"
#include "read_window.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The display as the read window has it: its font, colours and size. A fresh one for every
    // input, inside a window on screen for the whole run.
    static ReadWindow* window = [] {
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
    line.setText(look::visible(input.ConsumeRandomLengthString()));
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
            mouse(&line, type, at, input.ConsumeBool() ? Qt::ShiftModifier : Qt::NoModifier);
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
            line.setText(look::visible(input.ConsumeRandomLengthString()));
            break;
        case 10: {
            // What the input method and a screen reader ask of it.
            const QWidget& asked = line;
            (void)line.selectedText();
            (void)asked.inputMethodQuery(Qt::ImSurroundingText);
            (void)asked.inputMethodQuery(Qt::ImCursorRectangle);
            (void)asked.inputMethodQuery(Qt::ImCurrentSelection);
            break;
        }
        }
        const int length = int(line.text().size());
        FUZZ_CHECK(line.cursorPosition() >= 0 && line.cursorPosition() <= length);
        FUZZ_CHECK(line.selectionStart() >= 0 && line.selectionEnd() <= length);
        FUZZ_CHECK(line.firstShown() >= 0 && line.firstShown() <= length);
        // Nothing the operator does stands between the halves of a character.
        const auto splits = [&](int at) {
            return at > 0 && at < length && line.text()[at - 1].isHighSurrogate() &&
                   line.text()[at].isLowSurrogate();
        };
        FUZZ_CHECK(!splits(line.cursorPosition()) && !splits(line.selectionStart()) &&
                   !splits(line.selectionEnd()) && !splits(line.firstShown()));
    }
    paint(&line);
    return 0;
}
