// Another program that uses serial port 1:
//   port_probe DEVICE          opens it and prints "open", or the error: "NUMBER DESCRIPTION";
//                              "" for the device that port 1 takes on this system by default
//   port_probe DEVICE --hold   the same, then holds it open until its input ends
//   --locks FOLDER             leaves its lock file in FOLDER instead of the system's folders
//   --killed-when-set-aside    killed as soon as it has set a stale lock aside to remove it

#include "comm_error.h"
#include "failure_text.h"
#include "serial_control.h"
#include "serial_platform.h"

#include <QCoreApplication>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    bool hold = false;
    plclink::PortDevices devices = plclink::PortDevices::platform();
    if (*argv[1])
        devices = devices.withPort(1, argv[1]);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0)
            hold = true;
        else if (std::strcmp(argv[i], "--locks") == 0 && i + 1 < argc)
            devices = devices.withLockFolders({argv[++i]});
#ifndef _WIN32 // lock files are the other systems'
        else if (std::strcmp(argv[i], "--killed-when-set-aside") == 0)
            plclink::platform::steps::between = [](plclink::platform::steps::Step step,
                                                   const std::string&) {
                if (step == plclink::platform::steps::Step::setAside)
                    std::raise(SIGKILL);
            };
#endif
        else
            return 2;
    }
    plclink::SerialControl port(devices);
    try {
        port.setPortOpen(true);
    } catch (const plclink::CommError& e) {
        std::cout << e.number() << ' '
                  << plclink::failureDescription(e.number(), e.facts()).toStdString() << std::endl;
        return 1;
    }
    std::cout << "open" << std::endl;
    if (hold)
        for (std::string line; std::getline(std::cin, line);) {
        }
    return 0;
}
