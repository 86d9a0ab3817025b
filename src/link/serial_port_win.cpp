#include "serial_port.h"

#include <QString>

#include <windows.h>

#include <algorithm>
#include <chrono>

// The serial API's polling use: reads return at once with what the driver has queued, asked by
// ClearCommError, and a frame goes out as one overlapped write that the driver completes in the
// background while the exchange polls. It is the same on a built-in UART, a USB adapter and
// wine's pseudo-terminal, and needs no event that a driver might not report.

namespace plclink {

struct SerialPort::Device {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Holds the port's name against every other plclink for as long as the port is open. The
    // exclusive open already does that on Windows itself; wine lets a second opener in.
    HANDLE nameHold = nullptr;
    DCB found{};
    COMMTIMEOUTS foundTimeouts{};
    LineSettings settings;
    // Each overlapped operation with an event of its own: a read completes at once, a write when
    // the driver has sent or taken the frame.
    OVERLAPPED reading{};
    OVERLAPPED writing{};
    // The frame of the write under way, which the driver reads from until it completes.
    std::string out;
    bool writePending = false;
    // Set from write() until the line has taken the whole frame or the write failed.
    bool sending = false;
    std::chrono::steady_clock::time_point deadline;
    // The frame waits for the line to be quiet, and what comes meanwhile goes: Windows cannot tell
    // whether a UART or an adapter that holds characters back stands behind the port.
    QuietWait quiet;

    // The write under way ends, and nothing the driver still holds of it goes out.
    void stopOutput();
    // Drops what has arrived; true if anything had. Throws LineFailure.
    bool dropInput();
    // Starts the overlapped write of the frame; Windows' code where it failed at once, else 0.
    DWORD send();
};

namespace {

// A sentence of Windows' without the full stop and line end that end it, to go inside another.
std::string clause(QString words) {
    words = words.trimmed();
    if (words.endsWith('.'))
        words.chop(1);
    return words.toStdString();
}

SystemError systemError(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::string words = clause(length ? QString::fromWCharArray(text, int(length)) : "");
    ::LocalFree(text);
    return {static_cast<std::int64_t>(code), words};
}

// 0, or Windows' reason why the line cannot take `s`.
DWORD applyTo(HANDLE handle, const DCB& base, const LineSettings& s) {
    DCB dcb = base;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = DWORD(s.baud);
    dcb.ByteSize = BYTE(s.dataBits);
    static constexpr BYTE parities[] = {NOPARITY, EVENPARITY, ODDPARITY, MARKPARITY, SPACEPARITY};
    dcb.Parity = parities[int(s.parity)];
    dcb.fParity = s.parity != LineSettings::Parity::none;
    static constexpr BYTE stopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    dcb.StopBits = stopBits[int(s.stopBits)];
    dcb.fBinary = TRUE;
    // No flow control of any kind; DTR and RTS up while the port is open.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return ::SetCommState(handle, &dcb) ? 0 : ::GetLastError();
}

[[noreturn]] void failWith(DWORD code) {
    const SystemError error = systemError(code);
    throw LineFailure{FailureFacts::systemReason(error.reason, error.code)};
}

// What the driver holds for reading and for sending; throws LineFailure.
COMSTAT queues(HANDLE handle) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status))
        failWith(::GetLastError());
    return status;
}

// True if `code` says that the device went away after it was opened (an adapter unplugged).
bool gone(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_GEN_FAILURE || code == ERROR_BAD_COMMAND ||
           code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_DEVICE_REMOVED;
}

// The port's name as the system knows it, without the prefix of the device namespace that the
// open puts before it.
std::string portName(const std::string& device) {
    return device.starts_with(R"(\\.\)") ? device.substr(4) : device;
}

} // namespace

void SerialPort::Device::stopOutput() {
    if (writePending) {
        ::CancelIoEx(handle, &writing);
        DWORD done = 0;
        ::GetOverlappedResult(handle, &writing, &done, TRUE);
        writePending = false;
    }
    ::PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
    out.clear();
    sending = false;
    quiet.end();
}

bool SerialPort::Device::dropInput() {
    bool dropped = false;
    std::string got(4096, '\0');
    for (DWORD count; (count = std::min<DWORD>(4096, queues(handle).cbInQue)) > 0;) {
        DWORD read = 0;
        ::ResetEvent(reading.hEvent);
        if (!::ReadFile(handle, got.data(), count, nullptr, &reading) &&
            ::GetLastError() != ERROR_IO_PENDING)
            failWith(::GetLastError());
        if (!::GetOverlappedResult(handle, &reading, &read, TRUE))
            failWith(::GetLastError());
        dropped = true;
    }
    return dropped;
}

DWORD SerialPort::Device::send() {
    quiet.end();
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    dropInput();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1) +
               out.size() * settings.characterTime();
    ::ResetEvent(writing.hEvent);
    if (!::WriteFile(handle, out.data(), DWORD(out.size()), nullptr, &writing)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_IO_PENDING) {
            out.clear();
            sending = false;
            return code;
        }
        writePending = true;
    }
    return 0;
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::supports(LineSettings::StopBits) {
    return true;
}

