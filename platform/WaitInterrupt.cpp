// SPDX-License-Identifier: MIT
#include "WaitInterrupt.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CWaitInterrupt::CWaitInterrupt() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWaitInterrupt::~CWaitInterrupt()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CWaitInterrupt::Raise()
{
    // Raised before anyone is woken: a waker's sleeper tests IsRaised when it wakes.
    m_raised = true;
    const std::uint64_t one = 1;
    if (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0) {
        // Only an overflowing counter fails, and then the fd is readable anyway.
    }
    std::lock_guard lock(m_mutex);
    for (const auto& [id, wake] : m_wakers)
        wake();
}

void CWaitInterrupt::Clear()
{
    std::uint64_t pending = 0;
    if (m_fd >= 0)
        while (::read(m_fd, &pending, sizeof pending) > 0) {}
    m_raised = false;
}

bool CWaitInterrupt::Wait(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (IsRaised())
            return true;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{m_fd, POLLIN, 0};
        // Without an eventfd poll() only sleeps: the wait then ends at its time-out.
        if (::poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return IsRaised();
    }
}

CWaitInterrupt::WakerId CWaitInterrupt::AddWaker(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    const WakerId id = m_nextId++;
    m_wakers.emplace_back(id, std::move(wake));
    return id;
}

void CWaitInterrupt::RemoveWaker(WakerId id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_wakers, [id](const auto& waker) { return waker.first == id; });
}
