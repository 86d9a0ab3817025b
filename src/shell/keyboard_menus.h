#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>

class QWidget;

// A context menu as a keyboard opens it in the edit controls of Windows and GTK, for every
// control of the program: Shift+F10 opens it as the Menu key does, it opens with its first item
// that can be chosen selected, so that a screen reader tells the menu and the item; and once any
// popup has closed with the focus back where it was, the focus is told again, since the toolkit
// tells nothing of a focus that did not change and a screen reader would take the popup's window
// for where the operator is.
class KeyboardMenus : public QObject {
public:
    explicit KeyboardMenus(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the focus again if it is where it was before the popup.
    void retell();
    // Whether `watched` is a window whose focus, as the window system has it, moves to one of
    // the program's popups or back from one: a move that the window takes no part in.
    bool popupFocusSwap(QObject* watched, QEvent::Type type);

    bool m_byKeyboard = false;
    bool m_popupFocused = false; // the last window the window system gave the focus is a popup
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_retell;
    QElapsedTimer m_retellUntil;
};
