// SPDX-License-Identifier: MIT
#include "FleetChild.h"

#include "CommandRun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// A line longer than this is cut: the child is ours, but its output is still input.
constexpr std::size_t kLineLimit = std::size_t{1} << 20;
} // namespace

bool CFleetChild::Start(const std::vector<std::string>& arguments, std::string& error)
{
    // This first entry is only the name the child sees as argv[0]; the program run is
    // /proc/self/exe.
    std::vector<std::string> argv{"korvan-cli"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int pid = -1;
    if (!SpawnWithOutputPipe("/proc/self/exe", argv, pid, m_out, error)) {
        m_pid = -1;
        return false;
    }
    m_pid = pid;
    return true;
}

CFleetChild::CFleetChild(CFleetChild&& other) noexcept
    : m_pid(other.m_pid), m_out(other.m_out), m_ended(other.m_ended), m_status(other.m_status),
      m_pending(std::move(other.m_pending))
{
    // The moved-from object must own nothing, or its destructor would kill the child and close the
    // pipe that now belong to this one.
    other.m_pid = -1;
    other.m_out = -1;
}

CFleetChild::~CFleetChild()
{
    if (Running()) {
        ::kill(m_pid, SIGKILL);
        // Reaps the killed child, so that no zombie is left behind.
        Wait();
    }
    if (m_out >= 0)
        ::close(m_out);
}

bool CFleetChild::Read(std::vector<std::string>& lines)
{
    char buffer[16384];
    ssize_t n;
    do
        n = m_out >= 0 ? ::read(m_out, buffer, sizeof buffer) : 0;
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A last line without a newline is still delivered, so callers must handle `lines` even
        // when the result is false.
        if (!m_pending.empty())
            lines.push_back(std::move(m_pending));
        m_pending.clear();
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
        return false;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
    // With "ab\ncd" pending, "ab" is delivered and "cd" waits for the next read.
    std::size_t at = 0;
    for (std::size_t end; (end = m_pending.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(m_pending.substr(at, end - at));
    m_pending.erase(0, at);
    if (m_pending.size() > kLineLimit) {
        lines.push_back(m_pending.substr(0, kLineLimit));
        m_pending.clear();
    }
    return true;
}

void CFleetChild::Signal(int signo) const
{
    // Once the child was waited for, its PID may belong to another process, so no signal is sent.
    if (Running())
        ::kill(m_pid, signo);
}

int CFleetChild::Wait()
{
    // A second call returns the stored status, since a child can be reaped only once.
    if (m_pid <= 0 || m_ended)
        return m_status;
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {}
    m_ended = true;
    return m_status;
}
