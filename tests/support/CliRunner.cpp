// SPDX-License-Identifier: MIT
#include "CliRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

CliResult RunProgram(const std::string& program, const std::string& arguments)
{
    const std::string command = program + " " + arguments + " 2>&1";
    CliResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        result.lines.push_back(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return result;
}

CliResult RunCli(const std::string& arguments) { return RunProgram(KORVAN_BINARY_DIR "/cli/korvan-cli", arguments); }

CliResult RunCliOnMockedBench(const std::string& arguments)
{
    // umockdev's library is preloaded ahead of the address sanitizer's runtime in the
    // sanitizer tree; the order does not matter for what these runs read.
    const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    return RunProgram("umockdev-run", "-d " KORVAN_SOURCE_DIR "/tests/fixtures/devices/bench.umockdev -- " KORVAN_BINARY_DIR
                                      "/cli/korvan-cli " +
                                          arguments);
}

CliProcess::CliProcess(const std::vector<std::string>& arguments)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The child starts with the default dispositions, whatever this test process has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const std::string program = KORVAN_BINARY_DIR "/cli/korvan-cli";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    m_out = fds[0];
}

CliProcess::~CliProcess()
{
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
    CloseOutput();
}

bool CliProcess::ReadLine(std::string& line)
{
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            m_lines.push_back(line);
            return true;
        }
        char buffer[4096];
        const ssize_t n = m_out >= 0 ? ::read(m_out, buffer, sizeof buffer) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (m_pending.empty())
                return false;
            line = std::move(m_pending);
            m_pending.clear();
            m_lines.push_back(line);
            return true;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

void CliProcess::CloseOutput()
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
}

int CliProcess::Wait()
{
    if (m_status >= 0)
        return m_status;
    std::string line;
    while (ReadLine(line)) {}
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    return m_status;
}
