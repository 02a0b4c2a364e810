// SPDX-License-Identifier: MIT
#pragma once
// The command line of ups-sim.

#include "PtyUpsServer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct UpsSimOptions {
    PtyUpsOptions server;
    std::string linkPath; // a symbolic link to the slave, made at start, removed at the end
    std::string dumpPath; // the flash, written at the end
    bool dumpAsSRecords = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dumpRange; // [begin, end)
    bool exitAfterUpdate = false;
    bool trace = false;
    std::string firmwarePath; // put into the flash at power-on
    std::string statusPath;   // the UPS's power, read at each Q1
};

// Parses argv. Returns the exit code to leave with when the program should not run
// (help asked for, or a bad argument, already reported); nothing to go on.
std::optional<int> ParseUpsSimOptions(int argc, char** argv, UpsSimOptions& options);
