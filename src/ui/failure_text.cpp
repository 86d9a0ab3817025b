#include "failure_text.h"

#include "characters.h"
#include "decoding.h"
#include "failure_words.h"
#include "look.h"
#include "port_order.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>

namespace plclink {

namespace failure_words {

// The facts as they fill the translated sentences. Where several fill one, they do so in a single
// pass of arg(), so that none is taken for a place of the next: a program may name itself "%2".
QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

namespace {

bool listed(const std::vector<std::string>& devices, const std::string& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

} // namespace

// "a, b (the system console), c": the console marked, which is no line to a controller.
QString joined(const std::vector<std::string>& ports, const std::vector<std::string>& consoles) {
    QStringList list;
    for (const std::string& port : ports)
        list << (listed(consoles, port)
                     ? FailureText::tr("%1 (the system console)").arg(fromStd(port))
                     : fromStd(port));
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
        .arg(others.empty() ? QString("DEVICE") : fromStd(others.front()));
}

} // namespace failure_words

namespace {

using Cause = FailureFacts::Cause;
using namespace failure_words;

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
        return fromStd(name);
    const Characters text(decoded(name));
    QString shown = QChar(0x2068); // FIRST STRONG ISOLATE
    int plain = 0;
    for (const Characters::Character& mark : text.marks(0, text.size())) {
        text.text().appendTo(shown, plain, mark.start - plain);
        shown += "<" + mark.name + ">";
        plain = mark.end;
    }
    text.text().appendTo(shown, plain, text.size() - plain);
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
            .arg(fromStd(holder.lockFile), QString::number(holder.pid),
                 fromStd(holder.refused.reason));
    if (holder.pid == 0 && holder.refused.code != 0)
        return FailureText::tr("locked by %1, which this user may not read (%2); close the port in "
                               "the program that uses it, or if none does, an administrator can "
                               "remove that file")
            .arg(fromStd(holder.lockFile), fromStd(holder.refused.reason));
    if (holder.pid == 0)
        return FailureText::tr("locked by %1, which names no process; if no program uses the "
                               "port, an administrator can remove that file")
            .arg(fromStd(holder.lockFile));
    return FailureText::tr("held by %1 (PID %2), whose lock file is %3; close the port in that "
                           "program and try again")
        .arg(holder.program.empty() ? FailureText::tr("a process") : foreignName(holder.program),
             QString::number(holder.pid), fromStd(holder.lockFile));
}

// What was found, joined by "; ".
QString detail(const FailureFacts& f) {
    QStringList parts;
    if (reasonTold(f) && !f.system.reason.empty())
        parts << fromStd(f.system.reason);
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
        parts << fromStd(f.system.reason)
              << FailureText::tr("the lock file %1 could not be written, so other programs would "
                                 "not see that the port is in use")
                     .arg(fromStd(f.holder.lockFile));
        if (f.system.code == ENOSPC)
            parts << FailureText::tr("an administrator can make room in %1")
                         .arg(fromStd(
                             std::filesystem::path(f.holder.lockFile).parent_path().string()));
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
        return fromStd(f.device) + text;
    return fromStd(f.device) + ": " + text;
}

} // namespace

QString failureDescription(std::int32_t number, const FailureFacts& facts) {
    // The number's description stays in the words that operators look it up by.
    const QString found = facts.cause == Cause::none ? QString() : detail(facts);
    return fromStd(commerr::describe(number)) + (found.isEmpty() ? QString() : " (" + found + ")");
}

} // namespace plclink
