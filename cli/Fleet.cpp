// SPDX-License-Identifier: MIT
#include "Fleet.h"

#include "FileReader.h"
#include "FleetCheck.h"
#include "FleetChild.h"
#include "FleetReport.h"
#include "FleetUnits.h"
#include "FrameLineFolder.h"
#include "HidRaw.h"
#include "IniFile.h"
#include "JsonLine.h"
#include "LogFile.h"
#include "OwnFolder.h"
#include "SignalWatch.h"
#include "UpdateEvent.h"
#include "UpdateOutcome.h"
#include "UpsChoice.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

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

struct UnitState {
    UnitOutcome outcome;
    CFleetChild child;
    SteadyClock::time_point started;
    bool result = false;
    std::string said; // the status and exit code of its "result"
    int saidExitCode = -1;
    int percent = 0;
    int frame = 0;
    int frames = 0;
    std::string state = "starting";
    std::string lastBox;  // the last message box, with the line before it
    std::string lastLine; // the last line worth showing
    bool signalled = false;
};

std::string Reason(const UnitState& unit) { return unit.lastBox.empty() ? unit.lastLine : unit.lastBox; }

class Fleet {
public:
    Fleet(const CliOptions& options, std::optional<CLogFile> log)
        : m_options(options), m_log(std::move(log)),
          m_terminal(!options.json && !options.verbose && ::isatty(STDOUT_FILENO) == 1)
    {
    }
    ~Fleet()
    {
        for (int fd : m_signalPipe)
            if (fd >= 0)
                ::close(fd);
    }
    int Run();

private:
    void Say(const std::string& line);
    void Print(const std::string& text);
    void TakeLine(UnitState& unit, const std::string& line);
    void TakeEvent(UnitState& unit, const Json& event);
    void UnitSays(UnitState& unit, const std::string& text);
    void Ended(UnitState& unit);
    void Draw(bool force);
    void Loop();
    bool StopAsked();
    bool WriteReports(const FleetSummary& summary, const std::filesystem::path& home);

    const CliOptions& m_options;
    std::optional<CLogFile> m_log;
    std::optional<COwnFolder> m_reportFolder;
    bool m_terminal;
    std::vector<std::unique_ptr<UnitState>> m_units;
    std::string m_sha256;
    int m_signalPipe[2] = {-1, -1};
    bool m_cancelled = false;
    int m_drawn = 0;
    bool m_dirty = false;
    SteadyClock::time_point m_lastDraw{};
};

// A line of the fleet's own, on standard output and in the --log file.
void Fleet::Say(const std::string& line)
{
    if (m_log)
        m_log->WriteLine(line);
    if (m_options.json) {
        std::string text = CJsonLine().Add("event", "log").Add("text", line).Add("t", Now()).Text();
        Print(text + "\n");
        return;
    }
    // On a terminal the view is taken away, the line printed, and the view drawn again below it.
    if (m_terminal && m_drawn > 0)
        Print("\033[" + std::to_string(m_drawn) + "A\r\033[J");
    m_drawn = 0;
    Print(line + "\n");
    if (!m_units.empty())
        Draw(true);
}

