#pragma once

// What the serial control does differently on each platform; the build picks one implementation
// (serial_platform_posix.cpp, serial_platform_win.cpp). Nothing else in the control calls the
// system itself.

#include "comm_error.h"

#include <QSerialPort>
#include <QString>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plclink::platform {

// The system's serial ports, by their device paths, in name and number order. Cheap enough to ask
// at every open. Linux tells them in its sysfs tree, normally /sys.
std::vector<std::string> serialPorts(const std::filesystem::path& sysfs);

// The devices that the kernel writes its console to, as `sysfs` tells.
std::vector<std::string> consoles(const std::filesystem::path& sysfs);

// The device a port number designates when none was chosen, given the system's serial ports and
// consoles. It is a console only where nothing else is left to choose.
std::string defaultDevice(int port, const std::vector<std::string>& systemPorts,
                          const std::vector<std::string>& consoles);

// Why this user may not open `device` (accessDenied, with who may, or system); nothing if nothing
// stands in the way.
std::optional<FailureFacts> accessProblem(const std::string& device);

// The system's own code and reason for the failure to open `device` that the toolkit reported as
// `error` with `reported`.
SystemError openError(const std::string& device, QSerialPort::SerialPortError error,
                      const QString& reported);

// True if `device` failed to open because no hardware stands behind it, as the system's serial
// ports tell; false if it has hardware or the platform cannot tell.
bool missingHardware(const std::string& device, const std::vector<std::string>& systemPorts);

// The folders in which the serial programs of this system leave a lock file (LCK..<name>) for a
// device they use. Other programs hold a line by such a file alone, without locking the device.
std::vector<std::string> lockFolders();

// Who holds `device` by a lock file in `folders`; nothing if nobody does. Anyone may leave
// anything in a lock folder: this never blocks, never reads through a link or from anything but a
// regular file, and never writes, truncates or removes anything but a regular file that names a
// process that has ended (a zombie among them), or this process while none of its controls holds
// the device; those are removed, and only the very file judged so, whatever another process puts
// in its place meanwhile. Whatever else lies there holds the device: as naming no process where it
// names none that could be asked, with the system's reason where this user may not read it, or
// may not remove it though its process has ended.
std::optional<LockHolder> lockHolder(const std::string& device,
                                     const std::vector<std::string>& folders);

// Leaves this process's lock file for the open `device` in `folders`, in the form the other
// programs read, and adds each file written to `written`; the failure (lockFile, with who holds
// the device if another program locked it meanwhile; lockFolder where a folder could not record
// it, full for one). A folder this user may not write, or that is not there, is passed over: the
// device lock alone then holds.
std::optional<FailureFacts> markHeld(const std::string& device,
                                     const std::vector<std::string>& folders,
                                     std::vector<std::string>& written);

// Removes the lock files that markHeld wrote, those that still name this process, and forgets them;
// as lockHolder does, only the very file judged.
void unmark(std::vector<std::string>& written);

// Holds the open device against every other opener, also root and another name for the same
// device; why not (inUse, or system) if that fails.
std::optional<FailureFacts> holdExclusively(QSerialPort& port);

// A failure of the line found while reading, with the system's reason.
struct LineFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Called once the port is open: from then on the control reads through readWaiting() alone.
void takeOverReading(QSerialPort& port);

// Up to `most` of the characters that have arrived, without waiting for any; "" if none has.
// Throws LineFailure.
std::string readWaiting(QSerialPort& port, qint64 most);

// What happened to the line (hungUp, or system with the toolkit's `reported` reason), where the
// toolkit's reason for a failure is stale.
FailureFacts lineFailure(QSerialPort& port, const QString& reported);

// False where the platform cannot apply these stop bits, which the toolkit would quietly change.
bool supported(QSerialPort::StopBits stopBits);

} // namespace plclink::platform
