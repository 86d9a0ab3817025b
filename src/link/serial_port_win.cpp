#include "serial_port.h"

#include <QString>

#include <windows.h>

#include <algorithm>

// The serial API's plain polling use: a handle of no overlapped I/O whose reads return at once
// with what the driver has queued, asked by ClearCommError. It is the same on a built-in UART, a
// USB adapter and wine's pseudo-terminal, and needs no event that a driver might not report.

namespace plclink {

struct SerialPort::Device {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Holds the port's name against every other plclink for as long as the port is open. The
    // exclusive open already does that on Windows itself; wine lets a second opener in.
    HANDLE nameHold = nullptr;
    DCB found{};
    COMMTIMEOUTS foundTimeouts{};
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

// What the driver has queued for reading; throws LineFailure.
DWORD queued(HANDLE handle) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status)) {
        const SystemError error = systemError(::GetLastError());
        throw LineFailure{FailureFacts::systemReason(error.reason, error.code)};
    }
    return status.cbInQue;
}

} // namespace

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
    const std::wstring path = L"\\\\.\\" + QString::fromStdString(device).toStdWString();
    // Share mode 0: no other opener while this one has it.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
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
    const auto fail = [&](Kind kind, SystemError error) {
        if (held->nameHold)
            ::CloseHandle(held->nameHold);
        ::CloseHandle(handle);
        return OpenFailure{kind, std::move(error)};
    };
    const std::wstring name =
        L"Global\\plclink-port-" + QString::fromStdString(device).toUpper().toStdWString();
    held->nameHold = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!held->nameHold)
        return fail(Kind::other, systemError(::GetLastError()));
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        // Another plclink holds the name; the system itself says nothing of it.
        return fail(Kind::inUse, {});
    held->found.DCBlength = sizeof held->found;
    if (!::SetupComm(handle, 4096, 4096) || !::GetCommState(handle, &held->found) ||
        !::GetCommTimeouts(handle, &held->foundTimeouts))
        return fail(Kind::other, systemError(::GetLastError()));
    if (const DWORD code = applyTo(handle, held->found, settings); code != 0)
        return fail(Kind::settings, systemError(code));
    // A read returns at once with what is queued; a write gives up once the line has had the
    // time to send it at the slowest speed and a second more.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = 200;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!::SetCommTimeouts(handle, &timeouts)) {
        const SystemError error = systemError(::GetLastError());
        ::SetCommState(handle, &held->found);
        return fail(Kind::other, error);
    }
    // An exchange reads only what arrives after it opened the port.
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    m_device = std::move(held);
    return std::nullopt;
}

std::optional<SystemError> SerialPort::apply(const LineSettings& settings) {
    if (!m_device)
        return std::nullopt;
    if (const DWORD code = applyTo(m_device->handle, m_device->found, settings); code != 0)
        return systemError(code);
    return std::nullopt;
}

void SerialPort::close() {
    if (!m_device)
        return;
    const std::unique_ptr<Device> device = std::move(m_device);
    ::SetCommTimeouts(device->handle, &device->foundTimeouts);
    ::SetCommState(device->handle, &device->found);
    ::EscapeCommFunction(device->handle, CLRDTR);
    ::EscapeCommFunction(device->handle, CLRRTS);
    ::CloseHandle(device->handle);
    ::CloseHandle(device->nameHold);
}

std::optional<SystemError> SerialPort::write(std::string_view data) {
    if (!m_device)
        return systemError(ERROR_INVALID_HANDLE);
    while (!data.empty()) {
        DWORD written = 0;
        if (!::WriteFile(m_device->handle, data.data(), DWORD(data.size()), &written, nullptr))
            return systemError(::GetLastError());
        if (written == 0)
            return systemError(ERROR_TIMEOUT);
        data.remove_prefix(written);
    }
    return std::nullopt;
}

std::string SerialPort::read(std::size_t most) {
    if (!m_device)
        throw LineFailure{FailureFacts::systemReason({}, ERROR_INVALID_HANDLE)};
    const DWORD count = DWORD(std::min<std::size_t>(most, queued(m_device->handle)));
    if (count == 0)
        return {};
    std::string got(count, '\0');
    DWORD read = 0;
    if (!::ReadFile(m_device->handle, got.data(), count, &read, nullptr)) {
        const SystemError error = systemError(::GetLastError());
        throw LineFailure{FailureFacts::systemReason(error.reason, error.code)};
    }
    got.resize(read);
    return got;
}

bool SerialPort::inputReady() const {
    if (!m_device)
        return false;
    try {
        return queued(m_device->handle) > 0;
    } catch (const LineFailure&) {
        return true;
    }
}

} // namespace plclink
