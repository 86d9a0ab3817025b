#include "failure_text.h"

#include "look.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>

namespace plclink {
namespace {

using Cause = FailureFacts::Cause;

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

// Why the console is not taken, what else there is, and how to take another device.
std::string consoleRefusal(const FailureFacts& f) {
    std::vector<std::string> others;
    std::copy_if(f.ports.begin(), f.ports.end(), std::back_inserter(others),
                 [&](const std::string& port) { return !listed(f.consoles, port); });
    return "this is the system console, which is never a port unless pinned; " +
           (others.empty() ? "this system has no other serial port"
                           : "this system's other serial ports are " + joined(others, {})) +
           "; plug in a USB adapter, or pin a device when building: cmake -DPLCLINK_PORT1_DEVICE=" +
           (others.empty() ? "DEVICE" : others.front());
}

// A name that another process chose, shown so that none of its characters can hide or reorder the
// rest of the text: every character that shows nothing or steers the direction (a control, RLO,
// a separator of lines or paragraphs, a byte that is no UTF-8) by its mark's name, "<RLO>", and the
// whole isolated from its neighbours' direction. A name of printable ASCII alone can do neither and
// is shown as it is.
std::string foreignName(const std::string& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return name;
    const QString text = look::visible(name);
    QString shown = QChar(0x2068); // FIRST STRONG ISOLATE
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const QString mark = look::markName(c);
        shown += mark.isEmpty() ? text.mid(i, pair ? 2 : 1) : "<" + mark + ">";
        i += pair;
    }
    shown += QChar(0x2069); // POP DIRECTIONAL ISOLATE
    return shown.toStdString();
}

// Who holds the port by a lock file, and what to do about it.
std::string lockedBy(const LockHolder& holder) {
    if (holder.thisProgram)
        return "held by another control of this program";
    if (holder.ended)
        return "locked by " + holder.lockFile + ", which names PID " + std::to_string(holder.pid) +
               ", a process that has ended, but cannot be removed (" + holder.refused.reason +
               "); an administrator can remove that file";
    if (holder.pid == 0 && holder.refused.code != 0)
        return "locked by " + holder.lockFile + ", which this user may not read (" +
               holder.refused.reason +
               "); close the port in the program that uses it, or if none does, an administrator "
               "can remove that file";
    if (holder.pid == 0)
        return "locked by " + holder.lockFile +
               ", which names no process; if no program uses the port, an administrator can "
               "remove that file";
    return "held by " +
           (holder.program.empty() ? std::string("a process") : foreignName(holder.program)) +
           " (PID " + std::to_string(holder.pid) + "), whose lock file is " + holder.lockFile +
           "; close the port in that program and try again";
}

#ifdef Q_OS_WIN

// Windows numbers its ports itself and shows them, with the adapters plugged in, in Device
// Manager; no user needs rights of their own to open one, and the only program to tell of one in
// use is the one that has it open.

std::string portListing(const std::vector<std::string>& ports) {
    return ports.empty() ? "Windows has no serial port"
                         : "Windows' serial ports are " + joined(ports, {});
}

std::string advice(const FailureFacts& f) {
    switch (f.cause) {
    case Cause::noSuchDevice:
        return portListing(f.ports) +
               "; plug in the serial adapter, then see its number in Device Manager › Ports "
               "(COM & LPT)";
    case Cause::inUse:
        // Windows tells a port that another program has open as access denied.
        return "Windows refuses " + f.device +
               " while another program has it open (a terminal program, another copy of "
               "plclink, this program's other window): close the port there and try again; if "
               "none has, see whether Device Manager › Ports (COM & LPT) shows " +
               f.device + " working";
    default:
        return {};
    }
}

#else

std::string portListing(const std::vector<std::string>& ports,
                        const std::vector<std::string>& consoles) {
    return ports.empty() ? "this system has no serial port"
                         : "this system's serial ports are " + joined(ports, consoles);
}

bool readsAndWrites(std::uint32_t mode, std::uint32_t read, std::uint32_t write) {
    return (mode & read) && (mode & write);
}

// Permission bits as `ls -l` shows them for a device, e.g. "crw-rw----".
std::string modeText(std::uint32_t mode) {
    std::string text = (mode & 0170000) == 0020000 ? "c" : "-";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        text += (mode >> bit) & 1 ? letters[(8 - bit) % 3] : '-';
    return text;
}

// What to do about a device this user may not open. Joining a group helps only where that group
// may read and write the device, and joining the group root is no advice to give anyone.
std::string permissionAdvice(const DeviceAccess& a) {
    const bool groupMay = readsAndWrites(a.mode, 0040, 0020);
    if (groupMay && a.groupId != 0)
        return "the user must be a member of the group " + a.group +
               ", which owns the device, and log in again";
    std::string who = readsAndWrites(a.mode, 0400, 0200) && a.ownerId != 0
                          ? "the user " + a.owner + " and root"
                          : "root";
    if (groupMay)
        who += " and the group " + a.group;
    return "the device is " + modeText(a.mode) + " " + a.owner + ":" + a.group + ", so only " +
           who +
           " may read and write it; an administrator can let the group dialout read and write it "
           "with a udev rule such as KERNEL==\"" +
           a.kernelName +
           "\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/, and the user must then "
           "be a member of dialout";
}

std::string advice(const FailureFacts& f) {
    switch (f.cause) {
    case Cause::noSuchDevice:
        return portListing(f.ports, f.consoles);
    case Cause::noHardware:
        return "no UART stands behind this device; " + portListing(f.ports, f.consoles) +
               "; plug in a USB serial adapter and try again";
    case Cause::accessDenied:
        return f.access ? permissionAdvice(*f.access) : std::string();
    case Cause::inUse:
        return "held by another control or program";
    default:
        return {};
    }
}

#endif

// The system's reason where it says something the words of the cause do not.
bool reasonTold(const FailureFacts& f) {
#ifdef Q_OS_WIN
    return f.cause != Cause::stopBits && f.cause != Cause::hungUp;
#else
    return f.cause == Cause::system || f.cause == Cause::noSuchDevice ||
           f.cause == Cause::noHardware || f.cause == Cause::accessDenied;
#endif
}

// What was found, joined by "; ".
std::string detail(const FailureFacts& f) {
    std::vector<std::string> parts;
    if (reasonTold(f) && !f.system.reason.empty())
        parts.push_back(f.system.reason);
    else if (reasonTold(f) && f.system.code != 0)
        parts.push_back("error " + std::to_string(f.system.code));
    switch (f.cause) {
    case Cause::console:
        parts.push_back(consoleRefusal(f));
        break;
    case Cause::lockFile:
        parts.push_back(lockedBy(f.holder));
        break;
    case Cause::lockFolder:
        parts.push_back(
            f.system.reason + "; the lock file " + f.holder.lockFile +
            " could not be written, so other programs would not see that the port is in use" +
            (f.system.code == ENOSPC
                 ? "; an administrator can make room in " +
                       std::filesystem::path(f.holder.lockFile).parent_path().string()
                 : std::string()));
        break;
    case Cause::stopBits:
        parts.push_back("1.5 stop bits are not supported on this system");
        break;
    case Cause::hungUp:
        parts.push_back("the line was hung up");
        break;
    default:
        if (std::string more = advice(f); !more.empty())
            parts.push_back(std::move(more));
    }
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    if (f.device.empty() || text.empty())
        return f.device + text;
    return f.device + ": " + text;
}

} // namespace

QString failureDescription(std::int32_t number, const FailureFacts& facts) {
    const std::string found = facts.cause == Cause::none ? std::string() : detail(facts);
    return QString::fromStdString(commerr::describe(number) +
                                  (found.empty() ? std::string() : " (" + found + ")"));
}

} // namespace plclink
