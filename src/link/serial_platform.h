#pragma once

// What the serial control does differently on each platform; the build picks one implementation
// (serial_platform_posix.cpp, serial_platform_win.cpp). Nothing else in the control calls the
// system itself.

#include <QSerialPort>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plclink::platform {

// The system's serial ports, by their device paths, in name and number order. Cheap enough to ask
// at every open.
std::vector<std::string> serialPorts();

// The device a port number designates when none was chosen, given the system's serial ports.
std::string defaultDevice(int port, const std::vector<std::string>& systemPorts);

// Why this user may not open `device`, with what to do about it; nothing if nothing stands in the
// way.
std::optional<std::string> accessProblem(const std::string& device);

// Holds the open device against every other opener, also root and another name for the same
// device; the reason if that fails.
std::optional<std::string> holdExclusively(QSerialPort& port);

// A failure of the line found while reading, with the system's reason.
struct LineFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Called once the port is open: from then on the control reads through readWaiting() alone.
void takeOverReading(QSerialPort& port);

// Up to `most` of the characters that have arrived, without waiting for any; "" if none has.
// Throws LineFailure.
std::string readWaiting(QSerialPort& port, qint64 most);

// Sleeps until a character is waiting or `limit` has passed; true if one is waiting.
bool waitReadable(QSerialPort& port, std::chrono::milliseconds limit);

// What happened to the line, where the toolkit's reason for a failure is stale.
QString failureReason(QSerialPort& port, const QString& reported);

// Why the platform cannot apply these stop bits, which the toolkit would quietly change; nothing if
// it can.
std::optional<std::string> unsupported(QSerialPort::StopBits stopBits);

} // namespace plclink::platform
