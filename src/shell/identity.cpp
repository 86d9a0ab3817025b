/*
 * Gathers seven square bitmaps, 16 to 256 pixels, into one icon, from which the toolkit picks by
 * the size needed.
 */
#include "identity.h"

#include <QApplication>
#include <QIcon>

void setProgramIdentity() {
    QApplication::setApplicationName("plclink");
    QGuiApplication::setDesktopFileName("plclink");
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/plclink/plclink-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
}
