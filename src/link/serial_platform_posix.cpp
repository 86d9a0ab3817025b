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

// The PID that `digits` spell, 0 if they spell none: one to ten ASCII digits, within pid_t.
pid_t pidSpelled(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const long long pid = std::stoll(std::string(digits));
    return pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

// The process a lock file's text names, 0 if it names none: the PID in ASCII digits, padded with
// spaces and ended by a newline (FHS, HDB UUCP, lockdev; minicom writes its name and its user's
// after them, the toolkit its name and host on lines of their own), or as a binary integer (old
// UUCP).
pid_t pidIn(std::string_view text) {
    const std::size_t begin = std::min(text.find_first_not_of(" \t"), text.size());
    const std::size_t end = std::min(text.find_first_not_of("0123456789", begin), text.size());
    if (end > begin && (end == text.size() || text[end] == '\n' || text[end] == ' '))
        return pidSpelled(text.substr(begin, end - begin));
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
// names none, and what a rename keeps of it, so that only that very entry is ever removed. The
// inode number alone does not tell: a file system may give it to a file made just after the one
// judged was removed.
struct LockEntry {
    pid_t pid = 0;
    int unreadable = 0; // why this user could not read it (EACCES); 0 if it could, or no need
    struct stat seen {};
    std::string text; // as much of it as was read
};

// True if `a` and `b` are the same regular file, unchanged.
bool sameFile(const LockEntry& a, const LockEntry& b) {
    return S_ISREG(a.seen.st_mode) && a.seen.st_mode == b.seen.st_mode &&
           a.seen.st_dev == b.seen.st_dev && a.seen.st_ino == b.seen.st_ino &&
           a.seen.st_uid == b.seen.st_uid && a.seen.st_size == b.seen.st_size &&
           a.seen.st_mtim.tv_sec == b.seen.st_mtim.tv_sec &&
           a.seen.st_mtim.tv_nsec == b.seen.st_mtim.tv_nsec && a.text == b.text;
}

// What lies at the lock path `path`; nothing if nothing does. Only a regular file is read, and no
// more of it than a lock file holds: anything else, even a link to a regular file, names no
// process. Opening a FIFO, a device or a link could block until someone writes, take a terminal as
// this process's controlling one, or read another line's input.
std::optional<LockEntry> lockEntry(const std::string& path) {
    LockEntry entry;
    if (::lstat(path.c_str(), &entry.seen) != 0) {
        // One that this user may not even look at holds all the same.
        if (errno == ENOENT)
            return std::nullopt;
        entry.unreadable = errno;
        return entry;
    }
    if (!S_ISREG(entry.seen.st_mode))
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
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == entry.seen.st_dev &&
        st.st_ino == entry.seen.st_ino)
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    entry.text.assign(text, std::size_t(std::max<ssize_t>(n, 0)));
    entry.pid = pidIn(entry.text);
    return entry;
}

// What a name in a lock folder tells if it is one that runs of this program give an entry for a
// while: LRM.<pid>.<n>.<lock name>, a lock set aside to be removed (without its name where an
// earlier version set it aside), or LTMP.<pid>.<random>, a lock being written. `run` is the PID of
// the run that gave it, `lockName` the name of the lock set aside, "" if the name tells none.
struct Leftover {
    pid_t run = 0;
    std::string lockName;
};

std::optional<Leftover> leftover(std::string_view name) {
    const bool draft = name.starts_with("LTMP.");
    if (!draft && !name.starts_with("LRM."))
        return std::nullopt;
    name.remove_prefix(draft ? 5 : 4);
    const std::size_t dot = name.find('.');
    const pid_t run = pidSpelled(name.substr(0, std::min(dot, name.size())));
    if (run == 0 || dot == std::string_view::npos || dot + 1 == name.size())
        return std::nullopt;
    name.remove_prefix(dot + 1);
    if (draft)
        return Leftover{run, ""};
    const std::size_t end = std::min(name.find('.'), name.size());
    if (end == 0 || name.substr(0, end).find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    if (end == name.size())
        return Leftover{run, ""};
    name.remove_prefix(end + 1);
    return name.empty() ? std::nullopt : std::optional<Leftover>({run, std::string(name)});
}

// Moves `from` to `to`, never over anything there; 0 or the system's reason.
int moveNew(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system that cannot refuse to replace: the name is taken only where free.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves the entry at `from` to a new name of this process's own in `folder`, which tells the name
// of the lock it is (that of `from`, or the one that `from` tells, itself set aside); 0 or the
// system's reason.
int setAside(const std::string& folder, const std::string& from, std::string& aside) {
    const std::string name = std::filesystem::path(from).filename().string();
    const auto earlier = leftover(name);
    const std::string lockName = earlier && !earlier->lockName.empty() ? earlier->lockName : name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = folder + "/LRM." + std::to_string(::getpid()) + "." + std::to_string(attempt) +
                "." + lockName;
        if (const int reason = moveNew(from, aside); reason != EEXIST)
            return reason;
    }
    return EEXIST;
}

enum class Removal { removed, replaced, refused, stranded };

// Removes the entry at `path` in `folder` if it is still the one judged as `judged`. Removing it
// by its name could remove whatever another process put there meanwhile; moved aside first, it is
// removed only once it is known to be that very file, and otherwise put back. `reason` is the
// system's where it refused. Where it cannot be put back, another entry having come to the path
// since, it is stranded: it stays beside that one under the name it was set aside by, `aside`.
Removal removeJudged(const std::string& folder, const std::string& path, const LockEntry& judged,
                     int& reason, std::string& aside) {
    if (steps::between)
        steps::between(steps::Step::judged, path);
    reason = setAside(folder, path, aside);
    if (reason == ENOENT)
        return Removal::removed;
    if (reason != 0)
        return Removal::refused;
    if (steps::between)
        steps::between(steps::Step::setAside, aside);
    if (const auto found = lockEntry(aside); found && sameFile(*found, judged)) {
        if (::unlink(aside.c_str()) == 0)
            return Removal::removed;
        reason = errno;
    }
    // Another entry took its place meanwhile, and goes back unjudged; or it could not be
    // removed, and goes back as it was.
    if (moveNew(aside, path) != 0)
        return Removal::stranded;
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

// Who holds the device by `entry`, the lock at `path` or one set aside from there to `at`; nothing
// if it is stale.
std::optional<LockHolder> holding(const LockEntry& entry, const std::string& path,
                                  const std::string& at) {
    if (entry.unreadable != 0)
        return refusedBy(entry, entry.unreadable, at);
    if (!stale(entry.pid, path))
        return heldBy(entry.pid, at);
    return std::nullopt;
}

// Who holds the device by the entry stranded at `aside`, set aside from the lock path `path`;
// nothing if it is stale, or gone meanwhile.
std::optional<LockHolder> strandedHolder(const std::string& aside, const std::string& path) {
    const auto entry = lockEntry(aside);
    return entry ? holding(*entry, path, aside) : std::nullopt;
}

// Gives the live locks that some run set aside and could not put back their names in `folder`
// again where nothing lies there, only that of `lockName` where one is given; true if one went
// back.
bool putBack(const std::string& folder, const std::string& lockName = {}) {
    bool back = false;
    std::error_code failed;
    for (const auto& item : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = item.path().filename().string();
        const auto left = leftover(name);
        if (!left || !left->lockName.starts_with("LCK..") ||
            (!lockName.empty() && left->lockName != lockName))
            continue;
        const std::string path = folder + "/" + left->lockName;
        const auto entry = lockEntry(folder + "/" + name);
        if (entry && entry->unreadable == 0 && entry->pid != 0 && !stale(entry->pid, path) &&
            moveNew(folder + "/" + name, path) == 0)
            back = true;
    }
    return back;
}

// Removes what runs of this program that have ended left in `folder` (a run killed while it
// removed a stale lock, or while it wrote its own) where that names a process that has ended.
void clearLeftovers(const std::string& folder) {
    std::error_code failed;
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = item.path().filename().string();
        if (const auto left = leftover(name); left && left->run != ::getpid() && !lives(left->run))
            found.push_back(folder + "/" + name);
    }
    for (const std::string& path : found) {
        const auto entry = lockEntry(path);
        if (!entry || entry->unreadable != 0 || entry->pid == 0 || entry->pid == ::getpid() ||
            lives(entry->pid))
            continue;
        // What cannot be removed stays, as it was or set aside under a name of this run's.
        int reason = 0;
        std::string aside;
        removeJudged(folder, path, *entry, reason, aside);
    }
}

// Writes all of `text` to `fd`; 0, or the system's reason.
int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno != EINTR)
            return errno;
        // Nothing written and no reason given: no room for it.
        if (n == 0)
            return ENOSPC;
        text.remove_prefix(std::size_t(std::max<ssize_t>(n, 0)));
    }
    return 0;
}

