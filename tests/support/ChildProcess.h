// SPDX-License-Identifier: MIT
#pragma once
// One way for the tests and benchmarks to start a program: posix_spawn, no shell unless
// asked for, default signal dispositions in the child whatever the parent has, and the
// child killed and reaped when its owner goes.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct ChildSpec {
    // argv[0] is the program's path, or a name looked up on PATH with searchPath.
    std::vector<std::string> argv;
    bool searchPath = false;
    // Standard output: a pipe the owner reads, a file (created or truncated), ours, or a
    // new pseudo-terminal that the owner reads and that is the child's controlling
    // terminal and standard input too (the child gets its own session).
    enum class Output { Pipe, File, Inherit, Terminal } output = Output::Pipe;
    std::filesystem::path outputFile;
    // Standard error: where standard output goes, ours, or /dev/null.
    enum class Errors { WithOutput, Inherit, Discard } errors = Errors::WithOutput;
    bool inputFromNull = false;
    // NAME=value pairs added to (or replacing in) our environment.
    std::vector<std::string> environment;
    bool ownProcessGroup = false;
    bool realTime = false; // SCHED_FIFO priority 1 (refused without the privilege)
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const ChildSpec& spec);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int signal) const;

    // The next line of the output pipe; false at its end.
    bool ReadLine(std::string& line);
    // The rest of the output, byte for byte.
    std::string ReadAll();
    // Stops reading: the child's next write finds the pipe closed.
    void CloseOutput();
    // Every line ReadLine gave so far.
    const std::vector<std::string>& Lines() const { return m_lines; }

    // Reads the rest of the output (unless closed) and waits for the end: the exit status,
    // or 128 + the signal that ended the child.
    int Wait();
    // Whether the child has ended by `deadline`, without reaping it (Wait does): until then
    // its processor clock can still be read.
    bool EndsBy(Clock::time_point deadline) const;
    // SIGTERM, then SIGKILL when the child has not ended within `grace`.
    int Stop(std::chrono::milliseconds grace);
    // The child's resource use, once it has been waited for.
    const rusage& Usage() const { return m_usage; }

private:
    void Reap();

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
    int m_status = -1;
    rusage m_usage{};
};

// Reads `tool`'s lines until one starts with `prefix`; false when its output ends first.
bool ReadUntilLine(ChildProcess& tool, const std::string& prefix);

// What a program wrote on standard output and error, line by line, and its exit status.
struct ProgramRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string Text() const; // the lines joined, each ending in '\n'
};
ProgramRun RunToEnd(const ChildSpec& spec);
// `command` run by /bin/sh: for tests that build pipelines and redirections.
ProgramRun RunShell(const std::string& command, ChildSpec::Errors errors = ChildSpec::Errors::WithOutput);

// Waits for every child of this process to end, those it adopted as a subreaper included
// (the units of a fleet whose parent was killed): the exit status of each, as Wait gives it.
std::vector<int> WaitForEveryChild();
