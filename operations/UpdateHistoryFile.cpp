// SPDX-License-Identifier: MIT
#include "UpdateHistoryFile.h"

#include "FleetUnits.h"
#include "LogFile.h"
#include "PortHolders.h"
#include "UpdateOutcome.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each generation stays under the rotation bound but for its last record.
constexpr std::size_t kReadLimit = std::size_t{4} << 20;

// Two 32-bit draws, each padded to eight hex digits, make 16 characters; the 17th byte holds the
// terminating zero.
std::string NewUpdateId()
{
    std::random_device random;
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    return id;
}

// Facts come in with empty text for "not known"; the record keeps that as nullopt.
std::optional<std::string> Known(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A korvan program still runs as `pid`: its update may be running, not cut short.
bool KorvanRuns(long pid)
{
    // Our own pid is left out: a start found under it does not belong to another running program.
    if (pid <= 0 || pid == ::getpid() || !ProcessRuns(static_cast<int>(pid)))
        return false;
    // Tests the start of the name, so korvan-cli counts too. A pid that has since passed to some
    // other program does not.
    return ProcessName(static_cast<int>(pid)).rfind("korvan", 0) == 0;
}

} // namespace

CUpdateHistory::CUpdateHistory(std::filesystem::path folder, std::size_t rotateAt)
    : m_folder(std::move(folder)), m_rotateAt(rotateAt)
{
}

// Reads the files afresh on each call. A problem does not stop the search: the caller may get both
// a problem and a cut-short update, and problem is left untouched when there is none.
std::optional<CutShortUpdate> CUpdateHistory::CutShort(const DeviceIdentity& ups, std::string& problem)
{
    const HistoryRead read = ReadUpdateHistory(m_folder);
    std::vector<std::string> problems = read.unreadable;
    problems.insert(problems.end(), read.text.problems.begin(), read.text.problems.end());
    // Only the first problem is spelled out: three of them give the first one's text and " (and 2
    // more)".
    if (!problems.empty())
        problem = problems.front() +
                  (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)" : std::string());
    const std::optional<HistoryStarted> started = CutShortUpdateOf(read.text.records, UpsKeyOf(ups));
    if (!started)
        return std::nullopt;
    return CutShortUpdate{started->time, started->pid, started->frames, KorvanRuns(started->pid)};
}

std::string CUpdateHistory::Started(const UpdateStartFacts& facts)
{
    HistoryStarted s;
    s.id = NewUpdateId();
    s.time = FormatLogTimestamp(std::chrono::system_clock::now());
    s.pid = static_cast<long>(::getpid());
    s.unit = UnitNameFor(facts.device.path);
    s.ups = UpsKeyOf(facts.device);
    s.device = facts.device;
    s.nut = Known(facts.nut);
    s.nutDriverStopped = facts.nutDriverStopped;
    s.firmwareSha256 = Known(facts.firmwareSha256);
    s.keyFingerprint = Known(facts.keyFingerprint);
    s.configSha256 = Known(facts.configSha256);
    s.expectedVersion = facts.expectedVersion;
    s.versionBefore = facts.versionBefore;
    s.frames = facts.frames;

    std::lock_guard lock(m_mutex);
    // Drops the end of any earlier update first. If the append then fails, nothing is pending, and
    // Take writes no end for a start that is not on disk.
    m_ending.reset();
    if (std::string problem = Append(s); !problem.empty())
        return problem;
    // The end record takes over the start's id, unit and UPS key, so the two pair up when read
    // back. Take fills in the rest.
    HistoryEnded e;
    e.id = s.id;
    e.pid = s.pid;
    e.unit = s.unit;
    e.ups = s.ups;
    e.frames = s.frames;
    m_ending = std::move(e);
    // The steady clock keeps the duration right when the system time is changed during the update.
    m_since = std::chrono::steady_clock::now();
    return {};
}

// Events are gathered in memory and one line is written, at Outcome. Without a recorded start,
// events are ignored and no problem is reported.
std::string CUpdateHistory::Take(const UpdateEvent& event)
{
    std::lock_guard lock(m_mutex);
    if (!m_ending)
        return {};
    HistoryEnded& e = *m_ending;
    switch (event.kind) {
    case UpdateEvent::Kind::FrameAccepted:
        // A repeated or earlier frame number never lowers the count.
        e.framesSent = std::max(e.framesSent, event.frame);
        e.frames = event.frames;
        return {};
    case UpdateEvent::Kind::ProofVerdict:
        e.verified = event.ok;
        e.versionAfter = event.nut.versionAfter;
        return {};
    case UpdateEvent::Kind::Outcome: break;
    default: return {};
    }
    e.time = FormatLogTimestamp(std::chrono::system_clock::now());
    e.status = StatusName(event.status);
    e.exitCode = ExitCodeOf(event.status);
    e.reason = Known(event.text);
    e.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_since).count();
    // Moved out and cleared before writing, so a second Outcome adds no second end, even when this
    // append fails.
    const HistoryEnded ended = std::move(e);
    m_ending.reset();
    return Append(ended);
}

// Both callers hold m_mutex. An empty result means that neither opening the folder nor writing
// reported a problem.
std::string CUpdateHistory::Append(const HistoryRecord& record)
{
    std::string problem;
    const std::optional<COwnFolder> folder = OpenStateFolder(m_folder, problem);
    if (folder)
        AppendJournalRecord(*folder, kHistoryFileName, HistoryLine(record), m_rotateAt, problem);
    return problem;
}

HistoryRead ReadUpdateHistory(const std::filesystem::path& folder)
{
    HistoryRead read;
    read.file = folder / kHistoryFileName;
    // Nothing is made for a look: a folder that is not there holds no history.
    struct stat st {};
    // Only "does not exist" counts as an empty history; other errors go on to Open, which can say
    // why. As lstat does not follow links, a dangling link counts as present.
    if (folder.empty() || (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT))
        return read;
    std::string problem;
    const std::optional<COwnFolder> own = COwnFolder::Open(folder, problem);
    if (!own) {
        read.unreadable.push_back(problem);
        return read;
    }
    const JournalText text = ReadJournal(*own, kHistoryFileName, kReadLimit);
    read.unreadable = text.problems;
    // The older generation goes first, because the search for a cut-short update takes the last
    // record as the newest.
    ParseHistoryText(text.older, std::string(kHistoryFileName) + ".1", read.text);
    ParseHistoryText(text.current, kHistoryFileName, read.text);
    return read;
}
