#include "serial_control.h"

#include "serial_platform.h"

#include <QMetaObject>

#include <algorithm>
#include <cctype>
#include <iterator>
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

PortDevices PortDevices::withLockFolders(std::vector<std::string> folders) const {
    PortDevices copy = *this;
    copy.m_lockFolders = std::move(folders);
    return copy;
}

std::vector<std::string> PortDevices::lockFolders() const {
    return m_lockFolders ? *m_lockFolders : platform::lockFolders();
}

PortDevices PortDevices::withSysfs(std::filesystem::path root) const {
    PortDevices copy = *this;
    copy.m_sysfs = std::move(root);
    return copy;
}

std::vector<std::string> PortDevices::systemPorts() const {
    return m_systemPorts ? *m_systemPorts : platform::serialPorts(m_sysfs);
}

std::vector<std::string> PortDevices::consoles() const {
    return m_systemPorts ? std::vector<std::string>{} : platform::consoles(m_sysfs);
}

namespace {

// What the driver may hold for the program before the line's flow control holds the sender back:
// a controller that floods the line can then neither fill memory nor bury its ETX under a backlog.
constexpr qint64 readBufferBytes = 4096;

bool listed(const std::vector<std::string>& devices, const std::string& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// "a, b (the system console), c": the console marked, which is no line to a controller.
std::string joined(const std::vector<std::string>& ports,
                   const std::vector<std::string>& consoles) {
    std::string list;
    for (const std::string& port : ports)
        list += (list.empty() ? "" : ", ") + port +
                (listed(consoles, port) ? " (the system console)" : "");
    return list;
}

// The serial ports the system has, for an operator whose port 1 is not among them.
std::string portListing(const std::vector<std::string>& ports,
                        const std::vector<std::string>& consoles) {
    return ports.empty() ? "this system has no serial port"
                         : "this system's serial ports are " + joined(ports, consoles);
}

// Why the console is not taken, what else there is, and how to take another device.
std::string consoleRefusal(const std::string& console, const std::vector<std::string>& ports,
                           const std::vector<std::string>& consoles) {
    std::vector<std::string> others;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(others),
                 [&](const std::string& port) { return !listed(consoles, port); });
    return console + ": this is the system console, which is never a port unless pinned; " +
           (others.empty() ? "this system has no other serial port"
                           : "this system's other serial ports are " + joined(others, {})) +
           "; plug in a USB adapter, or pin a device when building: cmake -DPLCLINK_PORT1_DEVICE=" +
           (others.empty() ? "DEVICE" : others.front());
}

int toInt(const std::string& field) {
    if (field.empty() || field.size() > 9 ||
        field.find_first_not_of("0123456789") != std::string::npos)
        throw CommError(commerr::invalidPropertyValue);
    return std::stoi(field);
}

} // namespace

std::string PortDevices::device(int port) const {
    // A device chosen is used as chosen, even the console: whoever chose it knows that line.
    if (auto it = m_overrides.find(port); it != m_overrides.end())
        return it->second;
    const std::vector<std::string> ports = systemPorts();
    const std::vector<std::string> consoles = this->consoles();
    std::string device = platform::defaultDevice(port, ports, consoles);
    if (listed(consoles, device))
        throw CommError(commerr::deviceUnavailable, consoleRefusal(device, ports, consoles));
    return device;
}

LineSettings LineSettings::parse(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() != 4 || fields[1].size() != 1)
        throw CommError(commerr::invalidPropertyValue);

    LineSettings s;
    s.baud = toInt(fields[0]);
    static const std::map<char, QSerialPort::Parity> parities{{'N', QSerialPort::NoParity},
                                                              {'E', QSerialPort::EvenParity},
                                                              {'O', QSerialPort::OddParity},
                                                              {'M', QSerialPort::MarkParity},
                                                              {'S', QSerialPort::SpaceParity}};
    const auto parity = parities.find(char(std::toupper(static_cast<unsigned char>(fields[1][0]))));
    if (parity == parities.end())
        throw CommError(commerr::invalidPropertyValue);
    s.parity = parity->second;
    const int data = toInt(fields[2]);
    if (s.baud <= 0 || data < 5 || data > 8)
        throw CommError(commerr::invalidPropertyValue);
    s.dataBits = static_cast<QSerialPort::DataBits>(data);
    if (fields[3] == "1")
        s.stopBits = QSerialPort::OneStop;
    else if (fields[3] == "1.5")
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (fields[3] == "2")
        s.stopBits = QSerialPort::TwoStop;
    else
        throw CommError(commerr::invalidPropertyValue);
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
    if (m_state != State::closed)
        throw CommError(commerr::portOpened);
    if (port < 1 || port > 255)
        throw CommError(commerr::invalidPortNumber);
    m_commPort = port;
}

void SerialControl::setSettings(const std::string& settings) {
    m_settings = LineSettings::parse(settings);
    if (m_port.isOpen())
        applySettings();
}

void SerialControl::setInputLen(std::int16_t count) {
    if (count < 0)
        throw CommError(commerr::invalidPropertyValue);
    m_inputLen = count;
}

void SerialControl::setPortOpen(bool open) {
    if (open)
        this->open();
    else
        close();
}

