#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plclink {

// Numbers of the classic comm control where one fits, so that operators who know them recognise
// them; 8101 and up are this component's own.
namespace commerr {
inline constexpr std::int32_t deviceUnavailable = 68;
inline constexpr std::int32_t invalidPropertyValue = 380;
inline constexpr std::int32_t portOpened = 8000;
inline constexpr std::int32_t invalidPortNumber = 8002;
inline constexpr std::int32_t portAlreadyOpen = 8005;
inline constexpr std::int32_t cannotSetCommState = 8015;
inline constexpr std::int32_t portNotOpen = 8018;
inline constexpr std::int32_t readError = 8020;
inline constexpr std::int32_t writeError = 8101;
inline constexpr std::int32_t lockNotWritten = 8102;

// The description of each number: the one place where it is written.
std::string describe(std::int32_t number);
} // namespace commerr

// The system's own account of a failure: its error code (errno, or Windows' GetLastError; 0 where
// it gave none) and its reason, in its own words.
struct SystemError {
    std::int64_t code = 0;
    std::string reason;
    bool operator==(const SystemError&) const = default;
};

// Who may read and write a device, as the system keeps it.
struct DeviceAccess {
    std::uint32_t mode = 0; // the file's type and permission bits, as stat() gives them
    std::uint32_t ownerId = 0;
    std::uint32_t groupId = 0;
    std::string owner; // the names of both, or their numbers where the system has no name
    std::string group;
    // The kernel's name of the device, as a udev rule matches it.
    std::string kernelName;
    bool operator==(const DeviceAccess&) const = default;
};

// A program that holds a device by its lock file alone.
struct LockHolder {
    std::int64_t pid = 0;     // 0: the file names no process that could be asked
    std::string program;      // its name as the system tells it; "" if it does not
    std::string lockFile;     // the file's path
    bool thisProgram = false; // another control of this very program holds the device
    // The system's reason why this user could not read the file (pid 0), or could not remove it
    // though the process it names has ended (`ended`); code 0 where neither failed.
    SystemError refused = {};
    bool ended = false;
    bool operator==(const LockHolder&) const = default;
};

// What the control found out about one failure, for the user interface to word: which of the
// failures it is, and the facts that go with it.
struct FailureFacts {
    enum class Cause {
        none,         // the number tells it all
        system,       // the system's reason, and nothing more is known
        console,      // the device chosen by default is the system console: ports, consoles
        noSuchDevice, // system, ports, consoles
        noHardware,   // the device is there, but no UART stands behind it: system, ports, consoles
        accessDenied, // this user may not read and write the device: system, access
        inUse,        // another control or program has the device open: system, if it told
        lockFile,     // another program holds it by its lock file: holder
        lockFolder,   // no lock file could be left for it: system, the holder's lockFile
        stopBits,     // 1.5 stop bits, which the system cannot apply
        hungUp,       // the line was hung up
    };
    Cause cause = Cause::none;
    // The device that failed; "" if none was chosen yet.
    std::string device;
    SystemError system;
    std::optional<DeviceAccess> access;
    LockHolder holder;
    // The system's serial ports, and those among them that its console is on.
    std::vector<std::string> ports;
    std::vector<std::string> consoles;

    // A failure that the system gave a reason for, and nothing more.
    static FailureFacts systemReason(std::string reason, std::int64_t code = 0) {
        FailureFacts facts;
        facts.cause = Cause::system;
        facts.system = {code, std::move(reason)};
        return facts;
    }
    bool operator==(const FailureFacts&) const = default;
};

// The one failure a serial port operation raises: a number an operator can look up, and the facts
// of this failure, which the user interface words.
class CommError : public std::runtime_error {
public:
    explicit CommError(std::int32_t number, FailureFacts facts = {})
        : std::runtime_error(commerr::describe(number))
        , m_number(number)
        , m_facts(std::move(facts)) {}

    std::int32_t number() const { return m_number; }
    const FailureFacts& facts() const { return m_facts; }

private:
    std::int32_t m_number;
    FailureFacts m_facts;
};

} // namespace plclink
