// SPDX-License-Identifier: MIT
#include "CliRunner.h"

#include <cstdio>
#include <sys/wait.h>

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
