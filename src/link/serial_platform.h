#pragma once

// What the serial control does differently on each platform beside the device itself
// (serial_port.h); the build picks one implementation (serial_platform_posix.cpp,
// serial_platform_win.cpp). Nothing else in the control calls the system itself.

#include "comm_error.h"

#include <filesystem>
#include <optional>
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
// stands in the way, and the device is then in use.
std::optional<FailureFacts> accessProblem(const std::string& device);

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

} // namespace plclink::platform
