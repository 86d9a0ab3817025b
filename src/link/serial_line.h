#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace plclink {

// The operations an exchange performs on a serial port control, named after the properties of the
// classic comm control. Every failure is raised as CommError.
class SerialLine {
public:
    virtual ~SerialLine() = default;

    virtual void setCommPort(std::int16_t port) = 0;
    virtual std::int16_t commPort() const = 0;
    virtual void setSettings(const std::string& settings) = 0;
    virtual void setInputLen(std::int16_t count) = 0;
    virtual void setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    // Starts sending `data` and returns; it goes out while the exchange polls.
    virtual void setOutput(const std::string& data) = 0;
    // True while the data set by Output is still going out; raises the failure of the write where
    // the line failed or stopped taking it. A line that sends at once is never still sending.
    virtual bool outputPending() { return false; }
    // The characters waiting (at most InputLen of them, all when it is 0), or "" without waiting.
    virtual std::string input() = 0;
    // True if Input would return a character, or raise the line's failure, now, as the driver
    // tells; the first character to arrive also wakes the caller's event loop where the system can.
    virtual bool inputReady() const = 0;
    // The clock by which the exchange paces its polls.
    virtual std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now();
    }
};

} // namespace plclink
