// SPDX-License-Identifier: MIT
#include "NutDriverHandoff.h"

#include "ControlText.h"
#include "FileReader.h"
#include "NutHostFiles.h"
#include "PortHolders.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <signal.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A driver's process file holds its number and a line end; anything longer is not one.
constexpr std::size_t kPidFileLimit = 64;
// How long a stopped driver may take to let the device go.
constexpr std::chrono::milliseconds kReleaseBound{5000};
constexpr std::chrono::milliseconds kReleasePoll{50};

// Tenths are cut, not rounded: 1290 ms is 12 tenths and reads "1.2 s".
std::string SecondsText(Clock::duration d)
{
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// The kernel keeps 15 bytes of a command name.
bool IsCommand(const std::string& comm, const std::string& program) { return comm == program.substr(0, 15); }

// For the log alone: each word is escaped, but one with blanks in it is not quoted. The command
// itself runs from the separate words.
std::string Joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& a : argv)
        text += (text.empty() ? "" : " ") + EscapeControlText(a);
    return text;
}

} // namespace

NutDriverHost NutDriverHost::FromEnvironment()
{
    NutDriverHost host;
    host.confFolder = NutConfigFolder(std::getenv("NUT_CONFPATH"));
    host.stateFolder = NutStateFolder(std::getenv("NUT_STATEPATH"));
    // Test hook: the tests stand in for systemd with a folder of their own.
    const char* systemd = std::getenv("KORVAN_SYSTEMD_RUN_DIR");
    // An empty variable counts as unset, here and for NUT's two folders.
    host.systemdRunFolder = systemd && *systemd ? systemd : "/run/systemd/system";
    const char* path = std::getenv("PATH");
    host.searchPath = path ? path : "";
    return host;
}

void CNutDriverHandoff::SetReadingBefore(std::optional<std::string> model, std::optional<std::string> firmware)
{
    std::lock_guard lock(m_mutex);
    m_record.modelBefore = std::move(model);
    m_record.firmwareBefore = std::move(firmware);
}

NutHandoffRecord CNutDriverHandoff::Record() const
{
    // The record is copied under the lock, so a caller on another thread gets fields that belong
    // together even while HandOver or GiveBack is changing them.
    std::lock_guard lock(m_mutex);
    return m_record;
}

bool CNutDriverHandoff::Holding() const
{
    std::lock_guard lock(m_mutex);
    return m_holding;
}

int CNutDriverHandoff::DriverProcess(const std::string& driver, const std::string& ups) const
{
    // The name joins driver and UPS: driver "usbhid-ups" for UPS "office" gives
    // "usbhid-ups-office.pid". A file that cannot be read counts as no running driver.
    const FileContent content = SystemFileReader().Read(m_host.stateFolder / (driver + "-" + ups + ".pid"),
                                                        kPidFileLimit, FileLinks::Refuse);
    if (!content.Ok())
        return 0;
    const std::string text(content.bytes.begin(), content.bytes.end());
    int pid = 0;
    // from_chars stops at the first character that is no digit, so "1234" with a line end gives
    // 1234; it skips no leading blanks.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Numbers below 1 would make kill() address process groups instead of one process, and 1 is
    // init; neither can be a driver.
    if (error != std::errc() || pid <= 1)
        return 0;
    // A process file outlives a driver that was killed: the number may be another's now.
    return IsCommand(ProcessName(pid, m_host.procRoot), driver) ? pid : 0;
}

