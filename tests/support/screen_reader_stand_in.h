#pragma once

// A stand-in for a screen reader inside a test: accessibility on, and every event that a widget
// raises read back at once, as a screen reader reads it: the text the event carries, then the
// widget's name, value and the text around its caret. An event that carries or points at text
// already freed then fails under AddressSanitizer, and a query that never returns hangs the test.

#include <QAccessible>
#include <QString>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace plclink::test {

// What a platform does when a screen reader starts: Qt's offscreen platform, on which the tests
// run, has no screen reader of its own to start one.
inline void turnAccessibilityOn() {
    if (QPlatformAccessibility* accessibility =
            QGuiApplicationPrivate::platformIntegration()->accessibility())
        accessibility->setActive(true);
}

inline void readEveryAccessibleEvent() {
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        QString heard;
        if (event->type() == QAccessible::TextInserted)
            heard += static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
        else if (event->type() == QAccessible::TextRemoved)
            heard += static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
        else if (event->type() == QAccessible::TextUpdated) {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            heard += update->textRemoved() + update->textInserted();
        }
        QAccessibleInterface* source = event->accessibleInterface();
        if (!source)
            return;
        heard += source->text(QAccessible::Name) + source->text(QAccessible::Description);
        if (QAccessibleTextInterface* text = source->textInterface()) {
            const int caret = text->cursorPosition();
            int start = 0;
            int end = 0;
            heard += text->textAtOffset(caret, QAccessible::CharBoundary, &start, &end);
            heard += text->textAtOffset(caret, QAccessible::WordBoundary, &start, &end);
            heard +=
                text->text(std::max(0, caret - 64), std::min(text->characterCount(), caret + 64));
            heard += text->attributes(caret, &start, &end);
        }
        (void)heard;
    });
    turnAccessibilityOn();
}

} // namespace plclink::test
