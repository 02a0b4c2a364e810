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