// Writes `text` to a file of its own in `folder` and links it to `path`, so that no reader ever
// sees a lock half written; 0, or the system's reason (EEXIST: a lock is there already).
int place(const std::string& folder, const std::string& path, const std::string& text) {
    // A name of its own that nothing lies at: whatever another process left at any name stays.
    std::string draft = folder + "/LTMP." + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(draft.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = ::fchmod(fd, 0644) != 0 ? errno : writeAll(fd, text);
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
    for (const std::string& folder : folders) {
        clearLeftovers(folder);
        putBack(folder);
        for (const std::string& name : lockNames(device)) {
            const std::string path = folder + "/" + name;
            // Judged again where another entry took the place of the one judged, or where a
            // live lock went back to its name.
            for (int judged = 0;; ++judged) {
                const auto entry = lockEntry(path);
                if (!entry) {
                    if (putBack(folder, name))
                        continue;
                    break;
                }
                if (auto holder = holding(*entry, path, path))
                    return holder;
                if (judged == 3)
                    return heldBy(0, path);
                int reason = 0;
                std::string aside;
                const Removal removal = removeJudged(folder, path, *entry, reason, aside);
                if (removal == Removal::refused)
                    return refusedBy(*entry, reason, path);
                if (removal == Removal::stranded)
                    if (auto holder = strandedHolder(aside, path))
                        return holder;
            }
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
            // A live lock set aside since the device was judged free takes its name first.
            int result = putBack(folder, name) ? EEXIST : place(folder, path, text);
            for (int judged = 0; result == EEXIST; ++judged) {
                const auto entry = lockEntry(path);
                if (entry)
                    if (auto holder = holding(*entry, path, path))
                        return refusal(std::move(*holder));
                if (judged == 3)
                    return refusal(heldBy(0, path));
                int reason = 0;
                std::string aside;
                const Removal removal =
                    entry ? removeJudged(folder, path, *entry, reason, aside) : Removal::removed;
                if (removal == Removal::refused)
                    return refusal(refusedBy(*entry, reason, path));
                if (removal == Removal::stranded)
                    if (auto holder = strandedHolder(aside, path))
                        return refusal(std::move(*holder));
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
        std::string aside;
        if (const auto entry = lockEntry(path); entry && entry->pid == ::getpid())
            removeJudged(std::filesystem::path(path).parent_path().string(), path, *entry, reason,
                         aside);
    }
    written.clear();
}

} // namespace plclink::platform
