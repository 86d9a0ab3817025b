#include "serial_platform.h"

#include "port_order.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace plclink::platform {

std::vector<std::string> serialPorts(const std::filesystem::path&) {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(info.portName().toStdString());
    std::sort(ports.begin(), ports.end(), inPortOrder);
    return ports;
}

std::vector<std::string> consoles(const std::filesystem::path&) {
    // Windows's emergency console, where one is set up, holds its COM port itself: opening it
    // fails.
    return {};
}

std::string defaultDevice(int port, const std::vector<std::string>& systemPorts,
                          const std::vector<std::string>&) {
    const std::string builtIn = "COM" + std::to_string(port);
    if (port != 1 ||
        std::find(systemPorts.begin(), systemPorts.end(), builtIn) != systemPorts.end())
        return builtIn;
    // A machine without a COM1 of its own serves the line through a USB adapter, whose number
    // Windows chose when it was first plugged in; only then are the ports asked for their makers.
    std::vector<std::string> adapters;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.hasVendorIdentifier())
            adapters.push_back(info.portName().toStdString());
    return builtInOrFirstAdapter(builtIn, systemPorts, std::move(adapters));
}

std::optional<FailureFacts> accessProblem(const std::string&) {
    // Windows gives no user rights of their own to a port: one that is denied is one that another
    // program has open.
    return std::nullopt;
}

bool missingHardware(const std::string&, const std::vector<std::string>&) {
    return false;
}

// The system holds a port that one program opened against every other, so no program leaves a
// lock file.
std::vector<std::string> lockFolders() {
    return {};
}

std::optional<LockHolder> lockHolder(const std::string&, const std::vector<std::string>&) {
    return std::nullopt;
}

std::optional<FailureFacts> markHeld(const std::string&, const std::vector<std::string>&,
                                     std::vector<std::string>&) {
    return std::nullopt;
}

void unmark(std::vector<std::string>& written) {
    written.clear();
}

} // namespace plclink::platform
