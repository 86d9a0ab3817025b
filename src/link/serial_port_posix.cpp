#include "serial_port.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace plclink {

struct SerialPort::Device {
    int fd = -1;
    termios found{};
    LineSettings settings;
    // Wakes the event loop once when input arrives; armed again by a read that found none, so
    // that input not yet read never keeps the loop busy.
    std::unique_ptr<QSocketNotifier> arrival;

    // The frame going out: what the driver has not taken yet, from `next` on, handed over as it
    // makes room. `room` tells of that room; it is on only while something waits for it.
    std::string out;
    std::size_t next = 0;
    std::unique_ptr<QSocketNotifier> room;
    // Set from write() until the line has taken the whole frame or the write failed.
    bool writing = false;
    std::chrono::steady_clock::time_point deadline;
    // A line with a UART or an adapter behind it holds characters back: the frame waits for it to
    // be quiet, and what comes meanwhile goes.
    bool hardware = false;
    QuietWait quiet;
    // The system's reason where handing over failed, in the event loop too, for sending() to
    // report; 0 while it has not.
    int failed = 0;

    void handOver();
    void stopOutput();
    // Drops what has arrived; true if anything had.
    bool dropInput();
    // Starts sending the frame, once nothing more of the line's earlier input can come.
    void send();
};

namespace {

SystemError systemError(int code) {
    return {code, std::strerror(code)};
}

// The termios speed for `baud`; B0 where the system has none.
speed_t speedOf(std::int32_t baud) {
    static constexpr std::pair<std::int32_t, speed_t> speeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},       {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& [rate, speed] : speeds)
        if (rate == baud)
            return speed;
    return B0;
}

// 0, or the system's reason why `fd`'s line cannot take `s`.
int applyTo(int fd, const termios& base, const LineSettings& s) {
    const speed_t speed = speedOf(s.baud);
    if (speed == B0)
        return EINVAL;
    termios t = base;
    ::cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // CLOCAL: the line is not held up waiting for a carrier that a controller may never raise.
    // HUPCL: the modem lines go down with the last close, whoever closes last.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    t.c_cflag |= CLOCAL | CREAD | HUPCL;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[s.dataBits - 5];
    if (s.stopBits == LineSettings::StopBits::two)
        t.c_cflag |= CSTOPB;
    switch (s.parity) {
    case LineSettings::Parity::none:
        break;
    case LineSettings::Parity::odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case LineSettings::Parity::even:
        t.c_cflag |= PARENB;
        break;
    case LineSettings::Parity::mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case LineSettings::Parity::space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    // A read returns at once, with what has arrived.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        return errno;
    return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
}

// poll() on `fd` for `events`, started again where a signal interrupted it; its revents, or -1.
int polled(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n >= 0)
            return n == 0 ? 0 : p.revents;
        if (errno != EINTR)
            return -1;
    }
}

// What happened to a line whose read or write failed with `reason`: a hang-up leaves errno
// stale (EIO, or no error at all).
FailureFacts failureOf(int fd, int reason) {
    if (const int revents = polled(fd, 0, 0); revents > 0 && (revents & POLLHUP)) {
        FailureFacts facts;
        facts.cause = FailureFacts::Cause::hungUp;
        return facts;
    }
    return FailureFacts::systemReason(std::strerror(reason), reason);
}

// True if a driver of hardware stands behind `fd`, as a UART's and a USB adapter's answer the
// serial ioctls; a pseudo-terminal holds nothing back.
bool hasHardware(int fd) {
    serial_struct info{};
    return ::ioctl(fd, TIOCGSERIAL, &info) == 0;
}

// True if `reason` says that the device went away after it was opened (an adapter unplugged, a
// pseudo-terminal's far end closed): not a refusal of the settings, nor any other fault of the
// line's.
bool gone(int reason) {
    return reason == EIO || reason == ENXIO || reason == ENODEV;
}

OpenFailure::Kind kindOf(int reason) {
    return gone(reason) ? OpenFailure::Kind::gone : OpenFailure::Kind::other;
}

// What the driver still holds of what was written to `fd`, not yet sent on the line; 0 where the
// driver does not tell (a pseudo-terminal passes it on at once).
int queuedOut(int fd) {
    int n = 0;
    return ::ioctl(fd, TIOCOUTQ, &n) == 0 ? n : 0;
}

} // namespace

// Hands the driver as much of the frame as it takes now, and asks to be told of room for the
// rest; a failure is kept for sending().
void SerialPort::Device::handOver() {
    while (next < out.size()) {
        const ssize_t n = ::write(fd, out.data() + next, out.size() - next);
        if (n > 0) {
            next += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            room->setEnabled(true);
            return;
        }
        failed = n < 0 ? errno : EIO;
        stopOutput();
        return;
    }
    room->setEnabled(false);
}

