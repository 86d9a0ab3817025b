#pragma once

// What the fuzz targets of widgets share: an application on Qt's offscreen platform, made once
// for the whole run, and a paint of a widget as the screen would get it.

#include "check.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the run, as the targets' widgets are.
    new QApplication(*argc, *argv);
    return 0;
}

inline void paint(QWidget* widget) {
    if (widget->size().isEmpty())
        return;
    QImage image(widget->size(), QImage::Format_RGB32);
    widget->render(&image);
}
