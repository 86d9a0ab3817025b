#include "serial_control.h"

#include <QMetaObject>
#include <QSerialPortInfo>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plclink {

PortDevices PortDevices::platform() {
    return {};
}

PortDevices PortDevices::withPort(int port, std::string device) const {
    PortDevices copy = *this;
    copy.m_overrides[port] = std::move(device);
    return copy;
}

PortDevices PortDevices::withSystemPorts(std::vector<std::string> ports) const {
    PortDevices copy = *this;
    copy.m_systemPorts = std::move(ports);
    return copy;
}

std::vector<std::string> PortDevices::systemPorts() const {
    if (m_systemPorts)
        return *m_systemPorts;
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(info.systemLocation().toStdString());
    return ports;
}

std::string PortDevices::device(int port) const {
    if (auto it = m_overrides.find(port); it != m_overrides.end())
        return it->second;
#ifdef _WIN32
    return "COM" + std::to_string(port);
#else
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

namespace {

const std::string invalidValue = "Invalid property value";
const char* const heldByOther = "held by another control or program";

// What the driver may hold for the program before the line's flow control holds the sender back:
// a controller that floods the line can then neither fill memory nor bury its ETX under a backlog.
constexpr qint64 readBufferBytes = 4096;

// Why the device cannot be opened, when the user lacks the right to: and what to do about it.
std::string permissionAdvice(const std::string& device) {
    std::string owner = "that owns the device";
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0)
        if (const ::group* g = ::getgrgid(st.st_gid))
            owner = std::string(g->gr_name) + ", which owns the device,";
    return std::string(std::strerror(EACCES)) + "; the user must be a member of the group " +
           owner + " and log in again";
}

// The serial ports the system has, for an operator whose port 1 is not among them.
std::string portListing(const std::vector<std::string>& ports) {
    std::string list;
    for (const std::string& port : ports)
        list += (list.empty() ? "" : ", ") + port;
    return list.empty() ? "this system has no serial port"
                        : "this system's serial ports are " + list;
}

int toInt(const std::string& field) {
    if (field.empty() || field.size() > 9 ||
        field.find_first_not_of("0123456789") != std::string::npos)
        throw CommError(commerr::invalidPropertyValue, invalidValue);
    return std::stoi(field);
}

} // namespace

LineSettings LineSettings::parse(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() != 4 || fields[1].size() != 1)
        throw CommError(commerr::invalidPropertyValue, invalidValue);

    LineSettings s;
    s.baud = toInt(fields[0]);
    static const std::map<char, QSerialPort::Parity> parities{{'N', QSerialPort::NoParity},
                                                              {'E', QSerialPort::EvenParity},
                                                              {'O', QSerialPort::OddParity},
                                                              {'M', QSerialPort::MarkParity},
                                                              {'S', QSerialPort::SpaceParity}};
    const auto parity = parities.find(char(std::toupper(static_cast<unsigned char>(fields[1][0]))));
    if (parity == parities.end())
        throw CommError(commerr::invalidPropertyValue, invalidValue);
    s.parity = parity->second;
    const int data = toInt(fields[2]);
    if (s.baud <= 0 || data < 5 || data > 8)
        throw CommError(commerr::invalidPropertyValue, invalidValue);
    s.dataBits = static_cast<QSerialPort::DataBits>(data);
    if (fields[3] == "1")
        s.stopBits = QSerialPort::OneStop;
    else if (fields[3] == "1.5")
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (fields[3] == "2")
        s.stopBits = QSerialPort::TwoStop;
    else
        throw CommError(commerr::invalidPropertyValue, invalidValue);
    return s;
}

SerialControl::SerialControl(PortDevices devices)
    : m_devices(std::move(devices)) {
    m_port.setReadBufferSize(readBufferBytes);
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                     [this](QSerialPort::SerialPortError error) { onPortError(error); });
}

SerialControl::~SerialControl() {
    close();
}

void SerialControl::setCommPort(std::int16_t port) {
    if (m_open)
        throw CommError(commerr::portOpened, "Operation not valid while the port is opened");
    if (port < 1 || port > 255)
        throw CommError(commerr::invalidPortNumber, "Invalid Port Number");
    m_commPort = port;
}

void SerialControl::setSettings(const std::string& settings) {
    m_settings = LineSettings::parse(settings);
    if (m_port.isOpen())
        applySettings();
}

void SerialControl::setInputLen(std::int16_t count) {
    if (count < 0)
        throw CommError(commerr::invalidPropertyValue, invalidValue);
    m_inputLen = count;
}

void SerialControl::setPortOpen(bool open) {
    if (open)
        this->open();
    else
        close();
}

