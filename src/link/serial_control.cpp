/*
 * Drives one serial line for its caller: finds the device of a port number, opens it under lock
 * files, sends a request and hands back the answer in pieces. A control is closed, open or
 * faulted, and nearly every method goes by that state. A failure while the line is in use is
 * stored and closes the port, and calls that send or receive then raise it until the control is
 * closed. Input passes through a buffer of unread characters, which a new request empties.
 * Failures leave as CommError, with the device and what the system told about it.
 */
#include "serial_control.h"

#include "serial_platform.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace plclink {

PortDevices PortDevices::platform() {
    return {};
}

// The with... methods leave this object as it is and return a changed copy, so calls can be
// chained and the last choice for a port wins.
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
    // A list that was set counts even when it is empty; the platform is asked only where none was
    // set.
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
    // With a given port list no device counts as a console, so device() then never refuses the
    // default one.
    return m_systemPorts ? std::vector<std::string>{} : platform::consoles(m_sysfs);
}

namespace {

// The most that is taken from the driver at once: a controller that floods the line can then
// neither fill memory nor bury its ETX under a backlog.
constexpr std::size_t readBufferBytes = 4096;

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
    // Nine digits at most, so that stoi cannot overflow: 999999999 still fits a 32-bit int. Signs,
    // blanks and an empty field are refused here too.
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
    // Starts with one empty field, and each comma adds another: "9600,N,8,1" gives four, while a
    // trasling comma gives an empty fifth and is refused below.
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
    static const std::map<char, Parity> parities{{'N', Parity::none},
                                                 {'E', Parity::even},
                                                 {'O', Parity::odd},
                                                 {'M', Parity::mark},
                                                 {'S', Parity::space}};
    // The cast keeps toupper defined for characters that are negative as a plain char.
    const auto parity = parities.find(char(std::toupper(static_cast<unsigned char>(fields[1][0]))));
    if (parity == parities.end())
        throw CommError(commerr::invalidPropertyValue);
    s.parity = parity->second;
    s.dataBits = toInt(fields[2]);
    if (s.baud <= 0 || s.dataBits < 5 || s.dataBits > 8)
        throw CommError(commerr::invalidPropertyValue);
    if (fields[3] == "1")
        s.stopBits = StopBits::one;
    else if (fields[3] == "1.5")
        s.stopBits = StopBits::oneAndHalf;
    else if (fields[3] == "2")
        s.stopBits = StopBits::two;
    else
        throw CommError(commerr::invalidPropertyValue);
    return s;
}

// The time one character takes on the line, counting its start bit: 9600,N,8,1 makes 1 + 8 + 0 + 1
// = 10 bits, so 1041666 ns. The baud rate must not be 0, which parse() ensures.
std::chrono::nanoseconds LineSettings::characterTime() const {
    const double stop = stopBits == StopBits::one ? 1 : stopBits == StopBits::oneAndHalf ? 1.5 : 2;
    const double bits = 1 + dataBits + (parity == Parity::none ? 0 : 1) + stop;
    return std::chrono::nanoseconds(std::int64_t(bits * 1e9 / baud));
}

SerialControl::SerialControl(PortDevices devices)
    : m_devices(std::move(devices)) {}

SerialControl::~SerialControl() {
    close();
}

void SerialControl::setCommPort(std::int16_t port) {
    // A faulted control counts as not closed, so it must be closed before its port can change.
    if (m_state != State::closed)
        throw CommError(commerr::portOpened);
    if (port < 1 || port > 255)
        throw CommError(commerr::invalidPortNumber);
    m_commPort = port;
}