std::optional<OpenFailure> SerialPort::open(const std::string& device,
                                            const LineSettings& settings) {
    using Kind = OpenFailure::Kind;
    close();
    const std::string name = portName(device);
    const std::wstring path = L"\\\\.\\" + QString::fromStdString(name).toStdWString();
    // Share mode 0: no other opener while this one has it.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Windows tells a port that another program has open as access denied.
        const Kind kind =
            code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND     ? Kind::noSuchDevice
            : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? Kind::inUse
                                                                             : Kind::other;
        return OpenFailure{kind, systemError(code)};
    }
    auto held = std::make_unique<Device>();
    held->handle = handle;
    held->settings = settings;
    const auto fail = [&](Kind kind, SystemError error) {
        if (held->nameHold)
            ::CloseHandle(held->nameHold);
        for (HANDLE event : {held->reading.hEvent, held->writing.hEvent})
            if (event)
                ::CloseHandle(event);
        ::CloseHandle(handle);
        return OpenFailure{kind, std::move(error)};
    };
    // A name's backslash would be taken for a folder of the system's object names.
    const std::wstring holdName =
        L"Global\\plclink-port-" +
        QString::fromStdString(name).toUpper().replace('\\', '/').toStdWString();
    held->nameHold = ::CreateMutexW(nullptr, FALSE, holdName.c_str());
    if (!held->nameHold)
        return fail(Kind::other, systemError(::GetLastError()));
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        // Another plclink holds the name; the system itself says nothing of it.
        return fail(Kind::inUse, {});
    held->reading.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    held->writing.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!held->reading.hEvent || !held->writing.hEvent)
        return fail(Kind::other, systemError(::GetLastError()));
    held->found.DCBlength = sizeof held->found;
    if (!::SetupComm(handle, 4096, 4096) || !::GetCommState(handle, &held->found) ||
        !::GetCommTimeouts(handle, &held->foundTimeouts)) {
        const DWORD code = ::GetLastError();
        return fail(gone(code) ? Kind::gone : Kind::other, systemError(code));
    }
    if (const DWORD code = applyTo(handle, held->found, settings); code != 0)
        return fail(gone(code) ? Kind::gone : Kind::settings, systemError(code));
    // A read returns at once with what is queued. A write has no time limit of the driver's:
    // sending() gives up on it once the line has had the time to send it.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!::SetCommTimeouts(handle, &timeouts)) {
        const DWORD code = ::GetLastError();
        ::SetCommState(handle, &held->found);
        return fail(gone(code) ? Kind::gone : Kind::other, systemError(code));
    }
    m_device = std::move(held);
    return std::nullopt;
}

std::optional<SystemError> SerialPort::apply(const LineSettings& settings) {
    if (!m_device)
        return std::nullopt;
    if (const DWORD code = applyTo(m_device->handle, m_device->found, settings); code != 0)
        return systemError(code);
    m_device->settings = settings;
    return std::nullopt;
}

void SerialPort::close() {
    if (!m_device)
        return;
    const std::unique_ptr<Device> device = std::move(m_device);
    // What the driver still holds of a frame (a stop mid-write) would go out at the settings found.
    device->stopOutput();
    ::PurgeComm(device->handle, PURGE_RXABORT | PURGE_RXCLEAR);
    ::SetCommTimeouts(device->handle, &device->foundTimeouts);
    ::SetCommState(device->handle, &device->found);
    ::EscapeCommFunction(device->handle, CLRDTR);
    ::EscapeCommFunction(device->handle, CLRRTS);
    ::CloseHandle(device->handle);
    ::CloseHandle(device->nameHold);
    ::CloseHandle(device->reading.hEvent);
    ::CloseHandle(device->writing.hEvent);
}

std::optional<SystemError> SerialPort::write(std::string_view data) {
    if (!m_device)
        return systemError(ERROR_INVALID_HANDLE);
    Device& d = *m_device;
    d.stopOutput();
    d.out.assign(data);
    d.sending = true;
    ::PurgeComm(d.handle, PURGE_RXABORT | PURGE_RXCLEAR);
    try {
        d.dropInput();
    } catch (const LineFailure& failure) {
        d.stopOutput();
        return failure.facts.system;
    }
    d.quiet.begin(std::chrono::steady_clock::now());
    return std::nullopt;
}

bool SerialPort::sending() {
    if (!m_device || !m_device->sending)
        return false;
    Device& d = *m_device;
    if (d.quiet.waiting()) {
        const bool cameIn = d.dropInput();
        if (d.quiet.goesOn(cameIn, std::chrono::steady_clock::now()))
            return true;
        if (const DWORD code = d.send(); code != 0)
            failWith(code);
    }
    if (d.writePending) {
        DWORD done = 0;
        if (::GetOverlappedResult(d.handle, &d.writing, &done, FALSE)) {
            d.writePending = false;
        } else if (const DWORD code = ::GetLastError(); code != ERROR_IO_INCOMPLETE) {
            d.writePending = false;
            d.stopOutput();
            failWith(code);
        }
    }
    if (!d.writePending && queues(d.handle).cbOutQue == 0) {
        d.out.clear();
        d.sending = false;
        return false;
    }
    if (std::chrono::steady_clock::now() >= d.deadline) {
        d.stopOutput();
        failWith(ERROR_TIMEOUT);
    }
    return true;
}

std::string SerialPort::read(std::size_t most) {
    if (!m_device)
        failWith(ERROR_INVALID_HANDLE);
    Device& d = *m_device;
    const DWORD count = DWORD(std::min<std::size_t>(most, queues(d.handle).cbInQue));
    if (count == 0)
        return {};
    std::string got(count, '\0');
    DWORD read = 0;
    ::ResetEvent(d.reading.hEvent);
    // The characters are there already: the read completes at once, if not at its call.
    if (!::ReadFile(d.handle, got.data(), count, nullptr, &d.reading) &&
        ::GetLastError() != ERROR_IO_PENDING)
        failWith(::GetLastError());
    if (!::GetOverlappedResult(d.handle, &d.reading, &read, TRUE))
        failWith(::GetLastError());
    got.resize(read);
    return got;
}

bool SerialPort::inputReady() const {
    if (!m_device)
        return false;
    try {
        return queues(m_device->handle).cbInQue > 0;
    } catch (const LineFailure&) {
        return true;
    }
}

} // namespace plclink