// Nothing more of the frame goes out, not even what the driver holds.
void SerialPort::Device::stopOutput() {
    out.clear();
    next = 0;
    writing = false;
    if (room)
        room->setEnabled(false);
    ::tcflush(fd, TCOFLUSH);
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::supports(LineSettings::StopBits stopBits) {
    return stopBits != LineSettings::StopBits::oneAndHalf;
}

std::optional<OpenFailure> SerialPort::open(const std::string& device,
                                            const LineSettings& settings) {
    using Kind = OpenFailure::Kind;
    close();
    // O_NONBLOCK: neither the open nor any read waits for a carrier or a character.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        const Kind kind = reason == ENOENT || reason == ENODEV  ? Kind::noSuchDevice
                          : reason == EACCES || reason == EPERM ? Kind::denied
                          : reason == EBUSY                     ? Kind::inUse
                                                                : Kind::other;
        return OpenFailure{kind, systemError(reason)};
    }
    const auto fail = [fd](Kind kind, int reason) {
        ::close(fd);
        return OpenFailure{kind, systemError(reason)};
    };
    // The device lock holds against root and a second name (a link) for the device, which the
    // terminal's exclusive mode does not; that mode keeps out the openers that take no lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? Kind::inUse : kindOf(errno), errno);
    auto held = std::make_unique<Device>();
    held->fd = fd;
    held->settings = settings;
    held->hardware = hasHardware(fd);
    if (::tcgetattr(fd, &held->found) != 0)
        return fail(kindOf(errno), errno);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(kindOf(errno), errno);
    if (const int reason = applyTo(fd, held->found, settings); reason != 0) {
        ::ioctl(fd, TIOCNXCL);
        ::tcsetattr(fd, TCSANOW, &held->found);
        return fail(gone(reason) ? Kind::gone : Kind::settings, reason);
    }
    held->arrival = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(held->arrival.get(), &QSocketNotifier::activated, held->arrival.get(),
                     [notifier = held->arrival.get()] { notifier->setEnabled(false); });
    held->room = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    held->room->setEnabled(false);
    QObject::connect(held->room.get(), &QSocketNotifier::activated, held->room.get(),
                     [device = held.get()] { device->handOver(); });
    m_device = std::move(held);
    return std::nullopt;
}

std::optional<SystemError> SerialPort::apply(const LineSettings& settings) {
    if (!m_device)
        return std::nullopt;
    if (const int reason = applyTo(m_device->fd, m_device->found, settings); reason != 0)
        return systemError(reason);
    m_device->settings = settings;
    return std::nullopt;
}

void SerialPort::close() {
    if (!m_device)
        return;
    const std::unique_ptr<Device> device = std::move(m_device);
    device->arrival.reset();
    device->room.reset();
    // What the driver still holds of a frame (a stop mid-write) would go out at the settings found,
    // and the close would wait for it.
    ::tcflush(device->fd, TCOFLUSH);
    ::tcsetattr(device->fd, TCSANOW, &device->found);
    // The settings found may not lower the lines at close; the line is the controller's only
    // sign that no request is under way. A pseudo-terminal has none, and refuses.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(device->fd, TIOCMBIC, &lines);
    ::ioctl(device->fd, TIOCNXCL);
    // Closing releases the device lock. Its descriptor is gone whatever close() returns.
    ::close(device->fd);
}

bool SerialPort::Device::dropInput() {
    char got[4096];
    bool dropped = false;
    while (::read(fd, got, sizeof got) > 0)
        dropped = true;
    arrival->setEnabled(true);
    return dropped;
}

void SerialPort::Device::send() {
    quiet.end();
    ::tcflush(fd, TCIFLUSH);
    dropInput();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1) +
               out.size() * settings.characterTime();
    handOver();
}

std::optional<SystemError> SerialPort::write(std::string_view data) {
    if (!m_device)
        return systemError(EBADF);
    Device& d = *m_device;
    d.out.assign(data);
    d.next = 0;
    d.failed = 0;
    d.writing = true;
    if (d.hardware) {
        ::tcflush(d.fd, TCIFLUSH);
        d.dropInput();
        d.quiet.begin(std::chrono::steady_clock::now());
        return std::nullopt;
    }
    d.send();
    if (const int reason = std::exchange(d.failed, 0))
        return systemError(reason);
    return std::nullopt;
}

bool SerialPort::sending() {
    if (!m_device || !m_device->writing)
        return false;
    Device& d = *m_device;
    if (d.quiet.waiting()) {
        const bool cameIn = d.dropInput();
        if (d.quiet.goesOn(cameIn, std::chrono::steady_clock::now()))
            return true;
        d.send();
    } else {
        d.handOver();
    }
    if (const int reason = std::exchange(d.failed, 0))
        throw LineFailure{failureOf(d.fd, reason)};
    if (d.next == d.out.size() && queuedOut(d.fd) == 0) {
        d.out.clear();
        d.next = 0;
        d.writing = false;
        return false;
    }
    if (std::chrono::steady_clock::now() >= d.deadline) {
        d.stopOutput();
        throw LineFailure{FailureFacts::systemReason(std::strerror(EAGAIN), EAGAIN)};
    }
    return true;
}

std::string SerialPort::read(std::size_t most) {
    if (!m_device)
        throw LineFailure{FailureFacts::systemReason(std::strerror(EBADF), EBADF)};
    // On the stack: the poll loop reads thousands of times a second, nearly always nothing.
    char got[4096];
    for (;;) {
        const ssize_t n = ::read(m_device->fd, got, std::min(most, sizeof got));
        if (n > 0)
            return std::string(got, std::size_t(n));
        if (n < 0 && errno == EINTR)
            continue;
        // With VMIN and VTIME 0 an empty read is no character yet (0 on Linux, EAGAIN elsewhere),
        // or the end of a line hung up.
        const int reason = n < 0 ? errno : EIO;
        const int revents = polled(m_device->fd, 0, 0);
        if ((n < 0 && reason == EAGAIN) || (n == 0 && revents >= 0 && !(revents & POLLHUP))) {
            m_device->arrival->setEnabled(true);
            return {};
        }
        throw LineFailure{failureOf(m_device->fd, reason)};
    }
}

bool SerialPort::inputReady() const {
    if (!m_device)
        return false;
    return polled(m_device->fd, POLLIN, 0) != 0;
}

} // namespace plclink
