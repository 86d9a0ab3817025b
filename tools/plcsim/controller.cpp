/*
 * Plays the controller's end of a serial line over a pseudo-terminal. A background thread runs
 * serve(), which collects characters into frames and passes each complete one to handle(); that
 * builds the reply, applies the configured fault and writes it through send() and writeSome().
 * Answering happens on the reading thread, so input waits in the terminal while an answer goes
 * out. Callers on other threads share the behaviour, the logs and the paths under m_mutex, while
 * atomics carry the quit, hang-up and generation signals. After a hang-up the thread idles until
 * comeBack() opens a new terminal.
 */
#include "controller.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h> // openpty on the BSDs and macOS
#endif
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace plcsim {
namespace {

constexpr char ENQ = 5, EOT = 4;
constexpr auto characterTime = std::chrono::microseconds(1042);
constexpr int idlePollMs = 10;
constexpr auto hangUpDelay = std::chrono::milliseconds(50);

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

Controller::Controller(std::string linkPath, Behaviour behaviour)
    : m_linkPath(std::move(linkPath))
    , m_behaviour(std::move(behaviour)) {
    // The terminal comes first: the thread uses m_master at once, and a failure here throws before
    // there is a thread to join.
    openTerminal();
    m_thread = std::thread([this] { serve(); });
}

Controller::~Controller() {
    m_quit = true;
    // serve() uses the descriptors without the lock, so they may be closed only once the thread
    // has ended.
    m_thread.join();
    closeTerminal();
    if (!m_linkPath.empty())
        ::unlink(m_linkPath.c_str());
}

void Controller::openTerminal() {
    // Raw mode passes control characters such as EOT and ETX through as plain data, with no echo
    // or line editing.
    termios raw{};
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B9600);
    char name[256] = {};
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
        throw systemError("openpty");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(m_mutex);
    m_master = master;
    m_slave = slave;
    m_terminalPath = name;
    if (m_linkPath.empty()) {
        m_devicePath = m_terminalPath;
    } else {
        // The link is made under a temporary name and renamed over the old one, so the path never
        // goes missing during the swap. A leftover temporary is removed first, since symlink()
        // fails on an existing name.
        const std::string temporary = m_linkPath + ".new";
        ::unlink(temporary.c_str());
        if (::symlink(m_terminalPath.c_str(), temporary.c_str()) != 0 ||
            ::rename(temporary.c_str(), m_linkPath.c_str()) != 0)
            throw systemError("link " + m_linkPath);
        m_devicePath = m_linkPath;
    }
    // Cleared last, so that serve() resumes only when the new descriptors are in place.
    m_hungUp = false;
}

void Controller::closeTerminal() {
    std::lock_guard lock(m_mutex);
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // Resetting to -1 makes a second call harmless, as when the destructor runs after a hang-up.
    m_master = m_slave = -1;
}

const std::string& Controller::devicePath() const {
    return m_devicePath;
}

std::string Controller::terminalPath() const {
    std::lock_guard lock(m_mutex);
    return m_terminalPath;
}

void Controller::setBehaviour(Behaviour behaviour) {
    std::lock_guard lock(m_mutex);
    m_behaviour = std::move(behaviour);
    // send() compares this number before each write, so an answer under way stops there.
    // setReading() leaves it alone and lets the answer finish.
    ++m_generation;
}

Behaviour Controller::behaviour() const {
    std::lock_guard lock(m_mutex);
    return m_behaviour;
}

void Controller::comeBack() {
    if (!m_hungUp)
        return;
    openTerminal();
}

// Runs on the caller's thread, unpaced and not counted in sentCount(), so its characters can land
// in the middle of an answer.
bool Controller::babble(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = writeSome(text.data() + done, text.size() - done);
        if (written < 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void Controller::setReading(Behaviour::Reading reading) {
    std::lock_guard lock(m_mutex);
    m_behaviour.reading = reading;
}

std::string Controller::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<std::string> Controller::frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::size_t Controller::sentCount() const {
    return m_sent;
}
bool Controller::hungUp() const {
    return m_hungUp;
}

std::optional<std::chrono::steady_clock::time_point> Controller::answerEnd() const {
    std::lock_guard lock(m_mutex);
    return m_answerEnd;
}

bool Controller::waitForFrames(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    // Counts frames since construction, so those already there satisfy the wait at once. A frame
    // counts before its answer is sent.
    return m_arrived.wait_for(lock, limit, [&] { return m_frames.size() >= n; });
}

void Controller::serve() {
    std::string frame;
    bool inFrame = false;
    // How far the line's characters have been taken, when read at line speed.
    std::chrono::steady_clock::time_point lineTime{};
    while (!m_quit) {
        if (m_hungUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(idlePollMs));
            continue;
        }
        using Reading = Behaviour::Reading;
        const Reading reading = behaviour().reading;
        if (reading == Reading::never) {
            std::this_thread::sleep_for(std::chrono::milliseconds(idlePollMs));
            continue;
        }
        pollfd p{m_master, POLLIN, 0};
        // The short timeout brings the loop back to check for quitting or a changed reading mode
        // even on a quiet line.
        if (::poll(&p, 1, idlePollMs) <= 0 || !(p.revents & POLLIN))
            continue;
        char chunk[4096];
        std::size_t most = sizeof chunk;
        if (reading == Reading::lineSpeed) {
            // What the line has carried since the last read, and no more than a UART's FIFO
            // holds after a pause.
            const auto now = std::chrono::steady_clock::now();
            lineTime = std::max(lineTime, now - 16 * characterTime);
            // Whole character times only: 5 ms after lineTime gives 5000 / 1042 = 4 characters.
            // lineTime then moves on by 4168 µs, and the remaining 832 µs count towards the next
            // read.
            most = std::min<std::size_t>(most, std::size_t((now - lineTime) / characterTime));
            if (most == 0) {
                std::this_thread::sleep_for(characterTime);
                continue;
            }
            lineTime += most * characterTime;
        }
        const ssize_t n = ::read(m_master, chunk, most);
        if (n <= 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_received.append(chunk, static_cast<std::size_t>(n));
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            // An ENQ inside a frame drops what was collected and starts afresh. Characters outside
            // a frame reach only m_received.
            if (c == ENQ) {
                frame.assign(1, c);
                inFrame = true;
            } else if (inFrame) {
                frame += c;
                if (c == EOT) {
                    inFrame = false;
                    handle(frame);
                }
            }
        }
    }
}

void Controller::handle(const std::string& frame) {
    std::string reply;
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(frame);
        // Worked out even when the reply is replaced or withheld below, so writes still update the
        // memory.
        reply = answer(frame, m_memory);
    }
    m_arrived.notify_all();

    // One copy serves the whole answer, so a concurrent setBehaviour() cannot mix two behaviours
    // in it.
    const Behaviour b = behaviour();
    if (b.answer)
        reply = *b.answer;
    // Takes precedence over a fixed answer. Refusing ENQ abcdefg EOT with 1234 gives NAK abcde1234
    // ETX.
    if (b.refusal)
        reply = std::string(1, '\025').append(frame, 1, 5).append(*b.refusal).append(1, '\003');
    using F = Behaviour::Fault;
    switch (b.fault) {
    case F::none:
    case F::trickle:
        send(reply, b);
        break;
    case F::silent:
        break;
    case F::stopAfter:
        send(reply.substr(0, b.count), b);
        break;
    case F::trailing:
        send(reply + b.extra, b);
        break;
    case F::flood: {
        static const std::string pattern = "0123456789ABCDEF";
        if (b.interval.count() > 0) {
            const auto until = std::chrono::steady_clock::now() + b.interval;
            // The time is checked between patterns of 16 characters, so a paced flood can overrun
            // by about 17 ms.
            while (std::chrono::steady_clock::now() < until)
                if (!send(pattern, b))
                    return;
            send("\003", b);
            break;
        }
        // The last piece is cut to fit: a count of 20 sends 16 characters, then 4. An endless
        // flood ends when send() returns false.
        for (std::size_t sent = 0; b.count == 0 || sent < b.count; sent += pattern.size())
            if (!send(pattern.substr(0, b.count == 0 ? pattern.size() : b.count - sent), b))
                break;
        break;
    }
    case F::hangUp:
        send(reply.substr(0, b.count), b);
        // A hang-up flushes what the other side has not read yet; give it time to read the part
        // answer first, as it would have on a real line.
        std::this_thread::sleep_for(hangUpDelay);
        m_hungUp = true;
        closeTerminal();
        break;
    }
}

// Sends `text` as the behaviour paces it; false once the answer was abandoned (quit, behaviour
// changed, line gone).
bool Controller::send(const std::string& text, const Behaviour& b) {
    using std::chrono::microseconds;
    const unsigned generation = m_generation;
    const microseconds spacing = b.fault == Behaviour::Fault::trickle
                                     ? std::chrono::duration_cast<microseconds>(b.interval)
                                 : b.paced ? characterTime
                                           : microseconds(0);
    auto next = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < text.size()) {
        if (m_quit || m_generation != generation)
            return false;
        if (spacing.count() > 0) {
            // Due times build on each other rather than on the last wake-up, so late sleeps don't
            // add up. The first character waits too: 5 characters at 100 ms end after about 500
            // ms.
            next += spacing;
            // In slices, so that quitting never waits for a slow trickle.
            while (!m_quit && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    next - std::chrono::steady_clock::now(),
                    std::chrono::milliseconds(idlePollMs)));
        }
        const std::size_t n = spacing.count() > 0 ? 1 : text.size() - done;
        const ssize_t written = writeSome(text.data() + done, n);
        if (written < 0)
            return false;
        done += static_cast<std::size_t>(written);
        m_sent += static_cast<std::size_t>(written);
    }
    // Reached only when the whole text went out; an abandoned one leaves the earlier time
    // standing.
    std::lock_guard lock(m_mutex);
    m_answerEnd = std::chrono::steady_clock::now();
    return true;
}

// Writes at least one character, waiting while the terminal's buffer is full; -1 when the line is
// gone or the controller quits.
ssize_t Controller::writeSome(const char* data, std::size_t n) {
    while (!m_quit) {
        const ssize_t written = ::write(m_master, data, n);
        if (written > 0)
            return written;
        // The master is non-blocking, so a full buffer shows as EAGAIN and the loop can still
        // notice m_quit. Callers pass at least one character.
        if (written < 0 && errno != EAGAIN)
            return -1;
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, idlePollMs);
    }
    return -1;
}

} // namespace plcsim
