#pragma once

#include "comm_error.h"
#include "serial_line.h"
#include "serial_port.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plclink {

// Which device each port number designates: the platform's Nth serial port unless told otherwise,
// never by default the system console.
class PortDevices {
public:
    // The platform's ports.
    static PortDevices platform();

    PortDevices withPort(int port, std::string device) const;
    // In place of asking the system which serial ports it has; none of them is its console.
    PortDevices withSystemPorts(std::vector<std::string> ports) const;
    // In place of the folders where the system's serial programs leave their lock files.
    PortDevices withLockFolders(std::vector<std::string> folders) const;
    // Linux's sysfs tree to ask, in place of /sys.
    PortDevices withSysfs(std::filesystem::path root) const;

    // The device chosen for `port`, else the platform's. Throws CommError 68 where that would be
    // the system console, before anything opens it.
    std::string device(int port) const;
    // The serial ports the system has, by their device paths.
    std::vector<std::string> systemPorts() const;
    std::vector<std::string> lockFolders() const;
    // The devices that the system's console is on.
    std::vector<std::string> consoles() const;

private:
    std::map<int, std::string> m_overrides;
    std::optional<std::vector<std::string>> m_systemPorts;
    std::optional<std::vector<std::string>> m_lockFolders;
    std::filesystem::path m_sysfs = "/sys";
};

// A serial port control on the system's serial device. The device is held exclusively while open: a
// second control, in this process or another, fails to open it, whoever runs the program. It
// honours the lock files of programs that hold a line by such a file alone, and leaves one of its
// own while open.
class SerialControl final : public SerialLine {
public:
    explicit SerialControl(PortDevices devices = PortDevices::platform());
    ~SerialControl() override;

    SerialControl(const SerialControl&) = delete;
    SerialControl& operator=(const SerialControl&) = delete;

    void setCommPort(std::int16_t port) override;
    std::int16_t commPort() const override { return m_commPort; }
    void setSettings(const std::string& settings) override;
    void setInputLen(std::int16_t count) override;
    void setPortOpen(bool open) override;
    bool portOpen() const override { return m_state != State::closed; }
    void setOutput(const std::string& data) override;
    bool outputPending() override;
    std::string input() override;
    bool inputReady() const override;

private:
    enum class State {
        closed,
        open,
        // The line itself failed (hang-up, read or write error): the port is still open to the
        // exchange, which the next operation tells of the failure, but the device may be released.
        faulted,
    };

    void open();
    [[noreturn]] void refuse(const OpenFailure& failure);
    void close();
    void requireOpen() const;
    void raiseFault() const;
    // True while the request still goes out; records the write's failure.
    bool sending();
    // Records the line's failure and releases the device, keeping what had arrived.
    void fault(CommError error);
    // The facts of a failure of this control's device.
    FailureFacts on(FailureFacts facts) const;
    FailureFacts on(FailureFacts::Cause cause) const;

    PortDevices m_devices;
    SerialPort m_port;
    std::int16_t m_commPort = 1;
    LineSettings m_settings;
    std::int16_t m_inputLen = 0;
    State m_state = State::closed;
    std::string m_device;
    // What failed, while faulted.
    CommError m_fault{commerr::readError};
    // Characters read from the device and not yet taken by Input.
    std::string m_unread;
    // This control's lock files while it holds the device.
    std::vector<std::string> m_lockFiles;
};

} // namespace plclink
