#include "identity.h"
#include "language.h"
#include "main_window.h"

#include <QApplication>

int main(int, char** argv) {
    // The program takes no command line, not even the toolkit's options.
    int argc = 1;
    QApplication app(argc, argv);
    setProgramIdentity();
    plclink::language::install();
    plclink::PortDevices devices = plclink::PortDevices::platform();
#ifdef PLCLINK_PORT1_DEVICE
    // The device the build chose for port 1.
    devices = devices.withPort(1, PLCLINK_PORT1_DEVICE);
#endif
    MainWindow main(devices);
    main.show();
    return app.exec();
}
