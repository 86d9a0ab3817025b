#include "serial_platform.h"

#include "port_order.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plclink::platform {
namespace {

// The system's adapters whose device names start with `prefix`, in number order.
std::vector<std::string> adapters(const std::vector<std::string>& systemPorts,
                                  const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& port : systemPorts)
        if (port.starts_with(prefix) && stemAndNumber(port).second >= 0)
            found.push_back(port);
    std::sort(found.begin(), found.end(), inPortOrder);
    return found;
}

// The kind of UART behind a Linux serial device, as its class directory tells; 0 is none.
int uartType(const std::filesystem::path& device) {
    std::ifstream type(device / "type");
    int kind = 0;
    return type >> kind ? kind : 0;
}

} // namespace

std::vector<std::string> serialPorts() {
    // Linux tells without opening a device (which takes time and rights); the toolkit opens each.
    const std::filesystem::path classes = "/sys/class/tty";
    std::error_code failed;
    std::vector<std::string> ports;
    if (!std::filesystem::is_directory(classes, failed)) {
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            ports.push_back(info.systemLocation().toStdString());
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(classes, failed)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("ttyUSB") || name.starts_with("ttyACM") ||
                (name.starts_with("ttyS") && uartType(entry.path()) != 0))
                ports.push_back("/dev/" + name);
        }
    }
    std::sort(ports.begin(), ports.end(), inPortOrder);
    return ports;
}

std::string defaultDevice(int port, const std::vector<std::string>& systemPorts) {
    const std::string builtIn = "/dev/ttyS" + std::to_string(port - 1);
    if (port != 1 ||
        std::find(systemPorts.begin(), systemPorts.end(), builtIn) != systemPorts.end())
        return builtIn;
    // A laptop's /dev/ttyS0 often has no UART behind it (the system then does not list it); the
    // operator's adapter is port 1 instead. Without one, the error names /dev/ttyS0.
    for (const char* prefix : {"/dev/ttyUSB", "/dev/ttyACM"})
        if (const auto found = adapters(systemPorts, prefix); !found.empty())
            return found.front();
    return builtIn;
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

void takeOverReading(QSerialPort&) {
    // The toolkit reads into its buffer only when asked to, below.
}

std::string readWaiting(QSerialPort& port, qint64 most) {
    // What the driver holds now, taken in without waiting for the event loop to fetch it; a
    // failure found meanwhile reaches the control through the port's error signal.
    if (port.bytesAvailable() == 0) {
        pollfd p{static_cast<int>(port.handle()), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            port.waitForReadyRead(0);
    }
    return port.read(std::min(most, port.bytesAvailable())).toStdString();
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
