#include "serial_control.h"

#include "serial_platform.h"

#include <QMetaObject>

#include <algorithm>
#include <cctype>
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

// A failure of `cause` on `device`, with the system's serial ports and consoles.
FailureFacts withPorts(FailureFacts::Cause cause, const std::string& device,
                       std::vector<std::string> ports, std::vector<std::string> consoles) {
    FailureFacts facts;
    facts.cause = cause;
    facts.device = device;
    facts.ports = std::move(ports);
    facts.consoles = std::move(consoles);
    return facts;
}

FailureFacts lockedBy(LockHolder holder) {
    FailureFacts facts;
    facts.cause = FailureFacts::Cause::lockFile;
    facts.holder = std::move(holder);
    return facts;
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
        throw CommError(commerr::deviceUnavailable,
                        withPorts(FailureFacts::Cause::console, device, ports, consoles));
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
    if (!platform::supported(m_settings.stopBits))
        throw CommError(commerr::cannotSetCommState, on(FailureFacts::Cause::stopBits));
    configurePort(); // on a closed port this only records the settings, applied by open()

    // Before the device is touched: opening it would already disturb the other program's line,
    // and the toolkit takes such a program's lock file for a stale one of its own.
    const std::vector<std::string> lockFolders = m_devices.lockFolders();
    if (auto holder = platform::lockHolder(m_device, lockFolders))
        throw CommError(commerr::portAlreadyOpen, on(lockedBy(std::move(*holder))));

    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto error = m_port.error();
        const SystemError system = platform::openError(m_device, error, m_port.errorString());
        m_port.clearError();
        const auto withSystem = [&](FailureFacts facts) {
            facts.system = system;
            return on(std::move(facts));
        };
        if (error == QSerialPort::DeviceNotFoundError)
            throw CommError(commerr::deviceUnavailable,
                            withSystem(withPorts(FailureFacts::Cause::noSuchDevice, m_device,
                                                 m_devices.systemPorts(), m_devices.consoles())));
        if (auto problem = platform::accessProblem(m_device))
            throw CommError(commerr::deviceUnavailable, on(std::move(*problem)));
        // The user may open the device, so it is in use: by another control of this program
        // (the terminal's exclusive mode) or by another program (the lock file).
        if (error == QSerialPort::PermissionError || error == QSerialPort::OpenError) {
            // The toolkit refuses alike where its own lock file finds no room: a lock folder that
            // cannot take one holds no port.
            std::vector<std::string> tried;
            auto refused = platform::markHeld(m_device, lockFolders, tried);
            platform::unmark(tried);
            if (refused && refused->cause == FailureFacts::Cause::lockFolder)
                throw CommError(commerr::lockNotWritten, on(std::move(*refused)));
            FailureFacts inUse;
            inUse.cause = FailureFacts::Cause::inUse;
            throw CommError(commerr::portAlreadyOpen, withSystem(inUse));
        }
        if (error == QSerialPort::UnsupportedOperationError)
            throw CommError(commerr::cannotSetCommState,
                            withSystem(FailureFacts::systemReason({})));
        const std::vector<std::string> ports = m_devices.systemPorts();
        if (platform::missingHardware(m_device, ports))
            throw CommError(commerr::deviceUnavailable,
                            withSystem(withPorts(FailureFacts::Cause::noHardware, m_device, ports,
                                                 m_devices.consoles())));
        throw CommError(commerr::deviceUnavailable, withSystem(FailureFacts::systemReason({})));
    }
    if (auto held = platform::holdExclusively(m_port)) {
        m_port.close();
        throw CommError(commerr::portAlreadyOpen, on(std::move(*held)));
    }
    if (auto refused = platform::markHeld(m_device, lockFolders, m_lockFiles)) {
        close();
        throw CommError(refused->cause == FailureFacts::Cause::lockFolder
                            ? commerr::lockNotWritten
                            : commerr::portAlreadyOpen,
                        on(std::move(*refused)));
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
    if (!platform::supported(m_settings.stopBits))
        throw CommError(commerr::cannotSetCommState, on(FailureFacts::Cause::stopBits));
    if (!configurePort()) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throw CommError(commerr::cannotSetCommState, systemReason(reason));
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
        m_fault = CommError(commerr::writeError, systemReason(m_port.errorString()));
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
            m_fault = CommError(commerr::readError, on(FailureFacts::systemReason(failure.what())));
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
        m_fault =
            CommError(error == QSerialPort::WriteError ? commerr::writeError : commerr::readError,
                      on(platform::lineFailure(m_port, m_port.errorString())));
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

FailureFacts SerialControl::on(FailureFacts facts) const {
    facts.device = m_device;
    return facts;
}

FailureFacts SerialControl::on(FailureFacts::Cause cause) const {
    FailureFacts facts;
    facts.cause = cause;
    return on(std::move(facts));
}

FailureFacts SerialControl::systemReason(const QString& reason) const {
    return on(FailureFacts::systemReason(reason.toStdString()));
}

} // namespace plclink
