// SPDX-License-Identifier: MIT
#pragma once
// Handing the UPS's port over from NUT's driver for the update, and back after it. When the
// driver for the UPS runs on this host and holds the link's device, it alone is stopped
// (systemd's unit where systemd runs and has it, else NUT's upsdrvctl), and it is started
// again whatever way the update ends, retried for a bounded time: a UPS still in its
// bootloader, or restarting into its new firmware, answers no driver for a while. Every
// step goes to the log with how it ended.

#include "CommandRun.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Where this host keeps what the hand-off needs, from korvan's own environment.
struct NutDriverHost {
    std::filesystem::path confFolder;  // NUT_CONFPATH, else /etc/nut
    std::filesystem::path stateFolder; // NUT_STATEPATH, else /run/nut
    // Whether systemd runs: this folder exists. /run/systemd/system, unless the test hook
    // KORVAN_SYSTEMD_RUN_DIR names another (systemd runs on no test machine).
    std::filesystem::path systemdRunFolder;
    std::string searchPath; // PATH
    std::filesystem::path procRoot = "/proc";
    std::chrono::milliseconds stepBound{60000}; // each systemctl or upsdrvctl run
    std::chrono::milliseconds retryPause{2000}; // between two starts that failed

    // From this process's environment.
    static NutDriverHost FromEnvironment();
};

// What the hand-off did, for whoever judges the update afterwards by what NUT reports: a
// value NUT reports after the update is the UPS's own only when the driver read it after
// `restartedAt`.
struct NutHandoffRecord {
    bool stoppedByKorvan = false; // Korvan stopped the driver itself for this update
    bool restarted = false;       // Korvan started it again after the update (also one found stopped)
    std::string driver;           // the driver ups.conf names, when it runs here
    std::string controller;       // "systemctl" or "upsdrvctl"
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    std::optional<std::chrono::steady_clock::time_point> restartedAt;
    std::string restartProblem; // why the last start failed, when it did
    // What NUT said before the update.
    std::optional<std::string> modelBefore;    // device.model
    std::optional<std::string> firmwareBefore; // ups.firmware
};

// What HandOver finds before it acts: whether NUT's driver for the UPS runs here and holds
// the link's device. Judged without touching the driver, so that a dry run can say what an
// update would do.
struct NutHandoffPlan {
    enum class Action {
        NoDriverHere, // no driver for the UPS is configured on this host
        NotRunning,   // configured, not running: nothing to hand over
        StartAfter,   // not running while NUT says it is not connected: started after the update
        LeaveRunning, // runs and does not hold the device
        Stop,         // runs and holds the device: stopped for the update
    };
    Action action = Action::NoDriverHere;
    std::string driver; // the driver ups.conf names
    int pid = 0;        // its process, when it runs
    std::string note;   // why no driver was found, when ups.conf said something
};

class CNutDriverHandoff {
public:
    using Log = std::function<void(const std::string&)>;
    CNutDriverHandoff(NutDriverHost host, Log log) : m_host(std::move(host)), m_log(std::move(log)) {}

    // Stops NUT's driver for `ups` when it runs here and holds `device` (a serial device;
    // empty for USB, where a running driver has taken the device). False when it holds the
    // device and could not be stopped: the update must not go on. `reportedStopped`: NUT
    // said its driver is not connected; a driver configured here that does not run was then
    // left stopped (by an update cut short), and is started after this one.
    bool HandOver(const std::string& ups, const std::string& device, bool reportedStopped = false);
    // What HandOver would find, with the same arguments; nothing is stopped or started.
    NutHandoffPlan Plan(const std::string& ups, const std::string& device, bool reportedStopped = false) const;
    // The program that would stop and start the driver for `ups` ("systemctl" or "upsdrvctl"),
    // asked as HandOver asks (systemd's unit first); empty when neither is there.
    std::string ControllerFor(const std::string& ups);
    // Starts the driver again when HandOver stopped it, retrying for `window` (at least one
    // attempt); once only, whichever thread asks first. Whether it runs again.
    bool GiveBack(std::chrono::milliseconds window);
    // Stopped and not (yet) started again.
    bool Holding() const;

    NutHandoffRecord Record() const;
    void SetReadingBefore(std::optional<std::string> model, std::optional<std::string> firmware);

private:
    struct Controller {
        std::vector<std::string> stop, start;
        std::string name;
    };
    std::optional<Controller> ChooseController(const std::string& ups);
    // The process of the driver for `ups`, from its process file, when it runs.
    int DriverProcess(const std::string& driver, const std::string& ups) const;
    bool Released(int pid, const std::string& device) const;
    void LogRun(const std::string& what, const CommandRun& run) const;

    NutDriverHost m_host;
    Log m_log;
    mutable std::mutex m_mutex;
    NutHandoffRecord m_record;
    std::string m_ups;
    std::optional<Controller> m_controller;
    bool m_holding = false;
};
