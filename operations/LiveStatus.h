// SPDX-License-Identifier: MIT
#pragma once
// While an update runs, a small file says how far it is, for korvan-cli --status in another
// terminal: one file per running update, replaced whole at each stage and each whole percent,
// removed when the update ends. It is made from the procedure's events, so that every face
// that observes them keeps one the same way.

#include "ConfigSearch.h"
#include "LogLevel.h"
#include "OwnFolder.h"
#include "UpdateEvent.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

// Raised with every change of the status files' fields.
inline constexpr int kLiveStatusSchema = 1;

// Where the status files lie: KORVAN_STATE_DIR/status when that is set, else /run/korvan
// for root, else $XDG_RUNTIME_DIR/korvan. nullopt, with `why`, when there is no such place.
std::optional<std::filesystem::path> LiveStatusFolderPath(std::string& why,
                                                         const EnvironmentLookup& environment = ProcessEnvironment,
                                                         bool root = ::geteuid() == 0);
// That folder opened (made private, 0700, when missing); nullopt with `problem` when there is
// none or it is not ours.
std::optional<COwnFolder> OpenLiveStatusFolder(std::string& problem,
                                               const EnvironmentLookup& environment = ProcessEnvironment);
// The same for a face about to run an update, which goes on without one: nullopt with the
// line it logs as the update starts ("No live status ...": info when there is no such place,
// a warning when the folder is not ours).
std::optional<COwnFolder> OpenLiveStatusForUpdate(std::string& line, LogLevel& level,
                                                  const EnvironmentLookup& environment = ProcessEnvironment);

// When the process `pid` started, in clock ticks after boot (/proc/PID/stat); nullopt when
// it does not exist or cannot be read. With the pid it tells a process from a later one
// that was given the same number.
std::optional<unsigned long long> ProcessStartTicks(pid_t pid);

// "1234-pts-3.json": the process and the unit, so that the units of a fleet, each its own
// process, never share a file.
std::string LiveStatusFileName(pid_t pid, const std::string& unit);

class CLiveStatus {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    // `folder`: none, and nothing is written. `unit`: the name the file and the listing
    // give the unit; `device`: the device the operator named, until the link names its own.
    // `note` hears, once each, why the file could not be written or removed.
    CLiveStatus(std::optional<COwnFolder> folder, std::string unit, std::string device,
                std::function<void(const std::string&)> note, WallClock wallClock = std::chrono::system_clock::now);
    // Whatever way the update ended, or none: the file goes.
    ~CLiveStatus();
    CLiveStatus(const CLiveStatus&) = delete;
    CLiveStatus& operator=(const CLiveStatus&) = delete;

    // The unit the next update is for, where the face learns it only when it starts.
    void NameUnit(std::string unit, std::string device);
    void Take(const UpdateEvent& event);
    // The file's name in its folder while an update runs; empty otherwise.
    const std::string& FileName() const { return m_file; }

private:
    void Begin();
    void Write();
    void End();
    void Note(const std::string& problem);

    std::optional<COwnFolder> m_folder;
    std::string m_unit;
    std::string m_device;
    std::function<void(const std::string&)> m_note;
    WallClock m_wallClock;
    std::string m_file; // set while an update runs
    std::string m_stage;
    int m_frame = 0;
    int m_frames = 0;
    int m_percent = 0;
    std::string m_started;
    std::optional<unsigned long long> m_processStart;
    bool m_noted = false;
};
