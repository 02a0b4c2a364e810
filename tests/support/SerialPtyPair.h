// SPDX-License-Identifier: MIT
#pragma once
// A bare pseudo-terminal for serial-link tests: the test plays the far end on the master,
// and holds a slave descriptor of its own to look at the line's settings and queues
// (they belong to the tty, whoever opened it).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

class SerialPtyPair {
public:
    using Clock = std::chrono::steady_clock;

    SerialPtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_path = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_slave < 0)
            throw std::runtime_error("cannot open " + m_path);
    }
    ~SerialPtyPair() { HangUp(); }

    const std::string& Path() const { return m_path; }

    termios Settings() const
    {
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        return tio;
    }
    bool Exclusive() const
    {
        int exclusive = -1;
        ::ioctl(m_slave, TIOCGEXCL, &exclusive);
        return exclusive != 0;
    }

    // The far end sends.
    void Write(const std::string& bytes) const
    {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the port's input queue holds at least `count` bytes.
    bool WaitQueued(int count, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            int queued = 0;
            ::ioctl(m_slave, FIONREAD, &queued);
            if (queued >= count)
                return true;
            if (Clock::now() >= deadline)
                return false;
            pollfd fd{m_slave, POLLIN, 0};
            ::poll(&fd, 1, queued > 0 ? 1 : 10);
        }
    }
    // What the far end received: up to `count` bytes, waiting at most `timeout` for them.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const
    {
        std::string bytes;
        const auto deadline = Clock::now() + timeout;
        while (bytes.size() < count) {
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd fd{m_master, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                break;
        }
        return bytes;
    }
    // The far end goes away: the port sees a hang-up.
    void HangUp()
    {
        for (int* fd : {&m_slave, &m_master})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};
