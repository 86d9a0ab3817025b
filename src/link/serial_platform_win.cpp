#include "serial_platform.h"

#include "port_order.h"

#include <QString>

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>

namespace plclink::platform {
namespace {

// The text of a registry value of type REG_SZ, "" where it is none.
std::string stringValue(HKEY key, const wchar_t* name) {
    wchar_t text[256] = {};
    DWORD type = 0;
    DWORD size = sizeof text - sizeof(wchar_t);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return QString::fromWCharArray(text, int(wcsnlen(text, size / sizeof(wchar_t)))).toStdString();
}

// The ports of the Ports device class that a USB device stands behind, as its hardware ID tells
// (USB\VID_0403&PID_6001, FTDIBUS\VID_0403+...): a vendor's number that a built-in UART has not.
std::vector<std::string> usbAdapters() {
    std::vector<std::string> found;
    const HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        wchar_t ids[1024] = {};
        if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_HARDWAREID, nullptr,
                                                 reinterpret_cast<BYTE*>(ids),
                                                 sizeof ids - 2 * sizeof(wchar_t), nullptr) ||
            !QString::fromWCharArray(ids).contains("VID_", Qt::CaseInsensitive))
            continue;
        const HKEY key =
            ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        if (std::string name = stringValue(key, L"PortName"); !name.empty())
            found.push_back(std::move(name));
        ::RegCloseKey(key);
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return found;
}

} // namespace

std::vector<std::string> serialPorts(const std::filesystem::path&) {
    // The system's own list of its serial ports, kept by their drivers: each value a port's name.
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (::RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (std::string port = stringValue(key, name); !port.empty())
            ports.push_back(std::move(port));
    }
    ::RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), inPortOrder);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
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
    // Windows chose when it was first plugged in; only then are the devices asked what they are.
    return builtInOrFirstAdapter(builtIn, systemPorts, usbAdapters());
}

std::optional<FailureFacts> accessProblem(const std::string&) {
    // Windows gives no user rights of their own to a port: one that is denied is one that another
    // program has open.
    return std::nullopt;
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

} // namespace plclink::platform
