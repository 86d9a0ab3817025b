#include "serial_platform.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace plclink::platform {
namespace {

// A device's name without its number, and the number at its end (-1 if it has none).
std::pair<std::string, long> stemAndNumber(const std::string& device) {
    const std::size_t digits = device.find_last_not_of("0123456789") + 1;
    if (digits == device.size())
        return {device, -1};
    return {device.substr(0, digits), std::strtol(device.c_str() + digits, nullptr, 10)};
}

// Devices by name and, within a name, in number order: ttyUSB2 before ttyUSB10.
bool inOrder(const std::string& a, const std::string& b) {
    return stemAndNumber(a) < stemAndNumber(b);
}

// The system's adapters whose device names start with `prefix`, in number order.
std::vector<std::string> adapters(const std::vector<std::string>& systemPorts,
                                  const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& port : systemPorts)
        if (port.starts_with(prefix) && stemAndNumber(port).second >= 0)
            found.push_back(port);
    std::sort(found.begin(), found.end(), inOrder);
    return found;
}

// The kind of UART behind a Linux serial device, as its class directory tells; 0 is none.
int uartType(const std::filesystem::path& device) {
    std::ifstream type(device / "type");
    int kind = 0;
    return type >> kind ? kind : 0;
}

} // namespace

std::vector<std::string> serialPorts(const std::filesystem::path& sysfs) {
    // Linux tells without opening a device (which takes time and rights); the toolkit opens each.
    const std::filesystem::path classes = sysfs / "class/tty";
    std::error_code failed;
    std::vector<std::string> ports;
    if (!std::filesystem::is_directory(classes, failed)) {
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            ports.push_back(info.systemLocation().toStdString());
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(classes, failed)) {
            const std::string name = entry.path().filename().string();
            // A board's UARTs have names of their own (ttyAMA0, ttymxc0); a ttyS without a UART
            // behind it has type 0.
            if (name.starts_with("ttyUSB") || name.starts_with("ttyACM") ||
                uartType(entry.path()) != 0)
                ports.push_back("/dev/" + name);
        }
    }
    std::sort(ports.begin(), ports.end(), inOrder);
    return ports;
}

std::vector<std::string> consoles(const std::filesystem::path& sysfs) {
    // The names, such as "tty0 ttyS0", of every device the kernel's console is on.
    std::ifstream active(sysfs / "class/tty/console/active");
    std::vector<std::string> devices;
    for (std::string name; active >> name;)
        devices.push_back("/dev/" + name);
    return devices;
}

std::string defaultDevice(int port, const std::vector<std::string>& systemPorts,
                          const std::vector<std::string>& consoles) {
    const std::string builtIn = "/dev/ttyS" + std::to_string(port - 1);
    const auto listed = [](const std::vector<std::string>& devices, const std::string& device) {
        return std::find(devices.begin(), devices.end(), device) != devices.end();
    };
    // A laptop's /dev/ttyS0 often has no UART behind it (the system then does not list it); the
    // operator's adapter is port 1 instead.
    std::vector<std::string> candidates;
    if (port != 1 || listed(systemPorts, builtIn))
        candidates.push_back(builtIn);
    if (port == 1)
        for (const char* prefix : {"/dev/ttyUSB", "/dev/ttyACM"})
            for (const std::string& adapter : adapters(systemPorts, prefix))
                candidates.push_back(adapter);
    // The kernel's console, often the UART of a virtual machine, a server or a board, is no line
    // to a controller: 9600 baud and request frames would garble it.
    for (const std::string& candidate : candidates)
        if (!listed(consoles, candidate))
            return candidate;
    // Without a candidate the error names /dev/ttyS0; with only the console, the console.
    return candidates.empty() ? builtIn : candidates.front();
}

std::optional<std::string> accessProblem(const std::string& device) {
    if (::access(device.c_str(), R_OK | W_OK) == 0)
        return std::nullopt;
    const int reason = errno;
    if (reason != EACCES)
        return std::strerror(reason);
    std::string owner = "that owns the device";
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0)
        if (const ::group* g = ::getgrgid(st.st_gid))
            owner = std::string(g->gr_name) + ", which owns the device,";
    return std::string(std::strerror(EACCES)) + "; the user must be a member of the group " +
           owner + " and log in again";
}

std::optional<std::string> holdExclusively(QSerialPort& port) {
    // The terminal's exclusive mode and the toolkit's lock file hold neither against root nor
    // against a second name (a link) for the device; the device lock does.
    if (::flock(static_cast<int>(port.handle()), LOCK_EX | LOCK_NB) == 0)
        return std::nullopt;
    if (errno == EWOULDBLOCK)
        return "held by another control or program";
    return std::strerror(errno);
}

void fetchPending(QSerialPort& port) {
    pollfd p{static_cast<int>(port.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0)
        port.waitForReadyRead(0);
}

bool waitReadable(QSerialPort& port, std::chrono::milliseconds limit) {
    pollfd p{static_cast<int>(port.handle()), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & POLLIN);
}

QString failureReason(QSerialPort& port, const QString& reported) {
    // After a hang-up the system's error number is stale.
    pollfd p{static_cast<int>(port.handle()), 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP))
        return "the line was hung up";
    return reported;
}

std::optional<std::string> unsupported(QSerialPort::StopBits stopBits) {
    if (stopBits == QSerialPort::OneAndHalfStop)
        return "1.5 stop bits are not supported on this system";
    return std::nullopt;
}

} // namespace plclink::platform
