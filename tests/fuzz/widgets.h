#pragma once

// What the fuzz targets of widgets share: an application on Qt's offscreen platform, made once
// for the whole run, with a screen reader's stand-in reading every accessibility event, and a
// paint of a widget as the screen would get it.

#include "check.h"
#include "screen_reader_stand_in.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the run, as the targets' widgets are.
    new QApplication(*argc, *argv);
    plclink::test::readEveryAccessibleEvent();
    return 0;
}

// The largest a target makes a widget: painting takes one canvas of this size for the whole run,
// not a new image for every paint.
inline constexpr QSize largest{1024, 512};

inline void paint(QWidget* widget) {
    static QImage canvas(largest, QImage::Format_RGB32);
    FUZZ_CHECK(widget->width() <= largest.width() && widget->height() <= largest.height());
    if (!widget->size().isEmpty())
        widget->render(&canvas);
}
