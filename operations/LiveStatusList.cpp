// SPDX-License-Identifier: MIT
#include "LiveStatusList.h"

#include "FileReader.h"
#include "JsonText.h"
#include "LiveStatus.h"
#include "UpdateEvent.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

namespace {

// A status file is one short line; anything much larger is not one.
constexpr std::size_t kStatusFileLimit = 16 * 1024;
// More updates than one host runs at once.
constexpr std::size_t kStatusFilesLimit = 4096;
// Texts from a file are shown on a line: bounded.
constexpr std::size_t kTextLimit = 4096;

// Reads the status files of a folder back into entries, judges whether the writer of each still
// runs, and renders the entries as plain or JSON lines. ListLiveStatus hands each file's text to
// ParseLiveStatus, whose field readers throw on a bad field; a single catch there turns the throw
// into the reason. A bad file thus costs one line among the problems while the others are still
// listed. RemoveInterrupted relies on the file name and running flag that ListLiveStatus fills in,
// so it needs entries from a listing, not straight from the parser.
std::string Text(const nlohmann::json& record, const char* field)
{
    const auto it = record.find(field);
    if (it == record.end() || !it->is_string())
        throw std::invalid_argument(std::string(field) + " is not a text");
    std::string text = it->get<std::string>();
    if (text.size() > kTextLimit)
        throw std::invalid_argument(std::string(field) + " is too long");
    return text;
}

// Both bounds are inclusive, and callers rely on them before they narrow the result to int. A
// value written as 3.0 is refused, being a float to the library. One too large for long long, such
// as 18446744073709551615, turns into -1 and fails the lower bound, which is 0 or 1 for the
// callers here.
long long Number(const nlohmann::json& record, const char* field, long long low, long long high)
{
    const auto it = record.find(field);
    if (it == record.end() || !it->is_number_integer())
        throw std::invalid_argument(std::string(field) + " is not a whole number");
    const long long value = it->get<long long>();
    if (value < low || value > high)
        throw std::invalid_argument(std::string(field) + " is out of range");
    return value;
}

} // namespace

std::optional<LiveStatusEntry> ParseLiveStatus(std::string_view text, std::string& why)
{
    // With exceptions switched off, a syntax error gives a discarded value instead of a throw.
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    try {
        // Kind and schema are checked before the other fields, so that a foreign or differently
        // versioned file is reported as that and not as one with a missing field.
        if (Text(record, "record") != "status")
            throw std::invalid_argument("not a status record");
        if (Number(record, "schema", 0, std::numeric_limits<int>::max()) != kLiveStatusSchema)
            throw std::invalid_argument("schema " + record["schema"].dump() + " is not known");
        LiveStatusEntry e;
        // At least 1, because kill() takes 0 and negative numbers for process groups, not for one
        // process.
        e.pid = Number(record, "pid", 1, std::numeric_limits<pid_t>::max());
        // Optional, unlike the other fields: the writer puts null when it could not read its own
        // start time.
        if (const auto start = record.find("pid_start"); start != record.end() && start->is_number_unsigned())
            e.pidStart = start->get<unsigned long long>();
        e.unit = Text(record, "unit");
        e.device = Text(record, "device");
        e.stage = Text(record, "stage");
        e.frame = static_cast<int>(Number(record, "frame", 0, std::numeric_limits<int>::max()));
        e.frames = static_cast<int>(Number(record, "frames", 0, std::numeric_limits<int>::max()));
        e.percent = static_cast<int>(Number(record, "percent", 0, 100));
        e.started = Text(record, "started");
        e.updated = Text(record, "updated");
        return e;
    } catch (const std::exception& error) {
        // Also catches what the JSON library itself throws.
        why = error.what();
        return std::nullopt;
    }
}

bool WriterRuns(const LiveStatusEntry& entry)
{
    const pid_t pid = static_cast<pid_t>(entry.pid);
    // EPERM: it runs, as another user.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // The pid exists, but may have been given away again: a file that says 5000 is not from a
    // process started at 9000. If either start is unknown the entry counts as running, so that in
    // doubt its file is kept.
    const std::optional<unsigned long long> start = ProcessStartTicks(pid);
    return !entry.pidStart || !start || *start == *entry.pidStart;
}

