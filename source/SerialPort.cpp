// SPDX-License-Identifier: MIT
#include "SerialPort.h"

#include "PortHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <linux/serial.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Extra time Close allows queued output beyond its nominal time on the wire.
constexpr auto kDrainMargin = std::chrono::milliseconds(500);

speed_t SpeedCode(int baudRate)
{
    switch (baudRate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
    }
}

// A binary channel: no echo, no line editing, no signals, no CR/LF translation, no
// XON/XOFF, no parity marking; 8 data bits, no parity, one stop bit, no RTS/CTS, modem
// lines ignored; reads return what is there.
void MakeRaw(termios& tio, speed_t speed)
{
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNCR | ICRNL | INLCR | IGNBRK | BRKINT | PARMRK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

// The driver may quietly refuse part of a request; the settings that matter must be
// the ones in force.
bool SettingsTookEffect(const termios& wanted, const termios& actual)
{
    constexpr tcflag_t iflags = IXON | IXOFF | IXANY | ISTRIP | IGNCR | ICRNL | INLCR;
    constexpr tcflag_t lflags = ECHO | ICANON | ISIG | IEXTEN;
    constexpr tcflag_t cflags = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    return cfgetispeed(&actual) == cfgetispeed(&wanted) && cfgetospeed(&actual) == cfgetospeed(&wanted) &&
           (actual.c_iflag & iflags) == (wanted.c_iflag & iflags) &&
           (actual.c_oflag & OPOST) == (wanted.c_oflag & OPOST) &&
           (actual.c_lflag & lflags) == (wanted.c_lflag & lflags) &&
           (actual.c_cflag & cflags) == (wanted.c_cflag & cflags);
}

// A USB-serial adapter otherwise holds received bytes back for its latency timer
// (up to 16 ms per answer). Only a wish: ptys and many drivers do not take it.
void AskForLowLatency(int fd)
{
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

std::chrono::nanoseconds WireTime(int bytes, int baudRate)
{
    // 8N1: a start bit, eight data bits and a stop bit per byte.
    if (baudRate <= 0)
        return {};
    return std::chrono::nanoseconds(static_cast<long long>(bytes) * 10 * 1'000'000'000LL / baudRate);
}

} // namespace

CSerialPort::CSerialPort()
    : m_savedSettings(std::make_unique<termios>()), m_interruptFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CSerialPort::~CSerialPort()
{
    Close();
    if (m_interruptFd >= 0)
        ::close(m_interruptFd);
}

bool CSerialPort::Open(int port, int baudRate)
{
    if (m_bOpen)
        return true;
    m_openError.clear();
    m_busyHolder = 0;
    const std::string path = m_portMap ? m_portMap->DevicePath(port) : CComPortMap().DevicePath(port);
    const speed_t speed = SpeedCode(baudRate);
    if (speed == B0) {
        m_openError = path + ": no such speed " + std::to_string(baudRate);
        return false;
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_openError = path + ": " + std::strerror(error);
        // Another program has the tty to itself.
        if (error == EBUSY)
            m_busyHolder = m_lock.FindHolder(path);
        if (error == EBUSY && !m_busyHolder) {
            const std::vector<PortHolder> holders = FindPortHolders(path);
            m_busyHolder = holders.empty() ? 0 : holders.front().pid;
        }
        return false;
    }

    termios saved{};
    bool exclusive = false;
    auto giveUp = [&](const char* why) {
        if (m_openError.empty())
            m_openError = path + ": " + why;
        if (exclusive) {
            ::tcsetattr(fd, TCSANOW, &saved);
            ::ioctl(fd, TIOCNXCL);
        }
        m_lock.Release();
        ::close(fd);
        return false;
    };

    // Before anything touches the line: a port in use keeps its owner's settings.
    if (!m_lock.Acquire(fd, path)) {
        m_busyHolder = m_lock.Holder();
        return giveUp("in use by another program");
    }
    if (::tcgetattr(fd, &saved) != 0)
        return giveUp("not a serial port");
    // Root opens a tty that another program holds exclusively (ModemManager takes it with
    // TIOCEXCL alone); the kernel still says it is held. Ours was cleared when we closed it,
    // unless we were killed: then our stale lock file was there too, and the flag is its.
    if (int held = 0; ::ioctl(fd, TIOCGEXCL, &held) == 0 && held && !m_lock.TookOverStaleLock()) {
        const std::vector<PortHolder> holders = FindPortHolders(path);
        m_busyHolder = holders.empty() ? 0 : holders.front().pid;
        return giveUp("held exclusively by another program");
    }
    if (::ioctl(fd, TIOCEXCL) != 0)
        return giveUp("cannot be had exclusively");
    exclusive = true;

    termios wanted = saved;
    MakeRaw(wanted, speed);
    termios actual{};
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0 || ::tcgetattr(fd, &actual) != 0 || !SettingsTookEffect(wanted, actual))
        return giveUp("does not take raw 8N1 settings at this speed");

    AskForLowLatency(fd);
    // Bytes left from before (a late answer to an earlier attempt) are not an answer to
    // anything this opening sends.
    ::tcflush(fd, TCIOFLUSH);

    // A new opening starts without an interrupt request.
    std::uint64_t pending = 0;
    if (m_interruptFd >= 0)
        while (::read(m_interruptFd, &pending, sizeof pending) > 0) {}

    *m_savedSettings = saved;
    m_fd = fd;
    m_baudRate = baudRate;
    m_bOpen = true;
    return true;
}

bool CSerialPort::Close()
{
    if (!m_bOpen)
        return true;
    // The earlier settings may be another speed: the last frame must be on the wire
    // before they come back, or its tail goes out garbled.
    DrainOutput();
    ::tcsetattr(m_fd, TCSANOW, m_savedSettings.get());
    // The exclusive flag belongs to the tty, not to this descriptor: it would outlive the
    // close while anyone else holds the tty open, and bar the next Open.
    ::ioctl(m_fd, TIOCNXCL);
    m_lock.Release();
    ::close(m_fd);
    m_fd = -1;
    m_bOpen = false;
    return true;
}

void CSerialPort::DrainOutput() const
{
    std::optional<Clock::time_point> deadline;
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        const auto now = Clock::now();
        // What is queued now has its time on the wire and a margin; a port that takes
        // longer is stuck, and closing must not hang on it.
        if (!deadline)
            deadline = now + WireTime(queued, m_baudRate) + kDrainMargin;
        if (now >= *deadline)
            return;
        const auto wait = std::max<std::chrono::nanoseconds>(WireTime(queued, m_baudRate),
                                                             std::chrono::milliseconds(1));
        std::this_thread::sleep_until(std::min<Clock::time_point>(*deadline, now + wait));
    }
}