void SerialControl::setSettings(const std::string& settings) {
    const LineSettings parsed = LineSettings::parse(settings);
    // On an open line the new settings are applied first and kept only if that succeeds, so a
    // refusal leaves the old ones in m_settings. On a closed line they wait for open(), which
    // checks the stop bits then.
    if (m_port.isOpen()) {
        if (!SerialPort::supports(parsed.stopBits))
            throw CommError(commerr::cannotSetCommState, on(FailureFacts::Cause::stopBits));
        if (const auto refused = m_port.apply(parsed))
            throw CommError(commerr::cannotSetCommState,
                            on(FailureFacts::systemReason(refused->reason, refused->code)));
    }
    m_settings = parsed;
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
    // Stored before anything can fail on the device, because on() takes the name for the error
    // from here.
    m_device = m_devices.device(m_commPort);
    if (!SerialPort::supports(m_settings.stopBits))
        throw CommError(commerr::cannotSetCommState, on(FailureFacts::Cause::stopBits));

    // Before the device is touched: opening it would already disturb the other program's line.
    const std::vector<std::string> lockFolders = m_devices.lockFolders();
    if (auto holder = platform::lockHolder(m_device, lockFolders))
        throw CommError(commerr::portAlreadyOpen, on(lockedBy(std::move(*holder))));

    // refuse() throws on every path, so the code below runs only with the port open.
    if (const auto failure = m_port.open(m_device, m_settings))
        refuse(*failure);
    // The state is still closed here, yet the port is open: close() gives it back, along with any
    // lock files noted so far, before the error goes out.
    if (auto refused = platform::markHeld(m_device, lockFolders, m_lockFiles)) {
        close();
        throw CommError(refused->cause == FailureFacts::Cause::lockFolder
                            ? commerr::lockNotWritten
                            : commerr::portAlreadyOpen,
                        on(std::move(*refused)));
    }
    // Set last, so that a throw from any step above leaves the control closed and open() can be
    // tried again.
    m_state = State::open;
}

// Turns the reason why the port did not open into the error to raise, and never returns. Kinds
// that have several possible causes are narrowed down by asking the platform about the device.
void SerialControl::refuse(const OpenFailure& failure) {
    using Kind = OpenFailure::Kind;
    const auto withSystem = [&](FailureFacts facts) {
        facts.system = failure.system;
        return on(std::move(facts));
    };
    if (failure.kind == Kind::noSuchDevice)
        throw CommError(commerr::deviceUnavailable,
                        withSystem(withPorts(FailureFacts::Cause::noSuchDevice, m_device,
                                             m_devices.systemPorts(), m_devices.consoles())));
    if (failure.kind == Kind::gone) {
        // Where no UART stands behind a built-in port it fails so too: the advice differs.
        const std::vector<std::string> ports = m_devices.systemPorts();
        const FailureFacts::Cause cause = platform::missingHardware(m_device, ports)
                                              ? FailureFacts::Cause::noHardware
                                              : FailureFacts::Cause::noSuchDevice;
        throw CommError(commerr::deviceUnavailable,
                        withSystem(withPorts(cause, m_device, ports, m_devices.consoles())));
    }
    if (failure.kind == Kind::denied || failure.kind == Kind::inUse) {
        // Access is asked about first: only when the platform finds no problem there does the
        // refusal mean that someone else holds the device.
        if (auto problem = platform::accessProblem(m_device))
            throw CommError(commerr::deviceUnavailable, on(std::move(*problem)));
        // The user may open the device, so it is in use: by another control of this program
        // (the terminal's exclusive mode) or by another program (the device lock).
        FailureFacts inUse;
        inUse.cause = FailureFacts::Cause::inUse;
        throw CommError(commerr::portAlreadyOpen, withSystem(inUse));
    }
    if (failure.kind == Kind::settings)
        throw CommError(commerr::cannotSetCommState, withSystem(FailureFacts::systemReason({})));
    const std::vector<std::string> ports = m_devices.systemPorts();
    // For the kinds left over, missing hardware is still looked for, since it explains more than
    // the system's bare reason, which is the last resort.
    if (platform::missingHardware(m_device, ports))
        throw CommError(commerr::deviceUnavailable,
                        withSystem(withPorts(FailureFacts::Cause::noHardware, m_device, ports,
                                             m_devices.consoles())));
    throw CommError(commerr::deviceUnavailable, withSystem(FailureFacts::systemReason({})));
}

