#include "serial_platform.h"

#include "port_order.h"

#include <QObject>
#include <QSerialPortInfo>
#include <QtSerialPort/qtserialportversion.h>

#include <windows.h>

#include <algorithm>

// The toolkit receives on Windows by waiting for WaitCommEvent to complete on an I/O completion
// port, which not every implementation of the API reports (wine never does). The control polls
// anyway, so here it asks the driver itself at every poll: ClearCommError counts what the driver
// has queued, and a ReadFile of no more than that returns at once. That is the serial API's plain
// polling read, the same on a built-in UART, a USB adapter and wine's pseudo-terminal.

namespace plclink::platform {
namespace {

HANDLE handleOf(QSerialPort& port) {
    return static_cast<HANDLE>(port.handle());
}

// A sentence of Windows' without the full stop and line end that end it, to go inside another.
std::string clause(QString words) {
    words = words.trimmed();
    if (words.endsWith('.'))
        words.chop(1);
    return words.toStdString();
}

// Windows' own words for an error code; "" where it has none.
std::string reason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::string words = clause(length ? QString::fromWCharArray(text, int(length)) : "");
    ::LocalFree(text);
    return words;
}

SystemError systemError(DWORD code) {
    return {static_cast<std::int64_t>(code), reason(code)};
}

// What the driver has queued for reading; throws LineFailure.
DWORD queued(HANDLE handle) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status))
        throw LineFailure(reason(::GetLastError()));
    return status.cbInQue;
}

// The one event the reads of this (the user-interface) thread complete on.
HANDLE readEvent() {
    thread_local const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Holds a port's name against every other control and program that asks, for as long as the port
// is open. The exclusive open already does that on Windows itself; wine lets a second opener in.
class NameHold : public QObject {
public:
    NameHold(QSerialPort& port, HANDLE mutex)
        : QObject(&port)
        , m_mutex(mutex) {
        connect(&port, &QIODevice::aboutToClose, this, [this] { delete this; });
    }
    ~NameHold() override { ::CloseHandle(m_mutex); }

private:
    HANDLE m_mutex;
};

} // namespace

std::vector<std::string> serialPorts(const std::filesystem::path&) {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(info.portName().toStdString());
    std::sort(ports.begin(), ports.end(), inPortOrder);
    return ports;
}

std::vector<std::string> consoles(const std::filesystem::path&) {
    // Windows's emergency console, where one is set up, holds its COM port itself: opening it
    // fails.
    return {};
}

std::string defaultDevice(int port, const std::vector<std::string>& systemPorts,
                          const std::vector<std::string>&) {
    const std::string builtIn = "COM" + std::to_string(port);
    if (port != 1 ||
        std::find(systemPorts.begin(), systemPorts.end(), builtIn) != systemPorts.end())
        return builtIn;
    // A machine without a COM1 of its own serves the line through a USB adapter, whose number
    // Windows chose when it was first plugged in; only then are the ports asked for their makers.
    std::vector<std::string> adapters;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.hasVendorIdentifier())
            adapters.push_back(info.portName().toStdString());
    return builtInOrFirstAdapter(builtIn, systemPorts, std::move(adapters));
}

std::optional<FailureFacts> accessProblem(const std::string&) {
    // Windows gives no user rights of their own to a port: one that is denied is one that another
    // program has open.
    return std::nullopt;
}

SystemError openError(const std::string& device, QSerialPort::SerialPortError,
                      const QString& reported) {
    // The toolkit keeps no code of its failure; asking again tells it, now that the toolkit's
    // open failed. One that succeeds now (the port was freed meanwhile) is closed at once.
    const std::wstring path = L"\\\\.\\" + QString::fromStdString(device).toStdWString();
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return systemError(::GetLastError());
    ::CloseHandle(handle);
    return {0, clause(reported)};
}

bool missingHardware(const std::string&, const std::vector<std::string>&) {
    return false;
}

// The system holds a port that one program opened against every other, so no program leaves a
// lock file.
std::vector<std::string> lockFolders() {
    return {};
}

