/*
 * Words serial port failures for a system with device permissions, groups and udev. advice()
 * chooses by cause: a missing device or UART gets the list of ports and another way to reach a
 * controller, while a refused device goes to permissionAdvice(), which works out from mode bits
 * and ownership who may open it. reasonTold() answers separately, from the cause alone. Nothing is
 * kept between calls.
 */
#include "failure_words.h"

#include "failure_text.h"

namespace plclink::failure_words {

using Cause = FailureFacts::Cause;

namespace {

QString portListing(const std::vector<std::string>& ports,
                    const std::vector<std::string>& consoles) {
    return ports.empty()
               ? FailureText::tr("this system has no serial port")
               : FailureText::tr("this system's serial ports are %1").arg(joined(ports, consoles));
}

bool readsAndWrites(std::uint32_t mode, std::uint32_t read, std::uint32_t write) {
    // Both bits must be set: a device that can only be read or only be written does not count.
    return (mode & read) && (mode & write);
}

// Permission bits as `ls -l` shows them for a device, e.g. "crw-rw----".
QString modeText(std::uint32_t mode) {
    QString text = (mode & 0170000) == 0020000 ? "c" : "-";
    const char letters[] = "rwx";
    // Bit 8 is the owner's read and bit 0 the others' execute; (8 - bit) % 3 repeats r, w, x for
    // each triple, so 0660 gives "rw-rw----".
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
            .arg(fromStd(a.group));
    // Root is named whatever the mode, the owner only if it is another user with both bits: 0600
    // owned by root gives just "root".
    QString who = readsAndWrites(a.mode, 0400, 0200) && a.ownerId != 0
                      ? FailureText::tr("the user %1 and root").arg(fromStd(a.owner))
                      : QString("root");
    // Past the return above this means group id 0, so 0660 root:root reads "root and the group
    // root".
    if (groupMay)
        who = FailureText::tr("%1 and the group %2").arg(who, fromStd(a.group));
    const QString rule =
        QString(R"(KERNEL=="%1", GROUP="dialout", MODE="0660")").arg(fromStd(a.kernelName));
    return FailureText::tr("the device is %1 %2:%3, so only %4 may read and write it; an "
                           "administrator can let the group dialout read and write it with a udev "
                           "rule such as %5 in /etc/udev/rules.d/, and the user must then be a "
                           "member of dialout")
        .arg(modeText(a.mode), fromStd(a.owner), fromStd(a.group), who, rule);
}

} // namespace

QString advice(const FailureFacts& f) {
    switch (f.cause) {
    case Cause::noSuchDevice:
        return portListing(f.ports, f.consoles) + "; " + takeAnother(otherPorts(f));
    case Cause::noHardware:
        return FailureText::tr("no UART stands behind this device") + "; " +
               portListing(f.ports, f.consoles) + "; " + takeAnother(otherPorts(f));
    case Cause::accessDenied:
        // Without access facts there is no mode or owner to explain, so the advice stays empty.
        return f.access ? permissionAdvice(*f.access) : QString();
    case Cause::inUse:
        return FailureText::tr("held by another control or program");
    default:
        return {};
    }
}

bool reasonTold(const FailureFacts& f) {
    return f.cause == Cause::system || f.cause == Cause::noSuchDevice ||
           f.cause == Cause::noHardware || f.cause == Cause::accessDenied;
}

} // namespace plclink::failure_words