// Works from any state, and also ends a fault. The port closes before its lock files go, so that
// the device stays marked for as long as it is open. Characters not yet fetched are lost.
void SerialControl::close() {
    m_port.close();
    platform::unmark(m_lockFiles);
    m_unread.clear();
    m_state = State::closed;
}

void SerialControl::requireOpen() const {
    // Lets a faulted control pass: raiseFault() answers for that state, with the error that caused
    // it.
    if (m_state == State::closed)
        throw CommError(commerr::portNotOpen);
}

void SerialControl::raiseFault() const {
    if (m_state == State::faulted)
        throw m_fault;
}

// Records the error without throwing it, so that the caller decides when it surfaces. The device
// and its lock files are released at once, but m_unread stays, for input() to hand out first.
void SerialControl::fault(CommError error) {
    m_fault = std::move(error);
    m_state = State::faulted;
    m_port.close();
    platform::unmark(m_lockFiles);
}

void SerialControl::setOutput(const std::string& data) {
    requireOpen();
    raiseFault();
    // An answer is the controller's to this request alone: whatever came before it (a late answer
    // to an earlier one, characters after its ETX, a line still talking) goes, after all the
    // open's work and right before the request goes out.
    m_unread.clear();
    if (const auto failed = m_port.write(data))
        fault(CommError(commerr::writeError,
                        on(FailureFacts::systemReason(failed->reason, failed->code))));
    raiseFault();
}

bool SerialControl::outputPending() {
    requireOpen();
    // sending() stores a failure instead of throwing, so the fault is raised after it, before the
    // answer is used.
    const bool pending = sending();
    raiseFault();
    return pending;
}

bool SerialControl::sending() {
    if (m_state == State::faulted)
        return false;
    try {
        return m_port.sending();
    } catch (const LineFailure& failure) {
        fault(CommError(commerr::writeError, on(failure.facts)));
    }
    return false;
}

std::string SerialControl::input() {
    requireOpen();
    if (m_unread.empty() && m_port.isOpen()) {
        // No answer begins before the controller has had the whole request: what comes while it
        // still goes out was on its way before it (in a UART's FIFO until its time-out, in an
        // adapter's buffer until its next transfer, from a line still talking), and goes.
        const bool early = sending();
        try {
            // sending() may just have faulted and closed the port, so the state is looked at
            // again. It was asked before this read, because a request that finished in between
            // would otherwise let early characters through.
            if (m_state != State::faulted)
                m_unread = m_port.read(readBufferBytes);
        } catch (const LineFailure& failure) {
            fault(CommError(commerr::readError, on(failure.facts)));
        }
        if (early)
            m_unread.clear();
    }
    // A fault waits until the characters received before it have been handed out. Without one, an
    // empty result means that nothing has come.
    if (m_unread.empty())
        raiseFault();
    // A length of 0 takes all there is. With a length of 1 and "AB" unread, this call returns "A"
    // and the next one "B", without reading the port.
    const std::size_t n = m_inputLen == 0 ? m_unread.size() : std::size_t(m_inputLen);
    std::string got = m_unread.substr(0, n);
    m_unread.erase(0, got.size());
    return got;
}

bool SerialControl::inputReady() const {
    // A fault counts as input, so that a caller waiting for characters goes on to input() and gets
    // the error at once instead of waiting out its time.
    return !m_unread.empty() || m_state == State::faulted || m_port.inputReady();
}

// Adds the device to facts built by helpers that do not know it, replacing any name already there.
FailureFacts SerialControl::on(FailureFacts facts) const {
    facts.device = m_device;
    return facts;
}

FailureFacts SerialControl::on(FailureFacts::Cause cause) const {
    FailureFacts facts;
    facts.cause = cause;
    return on(std::move(facts));
}

} // namespace plclink
