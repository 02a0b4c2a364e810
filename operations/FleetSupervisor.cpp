// SPDX-License-Identifier: MIT
#include "FleetSupervisor.h"

#include "FileReader.h"
#include "FleetCheck.h"
#include "HidRaw.h"
#include "IniFile.h"
#include "LogFile.h"
#include "OwnFolder.h"
#include "SignalWatch.h"
#include "UpdateOutcome.h"
#include "UpsChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace {

const int kRefused = ExitCodeOf(UpdateStatus::Refused);
const int kCancelled = ExitCodeOf(UpdateStatus::Cancelled);

std::string Now() { return FormatLogTimestamp(std::chrono::system_clock::now()); }

// The private folder of one fleet run (mode 0700), removed at the end.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvan-fleet-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The arguments of one unit's korvan-cli: JSON Lines for the watch, its own folder,
// configuration copy and log, the checked copy of the firmware.
std::vector<std::string> UnitArguments(const FleetRequest& r, const FleetUnit& unit, const std::filesystem::path& home,
                                       const std::filesystem::path& firmware)
{
    const std::filesystem::path folder = home / unit.name;
    std::vector<std::string> args{"--json",
                                  "--workdir",
                                  folder.string(),
                                  "--config",
                                  (folder / "IAPConfigFile.ini").string(),
                                  "--file",
                                  firmware.string(),
                                  "--log",
                                  (home / (unit.name + ".log")).string(),
                                  "--fleet-parent",
                                  std::to_string(::getpid())};
    if (unit.hid)
        args.insert(args.end(), {"--interface", "USB", "--hidraw", unit.device});
    else
        args.insert(args.end(), {"--interface", r.interface, "--port", unit.device});
    if (unit.nut)
        args.insert(args.end(), {"--nut", *unit.nut});
    if (r.expectVersion)
        args.insert(args.end(), {"--expect-version", *r.expectVersion});
    args.insert(args.end(), {"--nut-timeout", std::to_string(r.nutTimeoutSeconds), "--min-charge",
                             std::to_string(r.minCharge), "--proof-timeout", std::to_string(r.proofTimeoutSeconds)});
    for (const auto& [given, option] : {std::pair{r.force, "--force"}, std::pair{r.acceptAlarm, "--accept-alarm"},
                                        std::pair{r.acceptPowerLoss, "--accept-power-loss"},
                                        std::pair{r.recover, "--recover"}, std::pair{r.noHandoff, "--no-handoff"}})
        if (given)
            args.push_back(option);
    // The manifest, if any, lies beside the firmware copy that the units are given.
    if (r.requireManifest)
        args.push_back("--require-manifest");
    if (r.allowDowngrade)
        args.push_back("--allow-downgrade");
    return args;
}

class Fleet {
public:
    Fleet(const FleetRequest& request, IFleetView& view) : m_request(request), m_view(view) {}
    ~Fleet()
    {
        for (int fd : m_signalPipe)
            if (fd >= 0)
                ::close(fd);
    }
    int Run();

private:
    void Loop();
    bool StopAsked();
    void StopEveryUnit(int signo);
    bool WriteReports(const FleetSummary& summary, const std::vector<UnitOutcome>& outcomes,
                      const std::filesystem::path& home);

    const FleetRequest& m_request;
    IFleetView& m_view;
    std::optional<COwnFolder> m_reportFolder;
    std::vector<std::unique_ptr<CFleetUnitWatch>> m_units;
    std::string m_sha256;
    int m_signalPipe[2] = {-1, -1};
    bool m_cancelled = false;
};

// A stop signal (not a hang-up) that came before the units started.
bool Fleet::StopAsked()
{
    pollfd fd{m_signalPipe[0], POLLIN, 0};
    char signo = 0;
    while (::poll(&fd, 1, 0) == 1 && ::read(m_signalPipe[0], &signo, 1) == 1)
        if (signo != SIGHUP)
            return true;
    return false;
}

