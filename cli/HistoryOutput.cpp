// SPDX-License-Identifier: MIT
#include "HistoryOutput.h"

#include "UpdateHistoryFile.h"

#include <cstdio>

// Reads the update history once, reports its problems on standard error, and prints the records
// newest first, either as stored or as one readable line each.
int ShowHistory(const std::filesystem::path& stateFolder, bool json)
{
    const HistoryRead read = ReadUpdateHistory(stateFolder);
    for (const std::string& problem : read.unreadable)
        std::fprintf(stderr, "korvan-cli: %s\n", problem.c_str());
    for (const std::string& problem : read.text.problems)
        std::fprintf(stderr, "korvan-cli: %s\n", problem.c_str());
    if (json) {
        for (auto line = read.text.lines.rbegin(); line != read.text.lines.rend(); ++line)
            std::printf("%s\n", line->c_str());
    } else {
        const std::vector<PastUpdate> updates = UpdatesNewestFirst(read.text.records);
        // Not said when something was unreadable, as a failed read does not show that the history
        // is empty.
        if (updates.empty() && read.unreadable.empty())
            std::printf("No updates recorded in %s\n", read.file.c_str());
        for (const PastUpdate& update : updates)
            std::printf("%s\n", PastUpdateLine(update).c_str());
    }
    // Skipped lines leave the status at 0. Unreadable history or a failed flush makes it 1.
    return std::fflush(stdout) == 0 && read.unreadable.empty() ? 0 : 1;
}
