#include "failure_text.h"

#include "look.h"
#include "port_order.h"

#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>

namespace plclink {
namespace {

using Cause = FailureFacts::Cause;

// The facts as they fill the translated sentences. Where several fill one, they do so in a single
// pass of arg(), so that none is taken for a place of the next: a program may name itself "%2".
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

bool listed(const std::vector<std::string>& devices, const std::string& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// "a, b (the system console), c": the console marked, which is no line to a controller.
QString joined(const std::vector<std::string>& ports, const std::vector<std::string>& consoles) {
    QStringList list;
    for (const std::string& port : ports)
        list << (listed(consoles, port) ? FailureText::tr("%1 (the system console)").arg(q(port))
                                        : q(port));
    return list.join(", ");
}

// The system's serial ports that an operator could take for port 1 instead of the failed
// device: neither a console nor the device itself. Those of the failed device's own kind come
// first, in the system's order: beside a console on ttyS0 the free UART is most likely its
// sibling ttyS1, not a board's ttyAMA0 that comes first by name.
std::vector<std::string> otherPorts(const FailureFacts& f) {
    std::vector<std::string> others;
    std::copy_if(
        f.ports.begin(), f.ports.end(), std::back_inserter(others),
        [&](const std::string& port) { return port != f.device && !listed(f.consoles, port); });
    const auto kind = [](const std::string& device) {
        return stemAndNumber(std::filesystem::path(device).filename().string()).first;
    };
    std::stable_partition(others.begin(), others.end(),
                          [&](const std::string& port) { return kind(port) == kind(f.device); });
    return others;
}

// How to reach a controller when port 1 has no line: an adapter, or the first of `others` pinned.
QString takeAnother(const std::vector<std::string>& others) {
    return FailureText::tr("plug in a USB adapter, or pin a device when building: "
                           "cmake -DPLCLINK_PORT1_DEVICE=%1")
        .arg(others.empty() ? QString("DEVICE") : q(others.front()));
}

// Why the console is not taken, what else there is, and how to take another device.
QString consoleRefusal(const FailureFacts& f) {
    const std::vector<std::string> others = otherPorts(f);
    return FailureText::tr("this is the system console, which is never a port unless pinned") +
           "; " +
           (others.empty() ? FailureText::tr("this system has no other serial port")
                           : FailureText::tr("this system's other serial ports are %1")
                                 .arg(joined(others, {}))) +
           "; " + takeAnother(others);
}

// A name that another process chose, shown so that none of its characters can hide or reorder the
// rest of the text: every character that shows nothing or steers the direction (a control, RLO,
// a separator of lines or paragraphs, a byte that is no UTF-8) by its mark's name, "<RLO>", and the
// whole isolated from its neighbours' direction. A name of printable ASCII alone can do neither and
// is shown as it is.
QString foreignName(const std::string& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return q(name);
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
    return shown;
}

// Who holds the port by a lock file, and what to do about it.
QString lockedBy(const LockHolder& holder) {
    if (holder.thisProgram)
        return FailureText::tr("held by another control of this program");
    if (holder.ended)
        return FailureText::tr("locked by %1, which names PID %2, a process that has ended, but "
                               "cannot be removed (%3); an administrator can remove that file")
            .arg(q(holder.lockFile), QString::number(holder.pid), q(holder.refused.reason));
    if (holder.pid == 0 && holder.refused.code != 0)
        return FailureText::tr("locked by %1, which this user may not read (%2); close the port in "
                               "the program that uses it, or if none does, an administrator can "
                               "remove that file")
            .arg(q(holder.lockFile), q(holder.refused.reason));
    if (holder.pid == 0)
        return FailureText::tr("locked by %1, which names no process; if no program uses the "
                               "port, an administrator can remove that file")
            .arg(q(holder.lockFile));
    return FailureText::tr("held by %1 (PID %2), whose lock file is %3; close the port in that "
                           "program and try again")
        .arg(holder.program.empty() ? FailureText::tr("a process") : foreignName(holder.program),
             QString::number(holder.pid), q(holder.lockFile));
}

#ifdef Q_OS_WIN

// Windows numbers its ports itself and shows them, with the adapters plugged in, in Device
// Manager; no user needs rights of their own to open one, and the only program to tell of one in
// use is the one that has it open.

QString portListing(const std::vector<std::string>& ports) {
    return ports.empty() ? FailureText::tr("Windows has no serial port")
                         : FailureText::tr("Windows' serial ports are %1").arg(joined(ports, {}));
}

QString advice(const FailureFacts& f) {
    switch (f.cause) {
    case Cause::noSuchDevice:
        return portListing(f.ports) + "; " +
               FailureText::tr("plug in the serial adapter, then see its number in Device "
                               "Manager › Ports (COM & LPT)");
    case Cause::inUse:
        // Windows tells a port that another program has open as access denied.
        return FailureText::tr("Windows refuses %1 while another program has it open (a terminal "
                               "program, another copy of plclink, this program's other window): "
                               "close the port there and try again; if none has, see whether "
                               "Device Manager › Ports (COM & LPT) shows %1 working")
            .arg(q(f.device));
    default:
        return {};
    }
}

#else

QString portListing(const std::vector<std::string>& ports,
                    const std::vector<std::string>& consoles) {
    return ports.empty()
               ? FailureText::tr("this system has no serial port")
               : FailureText::tr("this system's serial ports are %1").arg(joined(ports, consoles));
}

bool readsAndWrites(std::uint32_t mode, std::uint32_t read, std::uint32_t write) {
    return (mode & read) && (mode & write);
}

// Permission bits as `ls -l` shows them for a device, e.g. "crw-rw----".
QString modeText(std::uint32_t mode) {
    QString text = (mode & 0170000) == 0020000 ? "c" : "-";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        text += (mode >> bit) & 1 ? letters[(8 - bit) % 3] : '-';
    return text;
}

// What to do about a device this user may not open. Joining a group helps only where that group
// may read and write the device, and joining the group root is no advice to give anyone.
QString permissionAdvice(const DeviceAccess& a) {
    const bool groupMay = readsAndWrites(a.mode, 0040, 0020);
    if (groupMay && a.groupId != 0)
        return FailureText::tr("the user must be a member of the group %1, which owns the "
                               "device, and log in again")
            .arg(q(a.group));
    QString who = readsAndWrites(a.mode, 0400, 0200) && a.ownerId != 0
                      ? FailureText::tr("the user %1 and root").arg(q(a.owner))
                      : QString("root");
    if (groupMay)
        who = FailureText::tr("%1 and the group %2").arg(who, q(a.group));
    const QString rule =
        QString(R"(KERNEL=="%1", GROUP="dialout", MODE="0660")").arg(q(a.kernelName));
    return FailureText::tr("the device is %1 %2:%3, so only %4 may read and write it; an "
                           "administrator can let the group dialout read and write it with a udev "
                           "rule such as %5 in /etc/udev/rules.d/, and the user must then be a "
                           "member of dialout")
        .arg(modeText(a.mode), q(a.owner), q(a.group), who, rule);
}

QString advice(const FailureFacts& f) {
    switch (f.cause) {
    case Cause::noSuchDevice:
        return portListing(f.ports, f.consoles) + "; " + takeAnother(otherPorts(f));
    case Cause::noHardware:
        return FailureText::tr("no UART stands behind this device") + "; " +
               portListing(f.ports, f.consoles) + "; " + takeAnother(otherPorts(f));
    case Cause::accessDenied:
        return f.access ? permissionAdvice(*f.access) : QString();
    case Cause::inUse:
        return FailureText::tr("held by another control or program");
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
QString detail(const FailureFacts& f) {
    QStringList parts;
    if (reasonTold(f) && !f.system.reason.empty())
        parts << q(f.system.reason);
    else if (reasonTold(f) && f.system.code != 0)
        parts << FailureText::tr("error %1").arg(f.system.code);
    switch (f.cause) {
    case Cause::console:
        parts << consoleRefusal(f);
        break;
    case Cause::lockFile:
        parts << lockedBy(f.holder);
        break;
    case Cause::lockFolder:
        parts << q(f.system.reason)
              << FailureText::tr("the lock file %1 could not be written, so other programs would "
                                 "not see that the port is in use")
                     .arg(q(f.holder.lockFile));
        if (f.system.code == ENOSPC)
            parts << FailureText::tr("an administrator can make room in %1")
                         .arg(q(std::filesystem::path(f.holder.lockFile).parent_path().string()));
        break;
    case Cause::stopBits:
        parts << FailureText::tr("1.5 stop bits are not supported on this system");
        break;
    case Cause::hungUp:
        parts << FailureText::tr("the line was hung up");
        break;
    default:
        if (QString more = advice(f); !more.isEmpty())
            parts << more;
    }
    const QString text = parts.join("; ");
    if (f.device.empty() || text.isEmpty())
        return q(f.device) + text;
    return q(f.device) + ": " + text;
}

} // namespace

QString failureDescription(std::int32_t number, const FailureFacts& facts) {
    // The number's description stays in the words that operators look it up by.
    const QString found = facts.cause == Cause::none ? QString() : detail(facts);
    return q(commerr::describe(number)) + (found.isEmpty() ? QString() : " (" + found + ")");
}

} // namespace plclink
