// SPDX-License-Identifier: MIT
#pragma once
// korvan-cli --status: the status files of the updates running on this host, read back and
// judged. A file whose process is gone (killed, the machine's power cut) stays behind; it is
// shown once as interrupted, then removed.

#include "OwnFolder.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct LiveStatusEntry {
    std::string file; // its name in the folder
    long long pid = 0;
    std::optional<unsigned long long> pidStart;
    std::string unit;
    std::string device;
    std::string stage;
    int frame = 0;
    int frames = 0;
    int percent = 0;
    std::string started;
    std::string updated;
    bool running = true; // false: its process is gone
};

// One status file's text; nullopt with `why` when it is not one.
std::optional<LiveStatusEntry> ParseLiveStatus(std::string_view text, std::string& why);

// Whether the process that wrote `entry` still runs: the pid exists and, where both are
// known, started when the file says (a later process given the same pid is not it).
using ProcessCheck = std::function<bool(const LiveStatusEntry& entry)>;
bool WriterRuns(const LiveStatusEntry& entry);

struct LiveStatusListing {
    std::vector<LiveStatusEntry> entries; // oldest first
    std::vector<std::string> problems;    // a file skipped, and why
};
LiveStatusListing ListLiveStatus(const COwnFolder& folder, const ProcessCheck& runs = WriterRuns);
// The files of the entries that are no longer running go; a problem per file that stays.
std::vector<std::string> RemoveInterrupted(const COwnFolder& folder, const std::vector<LiveStatusEntry>& entries);

// "pts-3  /dev/pts/3  transfer  42 %  frame 32/75  since ...  (pid 1234)": the line --status
// prints for the entry.
std::string LiveStatusLine(const LiveStatusEntry& entry);
// One line of --status --json (docs/status.schema.json).
std::string LiveStatusJsonLine(const LiveStatusEntry& entry);