void Fleet::StopEveryUnit(int signo)
{
    // Each unit gets one stop signal per operator's: the first cancels its update, a second
    // stops it waiting for its UPS.
    if (!m_cancelled)
        m_view.Say("Cancelling every unit (" + std::string(SignalName(signo)) + ")", LogLevel::Warning);
    m_cancelled = true;
    for (const auto& unit : m_units)
        unit->Stop();
}

void Fleet::Loop()
{
    for (;;) {
        std::vector<pollfd> fds{{m_signalPipe[0], POLLIN, 0}};
        std::vector<CFleetUnitWatch*> owners{nullptr};
        for (const auto& unit : m_units) {
            if (unit->Child().Output() >= 0) {
                fds.push_back({unit->Child().Output(), POLLIN, 0});
                owners.push_back(unit.get());
            }
        }
        if (fds.size() == 1)
            return;
        const auto within = m_view.DrawWithin();
        if (::poll(fds.data(), fds.size(), within ? static_cast<int>(within->count()) : -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            char signo = 0;
            if (::read(m_signalPipe[0], &signo, 1) == 1 && signo != SIGHUP)
                StopEveryUnit(signo);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            CFleetUnitWatch& unit = *owners[i];
            std::vector<std::string> lines;
            const bool open = unit.Child().Read(lines);
            for (const std::string& text : lines) {
                const CFleetUnitWatch::Line line = unit.Take(text);
                m_view.UnitPrinted(unit, text, line.event ? &*line.event : nullptr, line.shown);
            }
            if (!open)
                m_view.UnitEnded(unit, unit.Ended(unit.Child().Wait(), m_sha256, Now()));
        }
        m_view.Idle();
    }
}

bool Fleet::WriteReports(const FleetSummary& summary, const std::vector<UnitOutcome>& outcomes,
                         const std::filesystem::path& home)
{
    bool ok = true;
    auto failed = [&](const std::string& problem) {
        if (problem.empty())
            return;
        m_view.Say(problem, LogLevel::Error);
        ok = false;
    };
    std::string problem;
    for (const UnitOutcome& o : outcomes) {
        if (!m_reportFolder->Write(o.unit.name + ".json", UnitReportJson(o), 0644, true, problem))
            failed(problem);
        // The unit's log and working files, finished, from the private folder it worked in.
        if (!m_reportFolder->CopyIn(home / (o.unit.name + ".log"), o.unit.name + ".log", kFirmwareFileLimit, 0644,
                                    true, problem))
            failed(problem);
        const std::optional<COwnFolder> folder = m_reportFolder->Sub(o.unit.name, problem);
        if (!folder) {
            failed(problem);
            continue;
        }
        for (const char* name : {"IAPConfigFile.ini", "tmp.txt", "tmp.bin"})
            if (!folder->CopyIn(home / o.unit.name / name, name, kFirmwareFileLimit, 0644, false, problem))
                failed(problem);
    }
    if (!m_reportFolder->Write("summary.json", SummaryJson(summary, outcomes), 0644, true, problem))
        failed(problem);
    return ok;
}

int Fleet::Run()
{
    CSignalWatch::IgnoreBrokenPipe();
    const FleetRequest& r = m_request;
    // What stops the fleet before a unit starts; the lines of the inputs' check carry their own level.
    auto say = [this](const std::string& line) { m_view.Say(line, LogLevel::Error); };
    auto sayAtLevel = [this](const std::string& line, LogLevel level) { m_view.Say(line, level); };
    FleetSummary summary;
    summary.firmware = r.firmware;
    summary.started = Now();
    PrivateFolder scratch;
    if (scratch.Path().empty() || ::pipe2(m_signalPipe, O_CLOEXEC) != 0) {
        say(std::string("Can not make a private folder: ") + std::strerror(errno));
        return kRefused;
    }
    // From here on a signal is noted, not fatal: no unit may be left without its parent.
    CSignalWatch watch(WatchedSignals(), [this](int signo) {
        const char byte = static_cast<char>(signo);
        while (::write(m_signalPipe[1], &byte, 1) < 0 && errno == EINTR) {}
    });
    std::vector<FleetUnit> units = FleetUnitsFor(r.ports, r.hidraws, TakeDeviceInventory());
    // Each unit's proof is its own: one name for all, or paired by position.
    for (std::size_t i = 0; i < units.size() && !r.nuts.empty(); ++i)
        units[i].nut = r.nuts.size() == units.size() ? r.nuts[i] : r.nuts.front();
    // Two units on one device would fight over it, and one would fail half-way for nothing.
    std::set<std::string> nodes;
    for (const FleetUnit& unit : units) {
        if (!nodes.insert(DeviceNodeOf(unit.device)).second) {
            say("korvan-cli: " + unit.device + " is named twice (a link counts as the device it names)");
            return kExitBadArguments;
        }
    }

    const std::optional<FleetInputs> inputs = CheckFleetInputs(
        {r.firmware, r.workdir, r.config, r.ports.empty() ? "USB" : r.interface, r.manifest, r.requireManifest,
         r.allowDowngrade}, scratch.Path(), sayAtLevel);
    if (!inputs)
        return kRefused;
    CHidRawBus hidraw;
    if (!HidUnitsAreTheUps(units, ConfiguredUpsIdIn(CIniFile::Parse(inputs->configuration)), hidraw, say))
        return kRefused;
    if (r.firmwareSha256 && *r.firmwareSha256 != inputs->firmwareSha256) {
        say("The firmware " + r.firmware + " is not the one the units were sent (SHA-256 " + inputs->firmwareSha256 +
            ", not " + *r.firmwareSha256 + "): no unit was started");
        return kRefused;
    }
    m_sha256 = inputs->firmwareSha256;
    summary.firmwareSha256 = m_sha256;
    // The units' logs name the private copy: this line ties it to the operator's file.
    sayAtLevel("Firmware " + r.firmware + " checked (SHA-256 " + m_sha256 +
                   "); each unit is sent this copy: " + inputs->firmware.string(),
               LogLevel::Info);

    // Each unit works in a folder of its own in the private folder, with its own copy of the
    // configuration: no one else can swap a file there. --report DIR and each unit's folder
    // in it are checked now and get only finished files, at the end.
    std::string problem;
    if (r.reportFolder && !(m_reportFolder = COwnFolder::Open(*r.reportFolder, problem))) {
        say(problem);
        return kRefused;
    }
    const std::optional<COwnFolder> home = COwnFolder::Open(scratch.Path() / "units", problem);
    if (!home) {
        say(problem);
        return kRefused;
    }
    for (const FleetUnit& unit : units) {
        const std::optional<COwnFolder> folder = home->Sub(unit.name, problem);
        if (!folder || !folder->Write("IAPConfigFile.ini", inputs->configuration, 0644, false, problem) ||
            (m_reportFolder && !m_reportFolder->Sub(unit.name, problem))) {
            say(problem);
            return kRefused;
        }
        m_units.push_back(std::make_unique<CFleetUnitWatch>(unit));
    }

    if (StopAsked()) {
        sayAtLevel("Cancelled before any unit started", LogLevel::Warning);
        return kCancelled;
    }
    std::vector<const CFleetUnitWatch*> started;
    for (const auto& unit : m_units) {
        unit->Start(UnitArguments(r, unit->Unit(), home->Path(), inputs->firmware), Now());
        started.push_back(unit.get());
    }
    m_view.Started(started);
    Loop();
    m_view.Stopped();

    bool allSucceeded = true;
    std::vector<UnitOutcome> outcomes;
    for (const auto& unit : m_units) {
        allSucceeded = allSucceeded && unit->Outcome().status == UpdateStatus::Success;
        outcomes.push_back(unit->Outcome());
    }
    summary.ended = Now();
    summary.exitCode = allSucceeded ? 0 : kExitSomeUnitFailed;
    const bool reported = !m_reportFolder || WriteReports(summary, outcomes, home->Path());
    m_view.Finished(outcomes);
    return allSucceeded && reported ? 0 : kExitSomeUnitFailed;
}

} // namespace

int SuperviseFleet(const FleetRequest& request, IFleetView& view) { return Fleet(request, view).Run(); }
