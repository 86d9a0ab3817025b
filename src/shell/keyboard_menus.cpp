#include "keyboard_menus.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWindow>

#include <utility>

void KeyboardMenus::retell() {
    QWidget* focused = QApplication::focusWidget();
    if (!m_retell || focused != m_retell || QApplication::activePopupWidget())
        return;
    QAccessibleEvent told(focused, QAccessible::Focus);
    QAccessible::updateAccessibility(&told);
}

bool KeyboardMenus::popupFocusSwap(QObject* watched, QEvent::Type type) {
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window)
        return false;
    if (window->type() == Qt::Popup) {
        if (type == QEvent::FocusIn)
            m_popupFocused = true;
        return false;
    }
    // The window system's focus moves from the window to its popup, or back to it from a popup
    // that closed (which, gone first, has no focus to lose); the toolkit tells each move as the
    // window's activation, although the window stays the active one, and a screen reader then
    // tells the window where the menu or the control is.
    const QWindow* to = QGuiApplication::focusWindow();
    const bool swap = type == QEvent::FocusOut ? to && to->type() == Qt::Popup
                                               : std::exchange(m_popupFocused, false);
    return swap && QApplication::activeWindow() &&
           QApplication::activeWindow()->windowHandle() == window;
}

KeyboardMenus::KeyboardMenus(QObject* parent)
    : QObject(parent) {
    qApp->installEventFilter(this);
}

bool KeyboardMenus::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ContextMenu:
        // The Menu key's, or Shift+F10's below.
        m_byKeyboard =
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
        return false;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        QWidget* focused = QApplication::focusWidget();
        if (!shiftF10 || watched != focused || !focused ||
            focused->contextMenuPolicy() != Qt::DefaultContextMenu)
            return false;
        // Where the Menu key opens it: at the caret.
        const QPoint at = focused->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at));
        QApplication::sendEvent(focused, &menu);
        return true;
    }
    case QEvent::Show: {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || !menu->isWindow())
            return false;
        m_focusBefore = QApplication::focusWidget();
        if (std::exchange(m_byKeyboard, false) && !menu->activeAction())
            for (QAction* action : menu->actions())
                if (action->isEnabled() && !action->isSeparator() && action->isVisible()) {
                    menu->setActiveAction(action);
                    break;
                }
        return false;
    }
    case QEvent::Hide: {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || !menu->isWindow() || !m_focusBefore)
            return false;
        // Once the popup has gone and the focus is back; and again once the window system has
        // given the window back its activation, which a screen reader tells as the window.
        m_retell = m_focusBefore;
        m_retellUntil.start();
        QTimer::singleShot(0, this, [this] { retell(); });
        return false;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        return popupFocusSwap(watched, event->type());
    case QEvent::WindowActivate:
        if (m_retell && watched == m_retell->window() && m_retellUntil.elapsed() < 1000)
            QTimer::singleShot(0, this, [this] {
                retell();
                m_retell.clear();
            });
        return false;
    default:
        return false;
    }
}
