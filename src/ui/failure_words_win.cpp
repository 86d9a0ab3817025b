#include "failure_words.h"

#include "failure_text.h"

namespace plclink::failure_words {

using Cause = FailureFacts::Cause;

// Windows numbers its ports itself and shows them, with the adapters plugged in, in Device
// Manager; no user needs rights of their own to open one, and the only program to tell of one in
// use is the one that has it open.

namespace {

QString portListing(const std::vector<std::string>& ports) {
    return ports.empty() ? FailureText::tr("Windows has no serial port")
                         : FailureText::tr("Windows' serial ports are %1").arg(joined(ports, {}));
}

} // namespace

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
            .arg(fromStd(f.device));
    default:
        return {};
    }
}

bool reasonTold(const FailureFacts& f) {
    return f.cause != Cause::stopBits && f.cause != Cause::hungUp;
}

} // namespace plclink::failure_words
