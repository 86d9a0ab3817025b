#include "serial_platform.h"

#include <QSerialPortInfo>

namespace plclink::platform {

std::vector<std::string> serialPorts(const std::filesystem::path&) {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(info.portName().toStdString());
    return ports;
}

std::vector<std::string> consoles(const std::filesystem::path&) {
    // Windows's emergency console, where one is set up, holds its COM port itself: opening it
    // fails.
    return {};
}

std::string defaultDevice(int port, const std::vector<std::string>&,
                          const std::vector<std::string>&) {
    return "COM" + std::to_string(port);
}

std::optional<std::string> accessProblem(const std::string&) {
    // "COM1" is no path to probe; a port held elsewhere fails to open with a permission error.
    return std::nullopt;
}

std::optional<std::string> missingHardware(const std::string&, const std::vector<std::string>&) {
    return std::nullopt;
}

// The system holds a port that one program opened against every other, so no program leaves a
// lock file.
std::vector<std::string> lockFolders() {
    return {};
}

std::optional<std::string> lockHolder(const std::string&, const std::vector<std::string>&) {
    return std::nullopt;
}

std::optional<std::string> markHeld(const std::string&, const std::vector<std::string>&,
                                    std::vector<std::string>&) {
    return std::nullopt;
}

void unmark(std::vector<std::string>& written) {
    written.clear();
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
