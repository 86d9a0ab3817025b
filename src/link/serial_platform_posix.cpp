#include "serial_platform.h"

#include "port_order.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <string_view>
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

// The name the kernel gives the device behind `device`, which may be a link to it.
std::string kernelName(const std::string& device) {
    std::error_code failed;
    const std::filesystem::path real = std::filesystem::canonical(device, failed);
    return (failed ? std::filesystem::path(device) : real).filename().string();
}

std::string userName(uid_t uid) {
    const ::passwd* p = ::getpwuid(uid);
    return p ? p->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const ::group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

// The names of the lock files for `device`: "LCK.." and the kernel's name of the device, as
// lockdev, uucp and minicom name them, whatever link it was opened by; under /dev also the name it
// was given (a program given the link names its lock after that).
std::vector<std::string> lockNames(const std::string& device) {
    std::vector<std::string> names{"LCK.." + kernelName(device)};
    const std::string given = "LCK.." + std::filesystem::path(device).filename().string();
    if (device.starts_with("/dev/") && given != names.front())
        names.push_back(given);
    return names;
}

// The process a lock file's text names, 0 if it names none: the PID in ASCII digits, padded with
// spaces and ended by a newline (FHS, HDB UUCP, lockdev; minicom writes its name and its user's
// after them, the toolkit its name and host on lines of their own), or as a binary integer (old
// UUCP).
pid_t pidIn(std::string_view text) {
    const std::size_t begin = std::min(text.find_first_not_of(" \t"), text.size());
    const std::size_t end = std::min(text.find_first_not_of("0123456789", begin), text.size());
    if (end > begin && end - begin <= 10 &&
        (end == text.size() || text[end] == '\n' || text[end] == ' ')) {
        const long long pid = std::stoll(std::string(text.substr(begin, end - begin)));
        return pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
    }
    if (text.size() == sizeof(int)) {
        int pid = 0;
        std::memcpy(&pid, text.data(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

// The lock files that this process's controls hold, that is those they wrote or took over.
std::set<std::string>& heldHere() {
    static std::set<std::string> paths;
    return paths;
}

// What the entry at a lock path was found to be when it was judged: the process it names, 0 if it
// names none, and which entry it was, so that only that one is ever removed.
struct LockEntry {
    pid_t pid = 0;
    int unreadable = 0; // why this user could not read it (EACCES); 0 if it could, or no need
    dev_t device = 0;
    ino_t inode = 0;
};

// What lies at the lock path `path`; nothing if nothing does. Only a regular file is read, and no
// more of it than a lock file holds: anything else, even a link to a regular file, names no
// process. Opening a FIFO, a device or a link could block until someone writes, take a terminal as
// this process's controlling one, or read another line's input.
std::optional<LockEntry> lockEntry(const std::string& path) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0)
        // One that this user may not even look at holds all the same.
        return errno == ENOENT ? std::nullopt : std::optional<LockEntry>({0, errno});
    LockEntry entry{0, 0, seen.st_dev, seen.st_ino};
    if (!S_ISREG(seen.st_mode))
        return entry;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        entry.unreadable = errno;
        return entry;
    }
    struct stat st {};
    char text[128];
    ssize_t n = 0;
    // The same regular file as looked at, not one put in its place meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev &&
        st.st_ino == seen.st_ino)
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    entry.pid = n > 0 ? pidIn(std::string_view(text, std::size_t(n))) : 0;
    return entry;
}

enum class Removal { removed, replaced, refused };

// Moves `from` to a new name of this process's own in `folder`, never over anything there; 0 or
// the system's reason.
int setAside(const std::string& folder, const std::string& from, std::string& aside) {
    for (int attempt = 0;; ++attempt) {
        aside = folder + "/LRM." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL) {
            // A file system that cannot refuse to replace: the name is taken only where free.
            struct stat st {};
            if (::lstat(aside.c_str(), &st) != 0 && errno == ENOENT)
                return ::rename(from.c_str(), aside.c_str()) == 0 ? 0 : errno;
        } else if (errno != EEXIST) {
            return errno;
        }
        if (attempt == 99)
            return EEXIST;
    }
}

// Removes the entry at `path` in `folder` if it is still the one judged as `judged`. Removing it
// by its name could remove whatever another process put there meanwhile; moved aside first, it is
// removed only once it is known to be that entry, and otherwise put back. `reason` is the system's
// where it refused.
Removal removeJudged(const std::string& folder, const std::string& path, const LockEntry& judged,
                     int& reason) {
    std::string aside;
    reason = setAside(folder, path, aside);
    if (reason == ENOENT)
        return Removal::removed;
    if (reason != 0)
        return Removal::refused;
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0 && st.st_dev == judged.device &&
        st.st_ino == judged.inode) {
        if (::unlink(aside.c_str()) == 0)
            return Removal::removed;
        reason = errno;
    }
    // Another entry took its place meanwhile, and goes back unjudged; or it could not be
    // removed, and goes back as it was. Should yet another have come to the path since, it stays
    // there, and this one beside it under the name it was set aside by.
    ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return reason != 0 ? Removal::refused : Removal::replaced;
}

