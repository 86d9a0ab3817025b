#pragma once

// Answers the modal message boxes that come up while a test clicks, as an operator would, and
// remembers what they said.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <vector>

struct ShownMessage {
    QString title;
    QString text;
    bool operator==(const ShownMessage&) const = default;
};

class MessageBoxes {
public:
    // Runs while the box is on screen, before the operator closes it.
    std::function<void(QMessageBox*)> whileShown = [](QMessageBox*) {};
    std::vector<ShownMessage> shown;

    MessageBoxes() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        shown.push_back({box->windowTitle(), box->text()});
        whileShown(box);
        if (box->isVisible())
            box->buttons().constFirst()->click();
    }

    QTimer m_timer;
};
