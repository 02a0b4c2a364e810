// SPDX-License-Identifier: MIT
#include "CommandRun.h"

#include "ControlText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// What a system program says is kept for the log, not judged: a chatty one is cut.
constexpr std::size_t kOutputLimit = 16 * 1024;

void KeepLines(const std::string& output, std::vector<std::string>& lines)
{
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(EscapeControlText(line));
}

} // namespace

std::string CommandRun::Ending() const
{
    if (!started)
        return "not started: " + error;
    if (timedOut)
        return "no end within " + std::to_string((took.count() + 999) / 1000) + " s";
    if (signal != 0)
        return "ended by signal " + std::to_string(signal);
    return "exit status " + std::to_string(exitCode);
}

bool SpawnWithOutputPipe(const std::string& path, const std::vector<std::string>& argv, int& pid, int& output,
                         std::string& error)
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
    // Our own signal mask and handlers are no business of the program's; its own process
    // group, so that whatever it starts can be ended with it.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    for (std::string& a : copies)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, path.c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (failed != 0) {
        ::close(fds[0]);
        error = std::strerror(failed);
        return false;
    }
    pid = child;
    output = fds[0];
    return true;
}

CommandRun RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds bound)
{
    CommandRun run;
    const Clock::time_point begin = Clock::now();
    int out = -1;
    int pid = -1;
    if (argv.empty()) {
        run.error = "no program";
        return run;
    }
    if (!SpawnWithOutputPipe(argv[0], argv, pid, out, run.error))
        return run;
    run.started = true;

    // Read until the pipe closes or the bound passes; a daemon the program leaves behind
    // may keep the pipe open, so the program's own end is what counts.
    std::string output;
    const Clock::time_point deadline = begin + bound;
    int status = 0;
    bool ended = false;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ended = true;
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // The pipe's end does not wake us when a daemon keeps it: poll in short steps then.
        pollfd fd{out, POLLIN, 0};
        const int ready = ::poll(&fd, out >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left, 50)));
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n > 0 && output.size() < kOutputLimit)
                output.append(buffer, std::min(static_cast<std::size_t>(n), kOutputLimit - output.size()));
            if (n == 0) {
                ::close(out);
                out = -1;
            }
        }
    }
    if (!ended) {
        run.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // What is already in the pipe, without waiting for a daemon that holds it.
    if (out >= 0) {
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; output.size() < kOutputLimit && (n = ::read(out, buffer, sizeof buffer)) > 0;)
            output.append(buffer, std::min(static_cast<std::size_t>(n), kOutputLimit - output.size()));
        ::close(out);
    }
    KeepLines(output, run.lines);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    if (!run.timedOut) {
        if (WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
    }
    return run;
}

std::filesystem::path FindCommand(const std::string& name, const char* pathVariable,
                                  const std::vector<std::filesystem::path>& fallbacks)
{
    std::vector<std::filesystem::path> folders;
    std::istringstream path(pathVariable ? pathVariable : "");
    for (std::string folder; std::getline(path, folder, ':');)
        if (!folder.empty() && folder.front() == '/') // a relative entry would depend on where we stand
            folders.emplace_back(folder);
    folders.insert(folders.end(), fallbacks.begin(), fallbacks.end());
    for (const auto& folder : folders) {
        const std::filesystem::path candidate = folder / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