// A process that lives, also one of another user, whom the signal may not reach. A zombie has
// ended: it holds nothing, though its PID is still taken until its parent collects it.
bool lives(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // "PID (NAME) STATE ...", where NAME may hold spaces and parentheses of its own.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t close = line.rfind(") ");
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Who holds a device by the lock file at `path` that names `pid`.
LockHolder heldBy(pid_t pid, const std::string& path) {
    LockHolder holder{pid, {}, path, pid == ::getpid(), {}, false};
    if (pid != 0 && !holder.thisProgram) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, holder.program);
    }
    return holder;
}

// A lock file that holds though what it names, if anything, could not be asked: this user may not
// read it, or may not remove it though its process has ended.
LockHolder refusedBy(const LockEntry& entry, int reason, const std::string& path) {
    LockHolder holder = heldBy(entry.unreadable != 0 ? 0 : entry.pid, path);
    holder.thisProgram = false;
    holder.program.clear();
    holder.refused = {reason, std::strerror(reason)};
    holder.ended = entry.unreadable == 0 && entry.pid != 0;
    return holder;
}

// True if the lock file at `path`, which names `owner`, no longer holds the device: its process
// has ended, or it names this process while none of its controls holds the device (left by an
// earlier process of the same PID, or put there by someone else).
bool stale(pid_t owner, const std::string& path) {
    if (owner == 0)
        return false;
    if (owner == ::getpid())
        return !heldHere().contains(path);
    return !lives(owner);
}

// Writes `text` to a file of its own in `folder` and links it to `path`, so that no reader ever
// sees a lock half written; 0, or the system's reason (EEXIST: a lock is there already).
int place(const std::string& folder, const std::string& path, const std::string& text) {
    // A name of its own that nothing lies at: whatever another process left at any name stays.
    std::string draft = folder + "/LTMP." + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(draft.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    if (::fchmod(fd, 0644) != 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        result = errno != 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && result == 0)
        result = errno;
    if (result == 0 && ::link(draft.c_str(), path.c_str()) != 0)
        result = errno;
    ::unlink(draft.c_str());
    return result;
}

// A folder that this user may not write at all, or that is not there: no other program of this
// user's could leave a lock in it either, and the device lock alone holds.
bool passedOver(int reason) {
    return reason == ENOENT || reason == ENOTDIR || reason == EACCES || reason == EPERM ||
           reason == EROFS;
}

} // namespace

std::vector<std::string> serialPorts(const std::filesystem::path& sysfs) {
    // Linux tells without opening a device, which takes time and rights.
    std::error_code failed;
    std::vector<std::string> ports;
    for (const auto& entry : std::filesystem::directory_iterator(sysfs / "class/tty", failed)) {
        const std::string name = entry.path().filename().string();
        // A board's UARTs have names of their own (ttyAMA0, ttymxc0); a ttyS without a UART
        // behind it has type 0.
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM") || uartType(entry.path()) != 0)
            ports.push_back("/dev/" + name);
    }
    std::sort(ports.begin(), ports.end(), inPortOrder);
    return ports;
}

std::vector<std::string> consoles(const std::filesystem::path& sysfs) {
    // The names, such as "tty0 ttyS0", of every device the kernel's console is on.
    std::ifstream active(sysfs / "class/tty/console/active");
    std::vector<std::string> devices;
    for (std::string name; active >> name;)
        devices.push_back("/dev/" + name);
    return devices;
}

std::string defaultDevice(int port, const std::vector<std::string>& systemPorts,
                          const std::vector<std::string>& consoles) {
    const std::string builtIn = "/dev/ttyS" + std::to_string(port - 1);
    const auto listed = [](const std::vector<std::string>& devices, const std::string& device) {
        return std::find(devices.begin(), devices.end(), device) != devices.end();
    };
    // A laptop's /dev/ttyS0 often has no UART behind it (the system then does not list it); the
    // operator's adapter is port 1 instead.
    std::vector<std::string> candidates;
    if (port != 1 || listed(systemPorts, builtIn))
        candidates.push_back(builtIn);
    if (port == 1)
        for (const char* prefix : {"/dev/ttyUSB", "/dev/ttyACM"})
            for (const std::string& adapter : adapters(systemPorts, prefix))
                candidates.push_back(adapter);
    // The kernel's console, often the UART of a virtual machine, a server or a board, is no line
    // to a controller: 9600 baud and request frames would garble it.
    for (const std::string& candidate : candidates)
        if (!listed(consoles, candidate))
            return candidate;
    // Without a candidate the error names /dev/ttyS0; with only the console, the console.
    return candidates.empty() ? builtIn : candidates.front();
}

