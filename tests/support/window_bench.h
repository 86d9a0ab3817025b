#pragma once

#include "message_boxes.h"
#include "serial_control.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

#ifdef PLCLINK_HAVE_PTY
#include "controller.h"
#else
#include "scripted_controller.h"
#endif

// The keys that press a focused button, as a table of cases: Enter, the keypad's Enter, Space.
inline void keysThatPressAButton() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

// An operator window whose port 1 is the simulated controller: on its pseudo-terminal, behind a
// link that survives the controller hanging up and coming back, where the platform has them, else
// the scripted one in-process; message boxes are answered.
template <typename Window> struct WindowBench {
#ifdef PLCLINK_HAVE_PTY
    QTemporaryDir dir;
    plcsim::Controller plc{dir.filePath("ttyPLC").toStdString()};
    Window window{plclink::PortDevices::platform().withPort(1, plc.devicePath())};

    // Another control on the same line.
    std::unique_ptr<plclink::SerialLine> otherControl() {
        return std::make_unique<plclink::SerialControl>(
            plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    }
#else
    ScriptedController plc;
    Window window{plc.factory()};

    std::unique_ptr<plclink::SerialLine> otherControl() {
        return plc.factory()();
    }
#endif
    MessageBoxes boxes;

    WindowBench() {
        window.show();
    }

    void click(int n) {
        window.requestButtons[n - 1]->click();
    }

    // The key (a Qt::Key with Qt::KeyboardModifiers) on request button n with the focus: what the
    // controller received then, and what it had received after the same key with Control too,
    // which presses no button.
    std::pair<std::string, std::string> pressWithKey(int n, int key, int modifiers) {
        QPushButton* button = window.requestButtons[n - 1];
        button->setFocus();
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const std::string sent = plc.received();
        if (key != Qt::Key_Space) // Control and Space still press it, as everywhere
            QTest::keyClick(button, Qt::Key(key),
                            Qt::KeyboardModifiers(modifiers) | Qt::ControlModifier);
        return {sent, plc.received()};
    }

    // Clicks button n with the controller silent and closes the window 100 ms into the exchange;
    // returns how many milliseconds the click took to return after the close.
    qint64 closeDuringClick(int n) {
        plc.setBehaviour(plcsim::faulty(plcsim::Behaviour::Fault::silent));
        QElapsedTimer clock;
        QTimer::singleShot(std::chrono::milliseconds(100), [&] {
            window.close();
            clock.start();
        });
        click(n);
        return clock.elapsed();
    }
};