void SerialControl::open() {
    if (m_open)
        throw CommError(commerr::portAlreadyOpen, "Port already open");
    m_device = m_devices.device(m_commPort);
    const QString device = QString::fromStdString(m_device);
    m_port.setPortName(device);
    requireApplicable(m_settings);
    configurePort(); // on a closed port this only records the settings, applied by open()

    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto error = m_port.error();
        const QString reason = m_port.errorString();
        m_port.clearError();
        if (error == QSerialPort::DeviceNotFoundError)
            throw CommError(
                commerr::deviceUnavailable,
                withDevice("Device unavailable", std::string(std::strerror(ENOENT)) + "; " +
                                                     portListing(m_devices.systemPorts())));
        if (::access(m_device.c_str(), R_OK | W_OK) != 0) {
            const int denied = errno;
            throw CommError(commerr::deviceUnavailable,
                            withDevice("Device unavailable", denied == EACCES
                                                                 ? permissionAdvice(m_device)
                                                                 : std::strerror(denied)));
        }
        // The user may open the device, so it is in use: by another control of this program
        // (the terminal's exclusive mode) or by another program (the lock file).
        if (error == QSerialPort::PermissionError || error == QSerialPort::OpenError)
            throw CommError(commerr::portAlreadyOpen,
                            withDevice("Port already open", std::string(heldByOther)));
        if (error == QSerialPort::UnsupportedOperationError)
            throw CommError(commerr::cannotSetCommState,
                            withDevice("Could not set comm state", reason));
        throw CommError(commerr::deviceUnavailable, withDevice("Device unavailable", reason));
    }
    // The device lock also holds against root and against other names (links) for the same
    // device, which the terminal's exclusive mode and the lock file do not.
    if (::flock(m_port.handle(), LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        m_port.close();
        throw CommError(
            commerr::portAlreadyOpen,
            withDevice("Port already open",
                       std::string(reason == EWOULDBLOCK ? heldByOther : std::strerror(reason))));
    }
    // An exchange reads only what arrives after it opened the port: whatever came while it was
    // closed (a late answer, characters after an ETX) belongs to an earlier request.
    m_port.clear(QSerialPort::Input);
    m_fault.reset();
    m_open = true;
}

void SerialControl::close() {
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
    m_fault.reset();
    m_unread.clear();
    m_open = false;
}

bool SerialControl::configurePort() {
    return m_port.setBaudRate(m_settings.baud) && m_port.setParity(m_settings.parity) &&
           m_port.setDataBits(m_settings.dataBits) && m_port.setStopBits(m_settings.stopBits) &&
           m_port.setFlowControl(QSerialPort::NoFlowControl);
}

void SerialControl::requireApplicable(const LineSettings& settings) const {
    // The toolkit turns 1.5 stop bits into one on POSIX systems without a word.
    if (settings.stopBits == QSerialPort::OneAndHalfStop)
        throw CommError(commerr::cannotSetCommState,
                        withDevice("Could not set comm state",
                                   std::string("1.5 stop bits are not supported on this system")));
}

void SerialControl::applySettings() {
    requireApplicable(m_settings);
    if (!configurePort()) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throw CommError(commerr::cannotSetCommState,
                        withDevice("Could not set comm state", reason));
    }
}

void SerialControl::requireOpen() const {
    if (!m_open)
        throw CommError(commerr::portNotOpen, "Operation valid only when the port is open");
}

void SerialControl::raiseFault() {
    if (m_fault)
        throw *m_fault;
}

void SerialControl::setOutput(const std::string& data) {
    requireOpen();
    raiseFault();
    if (m_port.write(data.data(), static_cast<qint64>(data.size())) !=
        static_cast<qint64>(data.size()))
        m_fault = CommError(commerr::writeError,
                            withDevice("Error writing comm device", m_port.errorString()));
    m_port.flush();
    raiseFault();
}

std::string SerialControl::input() {
    requireOpen();
    if (m_unread.empty() && m_port.isOpen() && m_port.bytesAvailable() == 0) {
        // Take what the driver holds now rather than waiting for the event loop to fetch it.
        pollfd p{m_port.handle(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            m_port.waitForReadyRead(0);
    }
    if (!m_unread.empty()) {
        const std::size_t n = m_inputLen == 0 ? m_unread.size() : std::size_t(m_inputLen);
        std::string got = m_unread.substr(0, n);
        m_unread.erase(0, n);
        return got;
    }
    if (!m_port.isOpen() || m_port.bytesAvailable() == 0) {
        raiseFault();
        return {};
    }
    const qint64 count = m_inputLen == 0 ? m_port.bytesAvailable() : m_inputLen;
    return m_port.read(count).toStdString();
}

void SerialControl::waitForInput(std::chrono::milliseconds limit) {
    if (!m_port.isOpen() || m_fault || m_port.bytesAvailable() > 0)
        return;
    pollfd p{m_port.handle(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(limit.count()));
}

void SerialControl::onPortError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !m_port.isOpen())
        return;
    if (!m_fault) {
        QString reason = m_port.errorString();
        // After a hang-up the system's error number is stale; say what happened instead.
        pollfd p{m_port.handle(), 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP))
            reason = "the line was hung up";
        m_fault =
            error == QSerialPort::WriteError
                ? CommError(commerr::writeError, withDevice("Error writing comm device", reason))
                : CommError(commerr::readError, withDevice("Error reading comm device", reason));
    }
    // A line that has hung up keeps signalling; release the device so nothing spins, but only
    // once control is back in an event loop, outside the port's own notification. What had
    // arrived before the failure is still read first.
    QMetaObject::invokeMethod(
        &m_port,
        [this] {
            if (!m_fault || !m_port.isOpen())
                return;
            m_unread += m_port.readAll().toStdString();
            m_port.close();
        },
        Qt::QueuedConnection);
}

std::string SerialControl::withDevice(const std::string& text, const std::string& reason) const {
    return text + " (" + m_device + ": " + reason + ")";
}

std::string SerialControl::withDevice(const std::string& text, const QString& reason) const {
    return withDevice(text, reason.toStdString());
}

} // namespace plclink
