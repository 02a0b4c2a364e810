// SPDX-License-Identifier: MIT
#include "LiveStatusOutput.h"

#include "ControlText.h"
#include "LiveStatus.h"
#include "LiveStatusList.h"
#include "UpdateEvent.h"

#include <cstdio>

namespace {

// Prints the recorded state of updates to standard output, as text or as one JSON object a line,
// and sends problems to standard error. ShowLiveStatus opens the folder, lists it, prints and
// flushes the entries, and only then passes the same list on for removal. Plain text goes through
// EscapeControlText before it reaches the terminal.
void Problem(const std::string& line) { std::fprintf(stderr, "korvan-cli: %s\n", EscapeControlText(line).c_str()); }

// The stages from the flash command on: an update cut there left its UPS waiting for frames.
bool PastTheFlashCommand(const std::string& stage)
{
    return stage == "transfer" || stage == EventKindName(UpdateEvent::Kind::UpdateModeEntered) ||
           stage == EventKindName(UpdateEvent::Kind::EndFrameSent);
}

} // namespace

int ShowLiveStatus(bool json)
{
    std::string problem;
    const std::optional<COwnFolder> folder = OpenLiveStatusFolder(problem);
    if (!folder) {
        Problem("no status of running updates: " + problem);
        return 1;
    }
    const LiveStatusListing listing = ListLiveStatus(*folder);
    for (const std::string& skipped : listing.problems)
        Problem(skipped);
    // With JSON an empty list prints nothing, so a reader gets only objects.
    if (listing.entries.empty() && !json)
        std::printf("No update is running on this host\n");
    for (const LiveStatusEntry& entry : listing.entries) {
        if (json) {
            std::printf("%s\n", LiveStatusJsonLine(entry).c_str());
            continue;
        }
        std::printf("%s\n", EscapeControlText(LiveStatusLine(entry)).c_str());
        if (!entry.running && PastTheFlashCommand(entry.stage))
            std::printf("  %s may be waiting in update mode: do not power it off, run the update again\n",
                        EscapeControlText(entry.unit).c_str());
    }
    // Buffered output may fail only when it is written out, so the flush decides the exit status;
    // skipped entries and failed removals are reported but leave it alone.
    const bool printed = std::fflush(stdout) == 0;
    for (const std::string& left : RemoveInterrupted(*folder, listing.entries))
        Problem(left);
    return printed ? 0 : 1;
}
