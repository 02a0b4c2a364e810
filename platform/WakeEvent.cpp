// SPDX-License-Identifier: MIT
#include "WakeEvent.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CWakeEvent::CWakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWakeEvent::~CWakeEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CWakeEvent::Set()
{
    const std::uint64_t one = 1;
    if (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0) {
        // Only a counter at its maximum refuses: it is set already.
    }
}

void CWakeEvent::Clear()
{
    std::uint64_t count = 0;
    while (m_fd >= 0 && ::read(m_fd, &count, sizeof count) > 0) {}
}

bool CWakeEvent::IsSet() const
{
    pollfd fd{m_fd, POLLIN, 0};
    return m_fd >= 0 && ::poll(&fd, 1, 0) == 1;
}
