#include "read_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FRM읽기 readWindow;
    readWindow.show();
    return app.exec();
}
