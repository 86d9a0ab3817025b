#pragma once

#include "controller.h"
#include "message_boxes.h"
#include "serial_control.h"

#include <QPushButton>
#include <QTemporaryDir>

// An operator window whose port 1 is the simulated controller's terminal, behind a link that
// survives the controller hanging up and coming back; message boxes are answered.
template <typename Window> struct WindowBench {
    QTemporaryDir dir;
    plcsim::Controller plc{dir.filePath("ttyPLC").toStdString()};
    Window window{plclink::PortDevices::platform().withPort(1, plc.devicePath())};
    MessageBoxes boxes;

    WindowBench() { window.show(); }

    void click(int n) { window.Command[n - 1]->click(); }
};