void SerialControl::open() {
    if (m_state != State::closed)
        throw CommError(commerr::portAlreadyOpen);
    m_device = m_devices.device(m_commPort);
    m_port.setPortName(QString::fromStdString(m_device));
    if (const auto refused = platform::unsupported(m_settings.stopBits))
        throw CommError(commerr::cannotSetCommState, detail(*refused));
    configurePort(); // on a closed port this only records the settings, applied by open()

    // Before the device is touched: opening it would already disturb the other program's line,
    // and the toolkit takes such a program's lock file for a stale one of its own.
    const std::vector<std::string> lockFolders = m_devices.lockFolders();
    if (const auto holder = platform::lockHolder(m_device, lockFolders))
        throw CommError(commerr::portAlreadyOpen, detail(*holder));

    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto error = m_port.error();
        const QString reason = m_port.errorString();
        m_port.clearError();
        if (error == QSerialPort::DeviceNotFoundError)
            throw CommError(commerr::deviceUnavailable,
                            detail("No such file or directory; " +
                                   portListing(m_devices.systemPorts(), m_devices.consoles())));
        if (const auto problem = platform::accessProblem(m_device))
            throw CommError(commerr::deviceUnavailable, detail(*problem));
        // The user may open the device, so it is in use: by another control of this program
        // (the terminal's exclusive mode) or by another program (the lock file).
        if (error == QSerialPort::PermissionError || error == QSerialPort::OpenError)
            throw CommError(commerr::portAlreadyOpen,
                            detail(std::string("held by another control or program")));
        if (error == QSerialPort::UnsupportedOperationError)
            throw CommError(commerr::cannotSetCommState, detail(reason));
        const std::vector<std::string> ports = m_devices.systemPorts();
        if (const auto missing = platform::missingHardware(m_device, ports))
            throw CommError(commerr::deviceUnavailable,
                            detail(reason.toStdString() + "; " + *missing + "; " +
                                   portListing(ports, m_devices.consoles()) +
                                   "; plug in a USB serial adapter and try again"));
        throw CommError(commerr::deviceUnavailable, detail(reason));
    }
    if (const auto held = platform::holdExclusively(m_port)) {
        m_port.close();
        throw CommError(commerr::portAlreadyOpen, detail(*held));
    }
    if (const auto holder = platform::markHeld(m_device, lockFolders, m_lockFiles)) {
        close();
        throw CommError(commerr::portAlreadyOpen, detail(*holder));
    }
    platform::takeOverReading(m_port);
    // An exchange reads only what arrives after it opened the port: whatever came while it was
    // closed (a late answer, characters after an ETX) belongs to an earlier request.
    m_port.clear(QSerialPort::Input);
    m_state = State::open;
}

void SerialControl::close() {
    if (m_port.isOpen())
        m_port.close();
    platform::unmark(m_lockFiles);
    m_port.clearError();
    m_unread.clear();
    m_state = State::closed;
}

bool SerialControl::configurePort() {
    return m_port.setBaudRate(m_settings.baud) && m_port.setParity(m_settings.parity) &&
           m_port.setDataBits(m_settings.dataBits) && m_port.setStopBits(m_settings.stopBits) &&
           m_port.setFlowControl(QSerialPort::NoFlowControl);
}

void SerialControl::applySettings() {
    if (const auto refused = platform::unsupported(m_settings.stopBits))
        throw CommError(commerr::cannotSetCommState, detail(*refused));
    if (!configurePort()) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throw CommError(commerr::cannotSetCommState, detail(reason));
    }
}

void SerialControl::requireOpen() const {
    if (m_state == State::closed)
        throw CommError(commerr::portNotOpen);
}

void SerialControl::raiseFault() const {
    if (m_state == State::faulted)
        throw m_fault;
}

void SerialControl::setOutput(const std::string& data) {
    requireOpen();
    raiseFault();
    if (m_port.write(data.data(), static_cast<qint64>(data.size())) !=
        static_cast<qint64>(data.size())) {
        m_fault = CommError(commerr::writeError, detail(m_port.errorString()));
        m_state = State::faulted;
    }
    m_port.flush();
    raiseFault();
}

std::string SerialControl::input() {
    requireOpen();
    if (!m_unread.empty()) {
        const std::size_t n = m_inputLen == 0 ? m_unread.size() : std::size_t(m_inputLen);
        std::string got = m_unread.substr(0, n);
        m_unread.erase(0, n);
        return got;
    }
    std::string got;
    if (m_port.isOpen()) {
        try {
            got = platform::readWaiting(m_port, m_inputLen == 0 ? readBufferBytes : m_inputLen);
        } catch (const platform::LineFailure& failure) {
            m_fault = CommError(commerr::readError, detail(std::string(failure.what())));
            m_state = State::faulted;
        }
    }
    if (got.empty())
        raiseFault();
    return got;
}

bool SerialControl::inputReady() const {
    // The event loop takes what the driver holds into the port: asking the driver again here
    // would cost a system call at every poll.
    return !m_unread.empty() || (m_port.isOpen() && m_port.bytesAvailable() > 0) ||
           m_state == State::faulted;
}

void SerialControl::onPortError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !m_port.isOpen())
        return;
    if (m_state == State::open) {
        const std::string reason =
            platform::failureReason(m_port, m_port.errorString()).toStdString();
        m_fault =
            CommError(error == QSerialPort::WriteError ? commerr::writeError : commerr::readError,
                      detail(reason));
        m_state = State::faulted;
    }
    // A line that has hung up keeps signalling; release the device so nothing spins, but only
    // once control is back in an event loop, outside the port's own notification. What had
    // arrived before the failure is still read first.
    QMetaObject::invokeMethod(
        &m_port,
        [this] {
            if (m_state != State::faulted || !m_port.isOpen())
                return;
            m_unread += m_port.readAll().toStdString();
            m_port.close();
            platform::unmark(m_lockFiles);
        },
        Qt::QueuedConnection);
}

std::string SerialControl::detail(const std::string& reason) const {
    return m_device + ": " + reason;
}

std::string SerialControl::detail(const QString& reason) const {
    return detail(reason.toStdString());
}

} // namespace plclink
