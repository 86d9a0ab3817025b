#pragma once

#include <QElapsedTimer>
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

    bool m_byKeyboard = false;
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_retell;
    QElapsedTimer m_retellUntil;
};