void CSerialPort::Interrupt()
{
    const std::uint64_t one = 1;
    if (m_interruptFd >= 0 && ::write(m_interruptFd, &one, sizeof one) < 0) {
        // Only an overflowing counter fails, and then an interrupt is pending anyway.
    }
}

CSerialPort::WaitResult CSerialPort::WaitFor(short events, Clock::time_point deadline) const
{
    for (;;) {
        pollfd fds[2] = {{m_fd, events, 0}, {m_interruptFd, POLLIN, 0}};
        const int count = m_interruptFd >= 0 ? 2 : 1;
        const auto now = Clock::now();
        if (now >= deadline)
            return WaitResult::TimedOut;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        const int ready = ::ppoll(fds, count, &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult::Closed;
        }
        if (ready == 0)
            continue; // the deadline test above decides
        if (count == 2 && (fds[1].revents & POLLIN))
            return WaitResult::Closed;
        // The callers read whatever was there before they wait, so a hung-up line has
        // nothing more to give: report it rather than wake again and again.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return WaitResult::Closed;
        if (fds[0].revents & events)
            return WaitResult::Ready;
    }
}

int CSerialPort::Send(const char* bytes, int count)
{
    if (!m_bOpen || bytes == nullptr || count <= 0)
        return 0;
    const auto deadline = Clock::now() + m_sendTimeout;
    int written = 0;
    while (written < count) {
        const ssize_t n = ::write(m_fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        if (WaitFor(POLLOUT, deadline) != WaitResult::Ready)
            break;
    }
    return written;
}

int CSerialPort::Read(void* buffer, int limit)
{
    if (!m_bOpen || buffer == nullptr || limit <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, static_cast<size_t>(limit));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

bool CSerialPort::ReadLine(char* buffer, int capacity, char endChar, int timeoutSeconds)
{
    if (!m_bOpen || buffer == nullptr || capacity <= 0 || timeoutSeconds <= 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int stored = 0;
    for (;;) {
        // One byte at a time: whatever follows the end character stays in the queue.
        if (Read(buffer + stored, 1) == 1) {
            if (buffer[stored] == endChar)
                return true;
            if (++stored == capacity)
                return false;
            continue;
        }
        if (WaitFor(POLLIN, deadline) != WaitResult::Ready)
            return false;
    }
}

bool CSerialPort::ReadBlock(char* buffer, int count, int timeoutSeconds)
{
    if (!m_bOpen || buffer == nullptr || count <= 0 || timeoutSeconds <= 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int stored = 0;
    for (;;) {
        stored += Read(buffer + stored, count - stored);
        if (stored == count)
            return true;
        if (WaitFor(POLLIN, deadline) != WaitResult::Ready)
            return false;
    }
}
