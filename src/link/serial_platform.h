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
// the device. Such a file is set aside under a name of this process's own that tells the lock's
// (LRM.<pid>.<n>.<lock name>), and removed there only if it is still the very file judged, by
// what a rename keeps of it (inode, size, modification time, text); whatever came in its place
// meanwhile goes back. Where that cannot go back, another entry having come to the name since, it
// holds the device where it lies, unless it too is stale; and such a live lock, set aside by any
// run of this program, goes back to its name at the next look that finds the name free. What a
// run that has ended left set aside or half written (LRM.<pid>.*, LTMP.<pid>.* of an ended <pid>)
// is removed likewise where it names a process that has ended. Whatever else lies there holds the
// device: as naming no process where it names none that could be asked, with the system's reason
// where this user may not read it, or may not remove it though its process has ended.
std::optional<LockHolder> lockHolder(const std::string& device,
                                     const std::vector<std::string>& folders);

// Leaves this process's lock file for the open `device` in `folders`, in the form the other
// programs read, and adds each file written to `written`; the failure (lockFile, with who holds
// the device if another program locked it meanwhile, or a live lock set aside meanwhile, which
// first takes its name back; lockFolder where a folder could not record it, full for one, with
// the system's reason for that). A folder this user may not write, or that is not there, is passed
// over: the device lock alone then holds.
std::optional<FailureFacts> markHeld(const std::string& device,
                                     const std::vector<std::string>& folders,
                                     std::vector<std::string>& written);

// Removes the lock files that markHeld wrote, those that still name this process, and forgets them;
// as lockHolder does, only the very file judged.
void unmark(std::vector<std::string>& written);

// For tests alone, which act there as another program would; nothing in the program sets it. The
// moments of removing an entry judged stale at which another program may change the lock folder:
// `judged` with the entry's path, before it is set aside; `setAside` with the name it was set
// aside by, before it is known to be the entry judged.
namespace steps {
enum class Step { judged, setAside };
inline void (*between)(Step, const std::string& path) = nullptr;
} // namespace steps

} // namespace plclink::platform
