// SPDX-License-Identifier: MIT
#pragma once
// Which processes have a device open, found the way fuser does it: through the open file
// descriptors under /proc. A monitoring daemon or ModemManager holding the UPS's port is
// the usual reason an update cannot start.

#include <filesystem>
#include <string>
#include <vector>

struct PortHolder {
    int pid = 0;
    std::string name; // the process's command name (/proc/PID/comm), escaped for a log line
};

// Processes other than this one with `device` open (compared by device number, so that a
// /dev/serial/by-id link and the node it names are the same). Processes whose descriptors
// this user may not read are not seen: the caller says so when it runs without root.
std::vector<PortHolder> FindPortHolders(const std::filesystem::path& device,
                                        const std::filesystem::path& procRoot = "/proc");

// The command name of process `pid` (/proc/PID/comm), escaped for a log line; empty when it
// cannot be read.
std::string ProcessName(int pid, const std::filesystem::path& procRoot = "/proc");

// Process `pid` exists and has not ended: a zombie that nobody has reaped yet (a container's
// first process may never do it) still has its name, but runs nothing.
bool ProcessRuns(int pid, const std::filesystem::path& procRoot = "/proc");
