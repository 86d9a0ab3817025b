#pragma once

// The serial device itself, owned for one exchange. Each system has its own implementation
// (serial_port_posix.cpp, serial_port_win.cpp); nothing else in the link touches the device.

#include "comm_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plclink {

// Line settings in the comm control's "baud,parity,data,stop" notation, e.g. "9600,N,8,1".
struct LineSettings {
    enum class Parity { none, even, odd, mark, space };
    enum class StopBits { one, oneAndHalf, two };

    std::int32_t baud = 9600;
    Parity parity = Parity::none;
    int dataBits = 8;
    StopBits stopBits = StopBits::one;

    // Throws CommError 380 for a text that is not such a setting.
    static LineSettings parse(const std::string& text);
    // How long the line takes to send one character: its start bit, data bits, parity bit and stop
    // bits.
    std::chrono::nanoseconds characterTime() const;
};

// Why a device did not open, with the system's code and reason.
struct OpenFailure {
    enum class Kind {
        noSuchDevice, // nothing is there by that name
        gone,         // it was there, and failed as a device that went away (an adapter unplugged
                      // while opened) or that no hardware stands behind
        denied,       // the system refused this user (who may is the control's to find out)
        inUse,        // another opener has it
        settings,     // the line cannot take the settings
        other,
    };
    Kind kind = Kind::other;
    SystemError system;
};

// The wait of a request for its line to be quiet, on a line with a UART or an adapter behind it,
// so that what the hardware held back has come and gone first: a UART hands over the characters
// below its FIFO's trigger level four character times after the last (4 ms at 9600 baud), a USB
// adapter at its latency timer's end (16 ms by default). The request goes once the line has been
// quiet for 20 ms, or after 200 ms on a line that never stops talking.
class QuietWait {
public:
    using Clock = std::chrono::steady_clock;

    void begin(Clock::time_point now) {
        m_waiting = true;
        m_quietSince = now;
        m_until = now + std::chrono::milliseconds(200);
    }
    bool waiting() const { return m_waiting; }
    // After a look at the line that found input or none: true while the request waits on.
    bool goesOn(bool cameIn, Clock::time_point now) {
        if (cameIn)
            m_quietSince = now;
        m_waiting = now - m_quietSince < std::chrono::milliseconds(20) && now < m_until;
        return m_waiting;
    }
    void end() { m_waiting = false; }

private:
    bool m_waiting = false;
    Clock::time_point m_quietSince, m_until;
};

class SerialPort {
public:
    SerialPort();
    // Closes the device if open.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False where the system cannot apply these stop bits.
    static bool supports(LineSettings::StopBits stopBits);

    // Opens `device` for this process alone against every other opener that honours the device
    // lock (flock) or the terminal's exclusive mode, another name for the same device included;
    // root passes the exclusive mode, and only the device lock keeps out a root opener who takes
    // it. With `settings`, no flow control and the modem lines up. The port stays closed where it
    // fails; a device that goes away meanwhile fails as gone.
    std::optional<OpenFailure> open(const std::string& device, const LineSettings& settings);
    bool isOpen() const { return m_device != nullptr; }
    // Applies `settings` to the open line; the system's reason where it cannot.
    std::optional<SystemError> apply(const LineSettings& settings);
    // Drops what the driver still holds to send, restores the line's settings as they were found,
    // lowers the modem lines and releases the device. Does nothing on a closed port, however often
    // it is called.
    void close();

    // Starts a request: drops every character that has arrived so far, and sends `data` in place
    // of whatever of an earlier write is still going out. On a line with a UART or an adapter
    // behind it, which hands over what it held back a while later, the data waits until the line
    // has been quiet for a moment (20 ms, 200 ms at most), and what comes meanwhile goes too. Hands
    // the driver what it takes then and returns, the rest following as the driver makes room, in
    // the event loop of the thread that opened the port (the room wakes it) and at every
    // sending(). The system's reason where the line refused at once; nothing more is sent then.
    std::optional<SystemError> write(std::string_view data);
    // True while the data of the last write() is still going out: waiting for the line to be
    // quiet, not all handed to the driver, or still held in its queue for the line. Hands the
    // driver more where it has room. Throws LineFailure where the line failed meanwhile, or has not
    // taken it all within the time its characters take at the line's speed and a second more, after
    // which nothing more of it is sent.
    bool sending();
    // Up to `most` of the characters that have arrived, without waiting; "" if none has. Throws
    // LineFailure where the line has failed. Where the system can, the first character to arrive
    // after an open or a read that returned "", or the line's failure, wakes the event loop of the
    // thread that opened the port, once: a wait in it for the next poll ends then.
    std::string read(std::size_t most);
    // True if read() would now return a character or throw.
    bool inputReady() const;

private:
    // The open device and what is needed to leave it as found; the system's own.
    struct Device;
    std::unique_ptr<Device> m_device;
};

// A failure of the open line: the facts (hungUp, or system with the system's reason).
struct LineFailure {
    FailureFacts facts;
};

} // namespace plclink