std::optional<LockHolder> lockHolder(const std::string&, const std::vector<std::string>&) {
    return std::nullopt;
}

std::optional<FailureFacts> markHeld(const std::string&, const std::vector<std::string>&,
                                     std::vector<std::string>&) {
    return std::nullopt;
}

void unmark(std::vector<std::string>& written) {
    written.clear();
}

std::optional<FailureFacts> holdExclusively(QSerialPort& port) {
    const std::wstring name = L"Global\\plclink-port-" + port.portName().toUpper().toStdWString();
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
        const SystemError error = systemError(::GetLastError());
        return FailureFacts::systemReason(error.reason, error.code);
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        // Another plclink holds the name; the system itself says nothing of it.
        FailureFacts facts;
        facts.cause = FailureFacts::Cause::inUse;
        return facts;
    }
    new NameHold(port, mutex);
    return std::nullopt;
}

// The two functions below rely on how Qt Serial Port 6.4.2 reads on Windows, which its
// documentation does not promise; another version must be read again before it is built with.
static_assert(QTSERIALPORT_VERSION == QT_VERSION_CHECK(6, 4, 2),
              "takeOverReading() and readWaiting() rely on Qt Serial Port 6.4.2's reading");

void takeOverReading(QSerialPort& port) {
    // The toolkit then never issues a read of its own, which would take characters out of the
    // driver's queue beside the reads below, in an order of its own. Each of its reads starts in
    // QSerialPortPrivate::startAsyncRead(), which reads at most readBufferMaxSize minus what its
    // buffer holds and issues no ReadFile when that is zero or less, as a negative size always
    // makes it. It is called when the size is set, from QSerialPort::readData(), and when the
    // WaitCommEvent that QSerialPortPrivate::initialize() (or clear()) started completes
    // (completeAsyncCommunication()), which, refused, starts no other wait. The documentation
    // names only 0, no limit; a positive limit would still let it read.
    port.setReadBufferSize(-1);
}

std::string readWaiting(QSerialPort& port, qint64 most) {
    const HANDLE handle = handleOf(port);
    const DWORD count = static_cast<DWORD>(std::min<qint64>(most, queued(handle)));
    if (count == 0)
        return {};
    std::string got(count, '\0');
    // The toolkit opened the port for overlapped I/O and bound it to the I/O completion port of its
    // QWinOverlappedIoNotifier, whose thread would hand this read's OVERLAPPED, gone by then, to
    // QSerialPortPrivate::_q_notified() as an unknown one. Microsoft documents, for
    // GetQueuedCompletionStatus, that a valid event handle in hEvent whose low-order bit is set
    // keeps the I/O's completion from being queued to the completion port; the event is still
    // signalled and GetOverlappedResult still reports the read.
    OVERLAPPED overlapped{};
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(readEvent()) | 1);
    DWORD read = 0;
    if (!::ReadFile(handle, got.data(), count, &read, &overlapped)) {
        if (::GetLastError() != ERROR_IO_PENDING)
            throw LineFailure(reason(::GetLastError()));
        // The characters are queued already and the toolkit's time-outs (ReadIntervalTimeout
        // MAXDWORD, the others 0, set in QSerialPortPrivate::initialize()) make a read return at
        // once with what is queued, so this completes at once; one that does not is given up
        // rather than freeze the user interface, and its characters are read at the next poll.
        if (::WaitForSingleObject(readEvent(), 50) != WAIT_OBJECT_0)
            ::CancelIoEx(handle, &overlapped);
        if (!::GetOverlappedResult(handle, &overlapped, &read, TRUE) &&
            ::GetLastError() != ERROR_OPERATION_ABORTED)
            throw LineFailure(reason(::GetLastError()));
    }
    got.resize(read);
    return got;
}

FailureFacts lineFailure(QSerialPort&, const QString& reported) {
    return FailureFacts::systemReason(clause(reported));
}

bool supported(QSerialPort::StopBits) {
    return true;
}

} // namespace plclink::platform
