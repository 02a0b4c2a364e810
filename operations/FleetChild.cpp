// SPDX-License-Identifier: MIT
#include "FleetChild.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// A line longer than this is cut: the child is ours, but its output is still input.
constexpr std::size_t kLineLimit = std::size_t{1} << 20;
} // namespace

bool CFleetChild::Start(const std::vector<std::string>& arguments, std::string& error)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::string program = "korvan-cli";
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&m_pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (failed != 0) {
        m_pid = -1;
        ::close(fds[0]);
        error = std::strerror(failed);
        return false;
    }
    m_out = fds[0];
    return true;
}

CFleetChild::CFleetChild(CFleetChild&& other) noexcept
    : m_pid(other.m_pid), m_out(other.m_out), m_ended(other.m_ended), m_status(other.m_status),
      m_pending(std::move(other.m_pending))
{
    other.m_pid = -1;
    other.m_out = -1;
}

CFleetChild::~CFleetChild()
{
    if (Running()) {
        ::kill(m_pid, SIGKILL);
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
        if (!m_pending.empty())
            lines.push_back(std::move(m_pending));
        m_pending.clear();
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
        return false;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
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
    if (Running())
        ::kill(m_pid, signo);
}

int CFleetChild::Wait()
{
    if (m_pid <= 0 || m_ended)
        return m_status;
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {}
    m_ended = true;
    return m_status;
}