LiveStatusListing ListLiveStatus(const COwnFolder& folder, const ProcessCheck& runs)
{
    LiveStatusListing listing;
    std::string problem;
    std::vector<std::string> names = folder.Names(kStatusFilesLimit, problem);
    // Not a reason to stop: the names that did come back are still gone through.
    if (!problem.empty())
        listing.problems.push_back(problem);
    std::sort(names.begin(), names.end());
    // The length is tested before the suffix, as size() - 5 would wrap round for a shorter name.
    for (const std::string& name : names) {
        // Hidden names are files on their way in, not yet renamed over a status file.
        if (name.front() == '.' || name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        const std::filesystem::path path = folder.Path() / name;
        const FileContent content = SystemFileReader().Read(path, kStatusFileLimit, FileLinks::Refuse);
        if (content.status == FileContent::Status::Missing)
            continue; // its update ended meanwhile
        std::string why;
        std::optional<LiveStatusEntry> entry;
        if (!content.Ok())
            why = content.Problem();
        else
            entry = ParseLiveStatus(std::string_view(reinterpret_cast<const char*>(content.bytes.data()),
                                                     content.bytes.size()),
                                    why);
        if (!entry) {
            listing.problems.push_back("Skipped " + path.string() + ": " + why);
            continue;
        }
        // The text holds neither of these two: the name comes from the folder, and `running`, true
        // by default, from the check.
        entry->file = name;
        entry->running = runs(*entry);
        listing.entries.push_back(std::move(*entry));
    }
    // Start times are compared as text, so the order by age rests on a timestamp format that sorts
    // that way. Equal times keep the name order of the sort above.
    std::stable_sort(listing.entries.begin(), listing.entries.end(),
                     [](const LiveStatusEntry& a, const LiveStatusEntry& b) { return a.started < b.started; });
    return listing;
}

std::vector<std::string> RemoveInterrupted(const COwnFolder& folder, const std::vector<LiveStatusEntry>& entries)
{
    std::vector<std::string> problems;
    for (const LiveStatusEntry& e : entries) {
        std::string problem;
        // Goes by the flag set at listing time, without asking for the process again; a failed
        // removal does not keep the later files from being tried.
        if (!e.running && !folder.Remove(e.file, problem))
            problems.push_back(problem);
    }
    return problems;
}

// For a writer that is gone: "pts-3  /dev/pts/3  interrupted in transfer  42 %  since ...  (pid
// 1234, gone)", with the frames after the percent when known.
std::string LiveStatusLine(const LiveStatusEntry& e)
{
    std::string line = e.unit + "  " + e.device + "  " + (e.running ? e.stage : "interrupted in " + e.stage) + "  " +
                       std::to_string(e.percent) + " %";
    // The count is 0 until the first accepted frame, and "frame 0/0" would say nothing.
    if (e.frames > 0)
        line += "  frame " + std::to_string(e.frame) + "/" + std::to_string(e.frames);
    line += "  since " + e.started + "  (pid " + std::to_string(e.pid) + (e.running ? ")" : ", gone)");
    return line;
}

// Not a copy of the file's record: `state` is added from the running check and the process start
// is left out. The stage passes through JsonText here because it was read from a file.
std::string LiveStatusJsonLine(const LiveStatusEntry& e)
{
    Json record;
    record["record"] = "status";
    record["schema"] = kLiveStatusSchema;
    record["state"] = e.running ? "running" : "interrupted";
    record["pid"] = e.pid;
    record["unit"] = JsonText(e.unit);
    record["device"] = JsonText(e.device);
    record["stage"] = JsonText(e.stage);
    record["percent"] = e.percent;
    record["frame"] = e.frame;
    record["frames"] = e.frames;
    record["started"] = JsonText(e.started);
    record["updated"] = JsonText(e.updated);
    return JsonLineText(record);
}