void Fleet::Print(const std::string& text)
{
    // A reader that went away must not stop the units: what fails to print is dropped.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

void Fleet::UnitSays(UnitState& unit, const std::string& text)
{
    const std::string line = unit.outcome.unit.name + ": " + text;
    if (m_log)
        m_log->WriteLine(line);
    if (!m_terminal && !m_options.json)
        Print(line + "\n");
}

void Fleet::TakeLine(UnitState& unit, const std::string& line)
{
    Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object() || !event.contains("event") || !event["event"].is_string()) {
        // Not an event: a word on standard error, from a child that may be failing.
        unit.lastLine = line;
        UnitSays(unit, line);
        if (m_options.json)
            Print(CJsonLine()
                      .Add("event", "log")
                      .Add("text", line)
                      .Add("t", Now())
                      .Add("unit", unit.outcome.unit.name)
                      .Text() +
                  "\n");
        return;
    }
    TakeEvent(unit, event);
    if (m_options.json) {
        event["unit"] = unit.outcome.unit.name;
        Print(event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    }
}

void Fleet::TakeEvent(UnitState& unit, const Json& event)
{
    const std::string kind = event["event"];
    auto text = [&](const char* name) {
        const auto it = event.find(name);
        return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* name) {
        const auto it = event.find(name);
        return it != event.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    m_dirty = true;
    if (kind == "log") {
        // A line of a frame that went through routinely: the progress events show it.
        if (event.contains("frame"))
            return;
        const std::string said = text("text");
        UnitSays(unit, said);
        if (!said.empty())
            unit.lastLine = said;
    } else if (kind == "stage") {
        if (text("stage") == EventKindName(UpdateEvent::Kind::LinkOpened) && unit.frames == 0)
            unit.state = "handshake";
    } else if (kind == "box") {
        const std::string shown = "[" + text("caption") + "] " + text("text");
        UnitSays(unit, shown);
        // The box says what went wrong; the line before it often says why.
        unit.lastBox = shown + (unit.lastLine.empty() ? "" : " (after: " + unit.lastLine + ")");
    } else if (kind == "progress") {
        unit.percent = static_cast<int>(number("percent"));
        unit.frame = static_cast<int>(number("frame"));
        unit.frames = static_cast<int>(number("frames"));
        unit.state = "transfer";
        UnitSays(unit, std::to_string(unit.percent) + " %  frame " + std::to_string(unit.frame) + " of " +
                           std::to_string(unit.frames));
    } else if (kind == "result") {
        UnitOutcome& o = unit.outcome;
        unit.result = true;
        unit.said = text("status");
        unit.saidExitCode = static_cast<int>(number("exit_code"));
        o.status = StatusOfResult(unit.said, unit.saidExitCode).value_or(UpdateStatus::Failed);
        o.framesSent = static_cast<int>(number("frames_sent"));
        o.resends = static_cast<int>(number("resends"));
        o.durationSeconds = number("duration_s");
        if (const std::string sha = text("firmware_sha256"); !sha.empty())
            o.firmwareSha256 = sha;
        if (const std::string key = text("key_fingerprint"); !key.empty())
            o.keyFingerprint = key;
        unit.state = StatusName(o.status);
    }
}

// The child has closed its output: it has ended, or is about to.
void Fleet::Ended(UnitState& unit)
{
    const int status = unit.child.Wait();
    UnitOutcome& o = unit.outcome;
    o.ended = Now();
    const bool exited = WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : -1;
    const std::string how = exited ? "exit status " + std::to_string(code)
                                   : std::string("signal ") + SignalName(WTERMSIG(status));
    if (!unit.result) {
        o.durationSeconds = std::chrono::duration<double>(SteadyClock::now() - unit.started).count();
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM && unit.signalled) {
            // Only before its own signal handling was in place, so before anything was opened.
            o.status = UpdateStatus::Cancelled;
            o.reason = "cancelled before the update started";
        } else if (exited && code == 2) {
            // It refused its arguments (a log file that is a link, say) before anything else.
            o.status = UpdateStatus::Refused;
            o.reason = "korvan-cli refused to start" + (Reason(unit).empty() ? "" : ": " + Reason(unit));
        } else {
            // It may have left the UPS in update mode: the worst case is assumed.
            o.status = UpdateStatus::Failed;
            o.reason = "korvan-cli ended without a result (" + how + ")" +
                       (Reason(unit).empty() ? "" : "; last: " + Reason(unit));
        }
    } else if (code != unit.saidExitCode || !StatusOfResult(unit.said, unit.saidExitCode)) {
        o.reason = "korvan-cli said " + unit.said + " but ended with " + how;
        o.status = UpdateStatus::Failed;
    } else if (o.status == UpdateStatus::Success && o.firmwareSha256 != std::optional<std::string>(m_sha256)) {
        o.status = UpdateStatus::Failed;
        o.reason = "the unit was sent another firmware than the one checked";
    } else if (o.status != UpdateStatus::Success) {
        o.reason = Reason(unit).empty() ? StatusName(o.status) : Reason(unit);
    }
    unit.state = StatusName(o.status);
    UnitSays(unit, std::string(StatusName(o.status)) + " (exit " + std::to_string(ExitCodeOf(o.status)) + ")" +
                       (o.reason.empty() ? "" : ": " + o.reason));
    m_dirty = true;
}

void Fleet::Draw(bool force)
{
    if (!m_terminal || (!m_dirty && !force))
        return;
    const auto now = SteadyClock::now();
    if (!force && now - m_lastDraw < std::chrono::milliseconds(200))
        return;
    m_lastDraw = now;
    m_dirty = false;
    std::string text;
    if (m_drawn > 0)
        text += "\033[" + std::to_string(m_drawn) + "A";
    std::size_t width = 0;
    for (const auto& unit : m_units)
        width = std::max(width, unit->outcome.unit.device.size());
    for (const auto& unit : m_units) {
        char line[512];
        std::snprintf(line, sizeof line, "\r\033[K%-*s %3d %%  frame %d of %d  %s\n", static_cast<int>(width),
                      unit->outcome.unit.device.c_str(), unit->percent, unit->frame, unit->frames, unit->state.c_str());
        text += line;
    }
    m_drawn = static_cast<int>(m_units.size());
    Print(text);
}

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

void Fleet::Loop()
{
    for (;;) {
        std::vector<pollfd> fds{{m_signalPipe[0], POLLIN, 0}};
        std::vector<UnitState*> owners{nullptr};
        for (const auto& unit : m_units) {
            if (unit->child.Output() >= 0) {
                fds.push_back({unit->child.Output(), POLLIN, 0});
                owners.push_back(unit.get());
            }
        }
        if (fds.size() == 1)
            return;
        if (::poll(fds.data(), fds.size(), m_dirty && m_terminal ? 200 : -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            char signo = 0;
            if (::read(m_signalPipe[0], &signo, 1) == 1 && signo != SIGHUP) {
                // Each unit gets one stop signal per operator's: the first cancels its
                // update, a second stops it waiting for its UPS.
                if (!m_cancelled)
                    Say("Cancelling every unit (" + std::string(SignalName(signo)) + ")");
                m_cancelled = true;
                for (const auto& unit : m_units) {
                    unit->signalled = true;
                    unit->child.Signal(SIGTERM);
                }
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::vector<std::string> lines;
            const bool open = owners[i]->child.Read(lines);
            for (const std::string& line : lines)
                TakeLine(*owners[i], line);
            if (!open)
                Ended(*owners[i]);
        }
        Draw(false);
    }
}

bool Fleet::WriteReports(const FleetSummary& summary, const std::filesystem::path& home)
{
    bool ok = true;
    auto failed = [&](const std::string& problem) {
        if (problem.empty())
            return;
        Say(problem);
        ok = false;
    };
    std::string problem;
    std::vector<UnitOutcome> outcomes;
    for (const auto& unit : m_units) {
        const UnitOutcome& o = unit->outcome;
        outcomes.push_back(o);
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
    FleetSummary summary;
    summary.firmware = *m_options.file;
    summary.started = Now();
    PrivateFolder scratch;
    if (scratch.Path().empty() || ::pipe2(m_signalPipe, O_CLOEXEC) != 0) {
        Say(std::string("Can not make a private folder: ") + std::strerror(errno));
        return kRefused;
    }
    // From here on a signal is noted, not fatal: no unit may be left without its parent.
    CSignalWatch watch(WatchedSignals(), [this](int signo) {
        const char byte = static_cast<char>(signo);
        while (::write(m_signalPipe[1], &byte, 1) < 0 && errno == EINTR) {}
    });
    const std::vector<FleetUnit> units = FleetUnitsFor(m_options.ports, m_options.hidraws, TakeDeviceInventory());
    const std::string serialInterface = m_options.interface.rfind("COM", 0) == 0 ? m_options.interface : "COM1";
    // Two units on one device would fight over it, and one would fail half-way for nothing.
    std::set<std::string> nodes;
    for (const FleetUnit& unit : units) {
        if (!nodes.insert(DeviceNodeOf(unit.device)).second) {
            Say("korvan-cli: " + unit.device + " is named twice (a link counts as the device it names)");
            return kExitBadArguments;
        }
    }

    const std::optional<FleetInputs> inputs = CheckFleetInputs(m_options, scratch.Path(),
                                                               m_options.ports.empty() ? "USB" : serialInterface,
                                                               [this](const std::string& line) { Say(line); });
    if (!inputs)
        return kRefused;
    CHidRawBus hidraw;
    if (!HidUnitsAreTheUps(units, ConfiguredUpsIdIn(CIniFile::Parse(inputs->configuration)), hidraw,
                           [this](const std::string& line) { Say(line); }))
        return kRefused;
    m_sha256 = inputs->firmwareSha256;
    summary.firmwareSha256 = m_sha256;
    // The units' logs name the private copy: this line ties it to the operator's file.
    Say("Firmware " + *m_options.file + " checked (SHA-256 " + m_sha256 +
        "); each unit is sent this copy: " + inputs->firmware.string());

    // Each unit works in a folder of its own in the private folder, with its own copy of the
    // configuration: no one else can swap a file there. --report DIR and each unit's folder
    // in it are checked now and get only finished files, at the end.
    std::string problem;
    if (m_options.report && !(m_reportFolder = COwnFolder::Open(*m_options.report, problem))) {
        Say(problem);
        return kRefused;
    }
    const std::optional<COwnFolder> home = COwnFolder::Open(scratch.Path() / "units", problem);
    if (!home) {
        Say(problem);
        return kRefused;
    }
    for (const FleetUnit& unit : units) {
        const std::optional<COwnFolder> folder = home->Sub(unit.name, problem);
        if (!folder || !folder->Write("IAPConfigFile.ini", inputs->configuration, 0644, false, problem) ||
            (m_reportFolder && !m_reportFolder->Sub(unit.name, problem))) {
            Say(problem);
            return kRefused;
        }
        auto state = std::make_unique<UnitState>();
        state->outcome.unit = unit;
        m_units.push_back(std::move(state));
    }

    if (StopAsked()) {
        Say("Cancelled before any unit started");
        return kCancelled;
    }
    for (const auto& unit : m_units) {
        const FleetUnit& u = unit->outcome.unit;
        const std::filesystem::path folder = home->Path() / u.name;
        std::vector<std::string> args{"--json",
                                      "--workdir",
                                      folder.string(),
                                      "--config",
                                      (folder / "IAPConfigFile.ini").string(),
                                      "--file",
                                      inputs->firmware.string(),
                                      "--log",
                                      (home->Path() / (u.name + ".log")).string(),
                                      "--fleet-parent",
                                      std::to_string(::getpid())};
        if (u.hid)
            args.insert(args.end(), {"--interface", "USB", "--hidraw", u.device});
        else
            args.insert(args.end(), {"--interface", serialInterface, "--port", u.device});
        if (m_options.nut)
            args.insert(args.end(), {"--nut", *m_options.nut});
        args.insert(args.end(), {"--nut-timeout", std::to_string(m_options.nutTimeoutSeconds), "--min-charge",
                                 std::to_string(m_options.minCharge)});
        if (m_options.force)
            args.push_back("--force");
        unit->outcome.started = Now();
        unit->started = SteadyClock::now();
        std::string error;
        if (!unit->child.Start(args, error)) {
            unit->outcome.ended = unit->outcome.started;
            unit->outcome.status = UpdateStatus::NoLink;
            unit->outcome.reason = "korvan-cli could not be started: " + error;
            unit->state = StatusName(unit->outcome.status);
        }
    }
    Draw(true);
    Loop();
    Draw(true);

    bool allSucceeded = true;
    std::vector<UnitOutcome> outcomes;
    for (const auto& unit : m_units) {
        allSucceeded = allSucceeded && unit->outcome.status == UpdateStatus::Success;
        outcomes.push_back(unit->outcome);
    }
    summary.ended = Now();
    summary.exitCode = allSucceeded ? 0 : kExitSomeUnitFailed;
    const bool reported = !m_reportFolder || WriteReports(summary, home->Path());
    if (!m_options.json) {
        std::string table = "\n";
        for (const std::string& line : OutcomeTable(outcomes))
            table += line + "\n";
        Print(table);
    }
    if (m_log)
        for (const std::string& line : OutcomeTable(outcomes))
            m_log->WriteLine(line);
    return allSucceeded && reported ? 0 : kExitSomeUnitFailed;
}

} // namespace

int RunFleet(const CliOptions& options)
{
    std::string logError;
    std::optional<CLogFile> log = options.logFile ? CLogFile::Open(*options.logFile, logError) : std::nullopt;
    if (options.logFile && !log) {
        std::fprintf(stderr, "korvan-cli: %s\n", logError.c_str());
        return kExitBadArguments;
    }
    return Fleet(options, std::move(log)).Run();
}
