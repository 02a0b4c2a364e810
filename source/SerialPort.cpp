// SPDX-License-Identifier: MIT
#include "SerialPort.h"

#include "BaudRates.h"
#include "PortHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <linux/serial.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Extra time Close allows queued output beyond its nominal time on the wire.
constexpr auto kDrainMargin = std::chrono::milliseconds(500);
// What the driver has let go of may not be on the wire yet: a USB-serial adapter's chip
// holds it in its own buffer, a pseudo-terminal hands it over at once. Its time on the
// wire and this much more pass before the settings change under it.
constexpr auto kAdapterMargin = std::chrono::milliseconds(100);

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

CSerialPort::CSerialPort() : m_savedSettings(std::make_unique<termios>()) {}

CSerialPort::~CSerialPort() { Close(); }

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
    m_interrupt.Clear();

    *m_savedSettings = saved;
    m_fd = fd;
    m_baudRate = baudRate;
    m_lastSendBytes = 0;
    m_bOpen = true;
    return true;
}

bool CSerialPort::Close()
{
    if (!m_bOpen)
        return true;
    // The earlier settings may be another speed: the last frame must be off the wire
    // before they come back, or it goes out garbled (the end frame never reaching the UPS).
    LetOutputLeave();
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

void CSerialPort::LetOutputLeave()
{
    if (m_lastSendBytes == 0)
        return;
    const auto lastBytes = WireTime(m_lastSendBytes, m_baudRate);
    m_lastSendBytes = 0;
    // Written long enough ago, they are gone by any measure.
    if (Clock::now() >= m_wireIdleAt + lastBytes + kAdapterMargin)
        return;
    DrainOutput();
    std::this_thread::sleep_until(std::max<Clock::time_point>(m_wireIdleAt, Clock::now() + lastBytes) +
                                  kAdapterMargin);
}

CSerialPort::WaitResult CSerialPort::WaitFor(short events, Clock::time_point deadline) const
{
    for (;;) {
        if (m_interrupt.IsRaised())
            return WaitResult::Closed;
        pollfd fds[2] = {{m_fd, events, 0}, {m_interrupt.Fd(), POLLIN, 0}};
        const int count = m_interrupt.Fd() >= 0 ? 2 : 1;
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
    const auto start = Clock::now();
    const auto deadline = start + m_sendTimeout;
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
    if (written > 0) {
        m_wireIdleAt = std::max(m_wireIdleAt, start) + WireTime(written, m_baudRate);
        m_lastSendBytes = written;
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
