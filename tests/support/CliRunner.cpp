// SPDX-License-Identifier: MIT
#include "CliRunner.h"

#include <cstdlib>

CliResult RunProgram(const std::string& program, const std::string& arguments)
{
    return RunShell(program + " " + arguments);
}

CliResult RunCli(const std::string& arguments) { return RunProgram(KORVAN_BINARY_DIR "/cli/korvan-cli", arguments); }

CliResult RunCliOnMockedBench(const std::string& arguments, const std::string& bench)
{
    // umockdev's library is preloaded ahead of the address sanitizer's runtime in the
    // sanitizer tree; the order does not matter for what these runs read.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ChildSpec spec;
    spec.argv = {"/bin/sh", "-c",
                 "umockdev-run -d " KORVAN_SOURCE_DIR "/tests/fixtures/devices/" + bench +
                     ".umockdev -- " KORVAN_BINARY_DIR "/cli/korvan-cli " + arguments};
    spec.environment = {std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                        "verify_asan_link_order=0"};
    return RunToEnd(spec);
}

namespace {

ChildSpec CliSpec(const std::vector<std::string>& arguments)
{
    ChildSpec spec;
    spec.argv = {KORVAN_BINARY_DIR "/cli/korvan-cli"};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    return spec;
}

} // namespace

CliProcess::CliProcess(const std::vector<std::string>& arguments) : ChildProcess(CliSpec(arguments)) {}