bool CNutDriverHandoff::Released(int pid, const std::string& device) const
{
    // With a device named, the process may live on as long as it is not among the holders. Without
    // one, only the end of the process counts as release.
    if (!device.empty()) {
        for (const PortHolder& h : FindPortHolders(device, m_host.procRoot))
            if (h.pid == pid)
                return false;
        return true;
    }
    // Signal 0 sends nothing and only asks whether the process exists. A refusal with EPERM means
    // that it does, so only ESRCH counts as gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void CNutDriverHandoff::LogRun(const std::string& what, const CommandRun& run) const
{
    m_log("NUT: " + what + ": " + run.Ending() + " after " + SecondsText(run.took));
    for (const std::string& line : run.lines)
        m_log("NUT:   " + line);
}

std::optional<CNutDriverHandoff::Controller> CNutDriverHandoff::ChooseController(const std::string& ups)
{
    const std::string unit = "nut-driver@" + ups + ".service";
    std::error_code error;
    // The overload with an error code returns false for a folder that is missing or cannot be
    // examined, which leads on to upsdrvctl instead of an exception.
    if (std::filesystem::is_directory(m_host.systemdRunFolder, error)) {
        const std::filesystem::path systemctl = FindCommand("systemctl", m_host.searchPath.c_str(),
                                                            {"/usr/bin", "/bin"});
        if (!systemctl.empty()) {
            // The unit takes part only where the package installed it: a driver started by
            // hand under systemd is upsdrvctl's.
            const CommandRun shown = RunCommand({systemctl.string(), "show", "--property=LoadState", "--value", unit},
                                                m_host.stepBound);
            // The first line must be exactly "loaded". A failed run, no output or another state
            // such as "not-found" falls through to upsdrvctl.
            if (shown.Succeeded() && !shown.lines.empty() && shown.lines.front() == "loaded")
                return Controller{{systemctl.string(), "stop", unit}, {systemctl.string(), "start", unit}, "systemctl"};
            m_log("NUT: systemd has no unit " + EscapeControlText(unit) + ": the driver is upsdrvctl's");
        }
    }
    const std::filesystem::path upsdrvctl = FindCommand("upsdrvctl", m_host.searchPath.c_str(),
                                                        {"/sbin", "/usr/sbin", "/lib/nut"});
    if (upsdrvctl.empty()) {
        m_log("NUT: neither systemd's unit nor upsdrvctl is there to stop the driver");
        return std::nullopt;
    }
    // upsdrvctl takes the UPS's name where systemctl takes the unit; either way the command names
    // this one driver, and those of other UPSes keep running.
    return Controller{{upsdrvctl.string(), "stop", ups}, {upsdrvctl.string(), "start", ups}, "upsdrvctl"};
}

NutHandoffPlan CNutDriverHandoff::Plan(const std::string& ups, const std::string& device, bool reportedStopped) const
{
    NutHandoffPlan plan;
    const std::optional<std::string> driver = ConfiguredNutDriver(ups, m_host.confFolder, plan.note);
    // The action keeps its default, NoDriverHere, and the note may already say why.
    if (!driver)
        return plan;
    plan.driver = *driver;
    plan.pid = DriverProcess(*driver, ups);
    // A pid of 0 also covers a stale process file. Released is asked here only for a named device;
    // with an empty one a running driver goes straight to Stop.
    if (plan.pid == 0)
        plan.action = reportedStopped ? NutHandoffPlan::Action::StartAfter : NutHandoffPlan::Action::NotRunning;
    else if (!device.empty() && Released(plan.pid, device))
        plan.action = NutHandoffPlan::Action::LeaveRunning;
    else
        plan.action = NutHandoffPlan::Action::Stop;
    return plan;
}

std::string CNutDriverHandoff::ControllerFor(const std::string& ups)
{
    const std::optional<Controller> controller = ChooseController(ups);
    return controller ? controller->name : std::string();
}

bool CNutDriverHandoff::HandOver(const std::string& ups, const std::string& device, bool reportedStopped)
{
    // Plan changes nothing, so the cases below that return at once leave the driver and the record
    // as they were.
    const NutHandoffPlan plan = Plan(ups, device, reportedStopped);
    const std::string name = EscapeControlText(ups);
    const std::string driver = EscapeControlText(plan.driver);
    const int pid = plan.pid;
    switch (plan.action) {
    case NutHandoffPlan::Action::NoDriverHere:
        m_log("NUT: no driver for " + name + " is configured on this host" +
              (plan.note.empty() ? "" : " (" + plan.note + ")") + ": its driver is not handed over");
        return true;
    case NutHandoffPlan::Action::StartAfter: {
        m_log("NUT: the driver " + driver + " for " + name +
              " does not run (an update cut short may have left it stopped): it is started after the update");
        // Chosen before the lock is taken, since ChooseController may run systemctl and Holding or
        // Record would have to wait for it.
        std::optional<Controller> controller = ChooseController(ups);
        std::lock_guard lock(m_mutex);
        m_ups = ups;
        m_controller = controller;
        m_record.driver = plan.driver;
        m_record.controller = controller ? controller->name : "";
        // Without a controller nothing can be started later, so nothing is held, yet the update
        // may go on because no driver is in its way. stoppedByKorvan and stoppedAt stay unset: the
        // driver was found stopped.
        m_holding = controller.has_value();
        return true;
    }
    case NutHandoffPlan::Action::NotRunning:
        m_log("NUT: the driver " + driver + " for " + name + " does not run on this host");
        return true;
    case NutHandoffPlan::Action::LeaveRunning:
        m_log("NUT: the driver " + driver + " for " + name + " (process " + std::to_string(pid) + ") does not hold " +
              EscapeControlText(device) + ": left running");
        return true;
    case NutHandoffPlan::Action::Stop: break;
    }
    m_log("NUT: the driver " + driver + " for " + name + " (process " + std::to_string(pid) + ") holds " +
          (device.empty() ? std::string("the UPS's USB device") : EscapeControlText(device)) +
          ": stopping it for the update");
    // Chosen before anything is recorded: when there is no controller, the driver has not been
    // touched and GiveBack gets nothing new to start.
    std::optional<Controller> controller = ChooseController(ups);
    if (!controller)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_ups = ups;
        m_controller = controller;
        m_record.driver = plan.driver;
        m_record.controller = controller->name;
        // From here on, whatever the stop did, the driver is started again at the end.
        m_holding = true;
        m_record.stoppedByKorvan = true;
        // A first value, so that GiveBack can tell how long the driver was stopped even if the
        // release is never seen; it is replaced once the device is free.
        m_record.stoppedAt = Clock::now();
    }
    // How the command ended is logged but decides nothing. Only Released does: a failed stop
    // passes if the device is free, and a successful one does not if it is still held.
    const CommandRun run = RunCommand(controller->stop, m_host.stepBound);
    LogRun(Joined(controller->stop), run);
    // The bound starts after the stop command has ended, so its own running time does not use up
    // the 5 seconds.
    const Clock::time_point until = Clock::now() + kReleaseBound;
    while (!Released(pid, device) && Clock::now() < until)
        std::this_thread::sleep_for(kReleasePoll);
    // Asked once more because the loop may have ended by the clock just as the driver let go. On
    // the false return m_holding stays true, so GiveBack still starts the driver.
    if (!Released(pid, device)) {
        m_log("NUT: the driver still holds the device after " + controller->name +
              " stopped it: the update stops here");
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_record.stoppedAt = Clock::now();
    return true;
}

bool CNutDriverHandoff::GiveBack(std::chrono::milliseconds window)
{
    Controller controller;
    std::string ups;
    std::optional<Clock::time_point> stoppedAt;
    {
        // What the start needs is copied under the lock and used after it is released, so Holding
        // and Record answer during the retries.
        std::lock_guard lock(m_mutex);
        // With nothing held the answer is the recorded outcome: true after an earlier successful
        // start, false when none was needed, has succeeded yet or could be made.
        if (!m_holding || !m_controller)
            return m_record.restarted;
        // Once: the first to ask starts it, a second asker finds it done.
        m_holding = false;
        controller = *m_controller;
        ups = m_ups;
        stoppedAt = m_record.stoppedAt;
    }
    const std::string name = EscapeControlText(ups);
    // The window is rounded up for the log: 1500 ms reads "2 s".
    m_log("NUT: starting the driver for " + name + " again (for at most " +
          std::to_string(std::chrono::ceil<std::chrono::seconds>(window).count()) + " s)");
    const Clock::time_point deadline = Clock::now() + window;
    CommandRun run;
    for (int attempt = 1;; ++attempt) {
        run = RunCommand(controller.start, m_host.stepBound);
        LogRun(Joined(controller.start) + " (attempt " + std::to_string(attempt) + ")", run);
        // Tested after the run, so even a window of zero gets one attempt. Another follows only if
        // the pause ends before the deadline: with 10 s, a pause of 2 s and starts that fail at
        // once, attempts come at 0, 2, 4, 6 and 8 s. A start already under way is not cut short by
        // the window.
        if (run.Succeeded() || Clock::now() + m_host.retryPause >= deadline)
            break;
        std::this_thread::sleep_for(m_host.retryPause);
    }
    const Clock::time_point now = Clock::now();
    // Empty for a driver that was found stopped, since the time it stopped is not known.
    const std::string howLong = stoppedAt ? "; it was stopped for " + SecondsText(now - *stoppedAt) : "";
    // The lock is held while the lines below are logged, and the mutex is not recursive: the log
    // function must not call Holding, Record or another method that locks.
    std::lock_guard lock(m_mutex);
    if (run.Succeeded()) {
        m_record.restarted = true;
        m_record.restartedAt = now;
        m_record.restartProblem.clear();
        m_log("NUT: the driver for " + name + " runs again" + howLong);
        return true;
    }
    // m_holding is already false, so a later GiveBack makes no new attempt and returns false; from
    // here on the driver is started by hand.
    m_record.restartProblem = controller.name + " start: " + run.Ending();
    m_log("NUT: the driver for " + name + " did not start (" + run.Ending() + ")" + howLong +
          ": NUT cannot see the UPS, and upsmon reports it stale");
    m_log("NUT: next: if the UPS is waiting in update mode, run the update again with --recover; once the UPS "
          "answers, start the driver with: " +
          Joined(controller.start));
    return false;
}
