// Another program that uses serial port 1:
//   port_probe DEVICE          opens it and prints "open", or the error: "NUMBER DESCRIPTION"
//   port_probe DEVICE --hold   the same, then holds it open until its input ends

#include "comm_error.h"
#include "serial_control.h"

#include <QCoreApplication>

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    plclink::SerialControl port(plclink::PortDevices::platform().withPort(1, argv[1]));
    try {
        port.setPortOpen(true);
    } catch (const plclink::CommError& e) {
        std::cout << e.number() << ' ' << e.description() << std::endl;
        return 1;
    }
    std::cout << "open" << std::endl;
    if (argc > 2 && std::strcmp(argv[2], "--hold") == 0)
        for (std::string line; std::getline(std::cin, line);) {
        }
    return 0;
}
