// SPDX-License-Identifier: MIT
#pragma once
// Running a system program to its end under a time bound: an argument vector, never a
// shell, with this process's environment; its output (standard output and error together)
// kept for the log, bounded; a program that outlives its bound is killed with its process
// group, so that nothing it started is left behind holding a device.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct CommandRun {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;              // when it exited
    int signal = 0;                 // when a signal ended it
    std::string error;              // why it did not start
    std::vector<std::string> lines; // what it said, escaped for a log line
    std::chrono::milliseconds took{0};

    bool Succeeded() const { return started && !timedOut && signal == 0 && exitCode == 0; }
    // "exit status 1", "killed by signal 9", "no end within 30 s", "not started: ..."
    std::string Ending() const;
};

// Starts the program at `path` with `argv` (argv[0] its name) and this environment: standard
// input /dev/null, standard output and error into a new pipe whose reading end `output` gets,
// in a process group of its own, with every signal at its default and none blocked. False,
// with the system's words in `error`, when it could not be started.
bool SpawnWithOutputPipe(const std::string& path, const std::vector<std::string>& argv, int& pid, int& output,
                         std::string& error);

// argv[0] is the program's path. Standard input is /dev/null.
CommandRun RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds bound);

// The first of `name` in the folders of PATH (`pathVariable`) and then in `fallbacks` that
// is an executable file; empty when there is none.
std::filesystem::path FindCommand(const std::string& name, const char* pathVariable,
                                  const std::vector<std::filesystem::path>& fallbacks = {});
