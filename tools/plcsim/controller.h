#pragma once

#include "behaviour.h"
#include "protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace plcsim {

// A simulated controller on the master side of a pseudo-terminal. The program under test opens
// devicePath(); the controller reads request frames from ENQ to EOT on its own thread and answers
// each according to its behaviour.
class Controller {
public:
    // With a link path, devicePath() is that symbolic link to the terminal, and comeBack() moves it
    // to a fresh terminal after a hang-up, like an adapter plugged in again.
    explicit Controller(std::string linkPath = {}, Behaviour behaviour = {});
    ~Controller();

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const std::string& devicePath() const;
    std::string terminalPath() const;
    void setBehaviour(Behaviour behaviour);
    // The same behaviour, the line read otherwise.
    void setReading(Behaviour::Reading reading);

    // After a hang-up: a new terminal, answering again.
    void comeBack();
    // Sends `text` now, unasked, as a controller still talking or a noisy line would; false if
    // the line is gone.
    bool babble(const std::string& text);

    // Every character received, and every complete frame, in order of arrival.
    std::string received() const;
    std::vector<std::string> frames() const;
    // Characters of answers written to the line so far.
    std::size_t sentCount() const;
    bool hungUp() const;
    // When the last character of the latest answer was written to the line, if one was.
    std::optional<std::chrono::steady_clock::time_point> answerEnd() const;
    // Waits until `n` frames have arrived; false if the limit passed first.
    bool waitForFrames(std::size_t n, std::chrono::milliseconds limit) const;

private:
    void openTerminal();
    void closeTerminal();
    void serve();
    void handle(const std::string& frame);
    bool send(const std::string& text, const Behaviour& b);
    ssize_t writeSome(const char* data, std::size_t n);
    Behaviour behaviour() const;

    std::string m_linkPath;
    std::string m_devicePath;
    std::string m_terminalPath;
    int m_master = -1;
    int m_slave = -1; // held open so the master never sees a hang-up between exchanges

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    Behaviour m_behaviour;
    std::string m_received;
    std::vector<std::string> m_frames;
    Memory m_memory;
    std::atomic<std::size_t> m_sent{0};
    std::atomic<bool> m_hungUp{false};
    std::optional<std::chrono::steady_clock::time_point> m_answerEnd; // under m_mutex
    std::atomic<bool> m_quit{false};
    std::atomic<unsigned> m_generation{0}; // bumped by setBehaviour: an answer in progress stops
    std::thread m_thread;
};

} // namespace plcsim
