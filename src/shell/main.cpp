#include "main_window.h"

#include <QApplication>

int main(int, char** argv) {
    // The program takes no command line, not even the toolkit's options.
    int argc = 1;
    QApplication app(argc, argv);
    MDIForm1 main;
    main.show();
    return app.exec();
}
