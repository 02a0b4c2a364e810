// SPDX-License-Identifier: MIT
#pragma once
// Runs korvan-cli (or another built program) and collects its exit status and output lines.

#include "ChildProcess.h"

#include <string>
#include <vector>

using CliResult = ProgramRun;

// `arguments` is given to the shell as it stands: quote paths.
CliResult RunProgram(const std::string& program, const std::string& arguments);
CliResult RunCli(const std::string& arguments);
// korvan-cli with `arguments` (for the shell, as above) on a mocked bench of devices in
// tests/fixtures/devices/<bench>.umockdev, as udev and sysfs would show them.
CliResult RunCliOnMockedBench(const std::string& arguments, const std::string& bench = "bench");

// korvan-cli running in the background, its standard output a pipe of ours (standard
// error goes along), for tests that signal it or close its output while it works.
class CliProcess : public ChildProcess {
public:
    // `arguments` one by one, no shell between.
    explicit CliProcess(const std::vector<std::string>& arguments);
};
