#include "serial_platform.h"

#include <QSerialPortInfo>

namespace plclink::platform {

std::vector<std::string> serialPorts() {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(info.portName().toStdString());
    return ports;
}

std::string defaultDevice(int port, const std::vector<std::string>&) {
    return "COM" + std::to_string(port);
}

std::optional<std::string> accessProblem(const std::string&) {
    // "COM1" is no path to probe; a port held elsewhere fails to open with a permission error.
    return std::nullopt;
}

std::optional<std::string> holdExclusively(QSerialPort&) {
    // The toolkit opens the port with share mode 0, which already holds it against every other
    // opener.
    return std::nullopt;
}

QString failureReason(QSerialPort&, const QString& reported) {
    return reported;
}

std::optional<std::string> unsupported(QSerialPort::StopBits) {
    return std::nullopt;
}

} // namespace plclink::platform
