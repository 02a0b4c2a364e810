// SPDX-License-Identifier: MIT
#pragma once
// Runs korvan-cli (or another built program) and collects its exit status and output lines.

#include <string>
#include <vector>

struct CliResult {
    int exitCode = -1;
    std::vector<std::string> lines; // standard output and error, in order
};

// `arguments` is given to the shell as it stands: quote paths.
CliResult RunProgram(const std::string& program, const std::string& arguments);
CliResult RunCli(const std::string& arguments);
// korvan-cli with `arguments` (for the shell, as above) on the mocked bench of devices in
// tests/fixtures/devices/bench.umockdev, as udev would show them.
CliResult RunCliOnMockedBench(const std::string& arguments);

// korvan-cli running in the background, its standard output a pipe of ours (standard
// error goes along), for tests that signal it or close its output while it works.
class CliProcess {
public:
    // `arguments` one by one, no shell between.
    explicit CliProcess(const std::vector<std::string>& arguments);
    ~CliProcess(); // kills the process if it still runs
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    int Pid() const { return m_pid; }
    // The next line of output; false at its end.
    bool ReadLine(std::string& line);
    // Stops reading: the process's next write finds the pipe closed.
    void CloseOutput();
    // Reads the rest of the output (unless closed) and waits for the end. The exit
    // status, or 128 + the signal that ended it.
    int Wait();
    // Every line read so far.
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    int m_pid = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
    int m_status = -1;
};