std::optional<FailureFacts> accessProblem(const std::string& device) {
    if (::access(device.c_str(), R_OK | W_OK) == 0)
        return std::nullopt;
    const int reason = errno;
    FailureFacts facts = FailureFacts::systemReason(std::strerror(reason), reason);
    struct stat st {};
    if (reason != EACCES || ::stat(device.c_str(), &st) != 0)
        return facts;
    facts.cause = FailureFacts::Cause::accessDenied;
    facts.access =
        DeviceAccess{std::uint32_t(st.st_mode), std::uint32_t(st.st_uid), std::uint32_t(st.st_gid),
                     userName(st.st_uid),       groupName(st.st_gid),     kernelName(device)};
    return facts;
}

bool missingHardware(const std::string& device, const std::vector<std::string>& systemPorts) {
    // The system lists a built-in port only where a UART stands behind it; without one, the
    // device is there all the same and fails to open.
    const auto [stem, number] = stemAndNumber(std::filesystem::path(device).filename().string());
    return stem == "ttyS" && number >= 0 &&
           std::find(systemPorts.begin(), systemPorts.end(), device) == systemPorts.end();
}

std::vector<std::string> lockFolders() {
    std::vector<std::string> folders{"/run/lock"};
    std::error_code failed;
    if (std::filesystem::is_directory("/var/lock", failed) &&
        !std::filesystem::equivalent("/var/lock", "/run/lock", failed))
        folders.push_back("/var/lock");
    return folders;
}

std::optional<LockHolder> lockHolder(const std::string& device,
                                     const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        for (const std::string& name : lockNames(device)) {
            const std::string path = folder + "/" + name;
            // Judged again where another entry took the place of the one judged.
            for (int judged = 0;; ++judged) {
                const auto entry = lockEntry(path);
                if (!entry)
                    break;
                if (entry->unreadable != 0)
                    return refusedBy(*entry, entry->unreadable, path);
                if (!stale(entry->pid, path))
                    return heldBy(entry->pid, path);
                if (judged == 3)
                    return heldBy(0, path);
                int reason = 0;
                const Removal removal = removeJudged(folder, path, *entry, reason);
                if (removal == Removal::removed)
                    break;
                if (removal == Removal::refused)
                    return refusedBy(*entry, reason, path);
            }
        }
    return std::nullopt;
}

std::optional<FailureFacts> markHeld(const std::string& device,
                                     const std::vector<std::string>& folders,
                                     std::vector<std::string>& written) {
    // The FHS form: the PID in ten ASCII digits and a newline.
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", long(::getpid()));
    const auto hold = [&](const std::string& path) {
        written.push_back(path);
        heldHere().insert(path);
    };
    const auto refusal = [](LockHolder holder) {
        FailureFacts facts;
        facts.cause = FailureFacts::Cause::lockFile;
        facts.holder = std::move(holder);
        return facts;
    };
    for (const std::string& folder : folders)
        for (const std::string& name : lockNames(device)) {
            const std::string path = folder + "/" + name;
            int result = place(folder, path, text);
            for (int judged = 0; result == EEXIST; ++judged) {
                const auto entry = lockEntry(path);
                if (entry && entry->unreadable != 0)
                    return refusal(refusedBy(*entry, entry->unreadable, path));
                if (entry && !stale(entry->pid, path))
                    return refusal(heldBy(entry->pid, path));
                if (judged == 3)
                    return refusal(heldBy(0, path));
                int reason = 0;
                if (entry && removeJudged(folder, path, *entry, reason) == Removal::refused)
                    return refusal(refusedBy(*entry, reason, path));
                result = place(folder, path, text);
            }
            if (result == 0) {
                hold(path);
            } else if (!passedOver(result)) {
                // A folder that could not record it, full for one: other programs would take
                // the port for free.
                FailureFacts facts = FailureFacts::systemReason(std::strerror(result), result);
                facts.cause = FailureFacts::Cause::lockFolder;
                facts.holder.lockFile = path;
                return facts;
            }
        }
    return std::nullopt;
}

void unmark(std::vector<std::string>& written) {
    for (const std::string& path : written) {
        heldHere().erase(path);
        int reason = 0;
        if (const auto entry = lockEntry(path); entry && entry->pid == ::getpid())
            removeJudged(std::filesystem::path(path).parent_path().string(), path, *entry, reason);
    }
    written.clear();
}

} // namespace plclink::platform
