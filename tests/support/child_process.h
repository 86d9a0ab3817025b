#pragma once

// A program that a test starts beside itself, talking to it through its standard input and
// output. Started with posix_spawn, not QProcess: under qemu-user, where a cross build's tests
// run, QProcess's clone with a pidfd is refused and every start fails.

#include "pace.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    // Starts `command`: a program, found on PATH unless it is a path, and its arguments.
    explicit ChildProcess(const std::vector<std::string>& command) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            m_failure = std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        const int failed =
            posix_spawnp(&m_pid, argv.front(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (failed != 0) {
            m_pid = -1;
            m_failure = command.front() + ": " + std::strerror(failed);
        }
    }

    ~ChildProcess() {
        kill();
        closeInput();
        ::close(m_output);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Why it did not start; empty if it did. Under qemu-user a program that cannot be run is not
    // told here: it ends at once with 127.
    const std::string& failure() const { return m_failure; }
    // Its process ID while it runs, and the name the system gives it; under qemu-user both are
    // the emulator's, which runs also the host's programs that it starts.
    pid_t pid() const { return m_pid; }
    std::string name() const {
        std::ifstream comm("/proc/" + std::to_string(m_pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }

    // Each `limit` below only keeps a test from hanging, and is scaled by the processor's pace.

    // The next line of its output, without the newline; nothing if none came within `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
        for (;;) {
            if (const std::size_t end = m_read.find('\n'); end != std::string::npos) {
                std::string line = m_read.substr(0, end);
                m_read.erase(0, end + 1);
                return line;
            }
            if (!fetch(deadline))
                return std::nullopt;
        }
    }

    // All of its output until it closes it, or until `limit` has passed.
    std::string readAll(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
        while (fetch(deadline)) {
        }
        return std::exchange(m_read, {});
    }

    // Writes `text` to its input; false if it could not take all of it.
    bool write(const std::string& text) {
        return m_input >= 0 && ::write(m_input, text.data(), text.size()) == ssize_t(text.size());
    }

    // Ends its input, as at the end of a file.
    void closeInput() {
        if (m_input >= 0)
            ::close(std::exchange(m_input, -1));
    }

    // Its exit code once it has ended, within `limit`; nothing if it has not, or if a signal
    // ended it.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                if (WIFEXITED(status))
                    m_exitCode = WEXITSTATUS(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_exitCode;
    }

    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(std::exchange(m_pid, -1), nullptr, 0);
        }
    }

private:
    // Reads what has come; false at the end of its output or at the deadline.
    bool fetch(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{m_output, POLLIN, 0};
        if (left.count() < 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_read.append(chunk, std::size_t(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_read;
    std::string m_failure;
    std::optional<int> m_exitCode;
};
