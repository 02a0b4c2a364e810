// SPDX-License-Identifier: MIT
#include "LiveStatus.h"

#include "FileReader.h"
#include "JsonText.h"
#include "LogFile.h"
#include "StateFolder.h"

#include <sstream>

// Turns the events of an update into one small JSON file that other processes can read, and
// settles which folder that file lies in. Take drives the class: a passed signature check leads to
// Begin, later stages and percents to Write, the outcome to End, which the destructor calls too. A
// non-empty m_file is the mark of a running update; Begin sets it, End clears it, and the other
// steps test it before they touch the disk. Trouble with the file goes to Note and does not stop
// the update.
std::optional<std::filesystem::path> LiveStatusFolderPath(std::string& why, const EnvironmentLookup& environment,
                                                         bool root)
{
    // Asked before root, so that a root process with the override set stays out of /run/korvan.
    if (const auto state = StateFolderOverride(environment))
        return *state / "status";
    if (root)
        return std::filesystem::path("/run/korvan");
    // An empty value counts as unset: joined with "korvan" it would give a relative path, a folder
    // in the working directory.
    if (const auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
        return std::filesystem::path(*runtime) / "korvan";
    why = "XDG_RUNTIME_DIR is not set";
    return std::nullopt;
}

std::optional<COwnFolder> OpenLiveStatusFolder(std::string& problem, const EnvironmentLookup& environment)
{
    std::string why;
    const std::optional<std::filesystem::path> path = LiveStatusFolderPath(why, environment);
    if (!path) {
        problem = why;
        return std::nullopt;
    }
    // Under KORVAN_STATE_DIR the state folder itself is made too, private like the rest.
    if (!StateFolderOverride(environment))
        return COwnFolder::Open(*path, problem, 0700);
    // For a state folder /tmp/k the path is /tmp/k/status: /tmp/k is opened first, then "status"
    // below it.
    const std::optional<COwnFolder> state = COwnFolder::Open(path->parent_path(), problem, 0700);
    return state ? state->Sub(path->filename().string(), problem, 0700) : std::nullopt;
}

std::optional<COwnFolder> OpenLiveStatusForUpdate(std::string& line, LogLevel& level,
                                                  const EnvironmentLookup& environment)
{
    std::string why;
    // Asked ahead of the opening only to tell the two failures apart, since OpenLiveStatusFolder
    // answers nullopt for both.
    if (!LiveStatusFolderPath(why, environment)) {
        line = "No live status of this update for korvan-cli --status: " + why;
        level = LogLevel::Info;
        return std::nullopt;
    }
    std::optional<COwnFolder> folder = OpenLiveStatusFolder(why, environment);
    if (!folder) {
        line = "No live status of this update for korvan-cli --status: " + why;
        level = LogLevel::Warning;
    }
    return folder;
}

std::optional<unsigned long long> ProcessStartTicks(pid_t pid)
{
    const FileContent stat = SystemFileReader().Read("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat.Ok())
        return std::nullopt;
    const std::string text(stat.bytes.begin(), stat.bytes.end());
    // "PID (COMMAND) STATE ...": the command may hold spaces and parentheses, so the fields
    // are counted from the last ')'; the start time is the 22nd field of the line.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // The first word after the ')' is field 3, so the loop reads twenty words and leaves the 22nd
    // in `field`. In "7 (a b) S 1 ..." n = 3 reads "S" and n = 4 reads "1".
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n)
        if (!(fields >> field))
            return std::nullopt;
    // stoull alone would take a leading sign or stop quietly at trailing text.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(field);
}

// The unit goes in as it stands, so it must already be fit for a file name, as UnitNameFor makes
// it.
std::string LiveStatusFileName(pid_t pid, const std::string& unit)
{
    return std::to_string(pid) + "-" + unit + ".json";
}

CLiveStatus::CLiveStatus(std::optional<COwnFolder> folder, std::string unit, std::string device,
                         std::function<void(const std::string&)> note, WallClock wallClock)
    : m_folder(std::move(folder)), m_unit(std::move(unit)), m_device(std::move(device)), m_note(std::move(note)),
      m_wallClock(std::move(wallClock))
{
}

// End may call the note function, so whatever that refers to must outlive this object.
CLiveStatus::~CLiveStatus() { End(); }

void CLiveStatus::NameUnit(std::string unit, std::string device)
{
    if (!m_file.empty())
        return; // the running update keeps the name its file has
    m_unit = std::move(unit);
    m_device = std::move(device);
}

void CLiveStatus::Take(const UpdateEvent& event)
{
    using K = UpdateEvent::Kind;
    switch (event.kind) {
    case K::SignatureChecked:
        // Checked at "Update Firmware", before anything else of the update: its start.
        if (event.ok) {
            // Begin comes before the stage is set, because the End inside it clears m_stage when
            // an earlier file is still there.
            Begin();
            m_stage = EventKindName(event.kind);
            Write();
        }
        return;
    case K::PreflightVerdict:
    case K::UpdateModeEntered:
    case K::EndFrameSent:
    case K::ProofVerdict: break;
    case K::LinkOpened:
        // Kept even while no file exists, so a link opened before the update still names the
        // device in its first record. With neither path nor text the earlier device stays.
        if (event.ok && !event.device.path.empty())
            m_device = event.device.path;
        else if (event.ok && !event.text.empty())
            m_device = event.text;
        break;
    case K::FrameAccepted: {
        if (event.frames <= 0)
            return;
        // Widened before the multiplication, which could overflow an int. Frame 32 of 75 gives
        // 3200 / 75 = 42; rounding down keeps 100 for the last frame.
        const int percent = static_cast<int>(static_cast<long long>(event.frame) * 100 / event.frames);
        // Both comparisons need the old values, so they precede the assignments. The stage counts
        // by itself because frame 1 of 200 is 0 %, the same as the percent Begin set.
        const bool newStage = m_stage != "transfer";
        const bool newPercent = percent != m_percent;
        m_stage = "transfer";
        m_frame = event.frame;
        m_frames = event.frames;
        m_percent = percent;
        // Not per frame: a whole percent, or the first frame of the transfer.
        if (!m_file.empty() && (newStage || newPercent))
            Write();
        return;
    }
    case K::Outcome: End(); return;
    default: return; // "File"'s steps, frames on their way, hints: no stage of the update
    }
    if (m_file.empty())
        return;
    m_stage = EventKindName(event.kind);
    Write();
}

void CLiveStatus::Begin()
{
    // A second signature check may come without an outcome in between; the earlier file goes
    // first.
    End();
    // m_file stays empty here, so Write and End return before they use m_folder.
    if (!m_folder)
        return;
    m_file = LiveStatusFileName(::getpid(), m_unit);
    m_frame = m_frames = m_percent = 0;
    m_started = FormatLogTimestamp(m_wallClock());
    if (!m_processStart)
        m_processStart = ProcessStartTicks(::getpid());
}

void CLiveStatus::Write()
{
    if (m_file.empty())
        return;
    Json record;
    record["record"] = "status";
    record["schema"] = kLiveStatusSchema;
    record["pid"] = static_cast<long long>(::getpid());
    // Null when the start could not be read; ParseLiveStatus then leaves it unset and WriterRuns
    // judges by the pid alone.
    record["pid_start"] = m_processStart ? Json(*m_processStart) : Json(nullptr);
    record["unit"] = JsonText(m_unit);
    record["device"] = JsonText(m_device);
    record["stage"] = m_stage;
    record["frame"] = m_frame;
    record["frames"] = m_frames;
    record["percent"] = m_percent;
    record["started"] = m_started;
    record["updated"] = FormatLogTimestamp(m_wallClock());
    std::string problem;
    // A failed write leaves m_file set, so the next stage tries again and End still tries the
    // removal.
    if (!m_folder->Write(m_file, JsonLineText(record) + "\n", 0600, false, problem))
        Note(problem + "; korvan-cli --status will not show this update as it goes");
}

void CLiveStatus::End()
{
    if (m_file.empty())
        return;
    std::string problem;
    if (!m_folder->Remove(m_file, problem))
        Note(problem);
    // Cleared even when the removal failed: the destructor does not try again, and
    // RemoveInterrupted can take the file once this process is gone.
    m_file.clear();
    m_stage.clear();
}

void CLiveStatus::Note(const std::string& problem)
{
    // Once: the update goes on whatever becomes of its status file.
    if (m_noted || !m_note)
        return;
    m_noted = true;
    m_note(problem);
}
