// SPDX-License-Identifier: MIT
// korvan-cli: the dialog's procedure on in-memory controls. Its arguments press the
// buttons; its standard output is what the operator would have read.

#include "CliOptions.h"
#include "CliOutput.h"
#include "ConfigSearch.h"
#include "DeviceReport.h"
#include "Doctor.h"
#include "Fleet.h"
#include "HidPathBus.h"
#include "HidRaw.h"
#include "KorvanApp.h"
#include "MemoryFace.h"
#include "SignalWatch.h"
#include "SimulatedUps.h"
#include "UpdateOutcome.h"
#include "StandardDescriptors.h"
#include "UpsChoice.h"

#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <cstdio>
#include <unistd.h>

namespace {

// What the signals asked for, kept on the UI thread.
struct SignalState {
    bool endNow = false;
    int stopSignal = 0; // the signal that ended or cancelled the work
};

// The UPS the configuration names, when there is one; --list works without it too.
ConfiguredUpsId ConfiguredUpsIn(const std::filesystem::path& workdir)
{
    const ConfigSearch search = FindConfiguration(workdir, std::nullopt, "IAPConfigFile.ini");
    return search.found ? ReadConfiguredUps(*search.found) : ConfiguredUpsId{};
}

int ListDevices(const std::filesystem::path& workdir)
{
    const DeviceInventory inventory = TakeDeviceInventory();
    for (const std::string& line : DescribeInventory(inventory, JudgeHidraw(ConfiguredUpsIn(workdir))))
        std::printf("%s\n", line.c_str());
    return std::fflush(stdout) == 0 && inventory.error.empty() ? 0 : 1;
}

CKorvanDlg::ConfigSource ConfigSource(const CliOptions& options)
{
    return options.config ? CKorvanDlg::ConfigSource::File : CKorvanDlg::ConfigSource::Search;
}

// What the dialog's own start-up says of the configuration: its boxes and log lines, when it
// refused or warned.
std::vector<std::string> ConfigurationProblems(const CliOptions& options)
{
    CMemoryBackend backend;
    DefineMainDialogControls(backend);
    CHidUpsSim noDevices; // the doctor opens nothing at start
    std::vector<std::string> problems;
    CKorvanApp::InitInstance(
        backend, noDevices, options.workdir, ConfigSource(options), options.config, [&](CKorvanDlg& dlg) {
            bool boxes = false;
            std::vector<std::string> said;
            for (const TranscriptEvent& event : backend.Transcript()) {
                if (event.kind == TranscriptEvent::Kind::Box)
                    boxes = true;
                if (event.kind == TranscriptEvent::Kind::Box || event.kind == TranscriptEvent::Kind::Log)
                    said.push_back(event.text);
            }
            if (boxes || !dlg.CanChooseFile())
                problems = said;
        });
    return problems;
}

int RunDoctor(const CliOptions& options)
{
    DoctorRequest request;
    request.workdir = options.workdir;
    request.interface = options.interface;
    request.nut = options.nut;
    request.nutTimeout = std::chrono::seconds(options.nutTimeoutSeconds);
    request.minCharge = options.minCharge;
    request.port = options.port;
    request.config = options.config;
    const DoctorFacts facts = GatherFacts(request, ConfigurationProblems(options));
    bool failed = false;
    for (const DoctorCheck& check : JudgeFacts(facts)) {
        std::printf("%s\n", FormatCheck(check).c_str());
        failed = failed || check.level == CheckLevel::Fail;
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!OpenClosedStandardDescriptors())
        return 1;
    int exitCode = 0;
    std::optional<CliOptions> options = ParseCliOptions(argc, argv, exitCode);
    if (!options)
        return exitCode;

    if (options->fleetParent > 0) {
        // A unit of a fleet ends with its parent: a SIGTERM cancels the update as Ctrl-C would.
        // Asked for first, then checked, so that a parent gone in between is seen too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != options->fleetParent)
            return ExitCodeOf(UpdateStatus::Cancelled);
        // A parent killed outright can send that SIGTERM more than once (each of its threads
        // that the unit is handed to while it dies sends it again). Ignored rather than fatal
        // outside the watch below, a late one cannot kill a unit that has ended and reported.
        ::signal(SIGTERM, SIG_IGN);
    }
    if (options->Fleet())
        return RunFleet(*options);
    if (options->list)
        return ListDevices(options->workdir);
    if (options->doctor)
        return RunDoctor(*options);

    std::string logError;
    std::optional<CLogFile> log = options->logFile ? CLogFile::Open(*options->logFile, logError) : std::nullopt;
    if (options->logFile && !log) {
        std::fprintf(stderr, "korvan-cli: %s\n", logError.c_str());
        return kExitBadArguments;
    }
    const auto mode = options->json                                       ? CCliOutput::Mode::Json
                      : !options->verbose && ::isatty(STDOUT_FILENO) == 1 ? CCliOutput::Mode::Terminal
                                                                          : CCliOutput::Mode::Lines;
    const auto started = std::chrono::steady_clock::now();
    CCliOutput output(mode, std::move(log));
    CUpdateOutcome updateOutcome;

    CMemoryBackend backend;
    DefineMainDialogControls(backend);
    backend.SetObserver([&](const TranscriptEvent& event) {
        if (event.kind == TranscriptEvent::Kind::Update)
            updateOutcome.Take(event.update);
        output.Take(event);
    });
    if (options->file)
        backend.QueueFileAnswer(*options->file);

    std::string ignored;
    std::optional<SimulatedUpsSpec> simulated;
    if (options->simulateUps)
        simulated = ParseSimulatedUps(*options->simulateUps, ignored);
    CHidRawBus hidraw;
    CHidUpsSim simulatedBus;
    std::optional<CHidPathBus> oneDevice;
    if (options->hidraw)
        oneDevice.emplace(hidraw, *options->hidraw);
    IHidBus& hidBus = simulated   ? static_cast<IHidBus&>(simulatedBus)
                      : oneDevice ? static_cast<IHidBus&>(*oneDevice)
                                  : hidraw;
    CHidUps* ups = nullptr;

    // Set when the work was not an update: the configuration alone, or --prepare-only.
    std::optional<bool> checkSucceeded;
    CKorvanDlg::VerifiedIdentity verified;
    bool dumpFailed = false;
    SignalState signals;
    CKorvanDlg* dialog = nullptr; // UI thread only
    // Signals are handled on the UI thread, between the dialog's steps: while an update
    // runs it serves its queue, and before one starts nothing is open that needs restoring.
    CSignalWatch watch(WatchedSignals(), [&](int signo) {
        backend.Ui().Post([&, signo] {
            const auto outcome = dialog ? dialog->OnTerminationSignal(signo) : CKorvanDlg::SignalOutcome::EndNow;
            if (outcome == CKorvanDlg::SignalOutcome::Continue)
                return;
            signals.endNow = signals.endNow || outcome == CKorvanDlg::SignalOutcome::EndNow;
            if (!signals.stopSignal)
                signals.stopSignal = signo;
        });
    });
    // The parent may have gone while SIGTERM was ignored: the same as its SIGTERM now.
    if (options->fleetParent > 0 && ::getppid() != options->fleetParent)
        ::kill(::getpid(), SIGTERM);
    // A signal that came while a step ran without serving the queue ends the work here.
    auto endRequested = [&] {
        backend.MemoryUi().ProcessPending();
        return signals.endNow;
    };

    CKorvanApp::InitInstance(
        backend, hidBus, options->workdir, ConfigSource(*options), options->config, [&](CKorvanDlg& dlg) {
            dialog = &dlg;
            if (options->port)
                dlg.MapComPort(std::stoi(options->interface.substr(3)), *options->port);
            dlg.SetRerunAdvice("the same korvan-cli command");
            dlg.SetNutPreflight(options->nut, options->force);
            dlg.SetNutLimits(std::chrono::seconds(options->nutTimeoutSeconds), options->minCharge);
            if (!options->file) {
                checkSucceeded = dlg.CanChooseFile();
                // Said plainly: a script that lost its --file must not read exit 0 as an update.
                if (*checkSucceeded)
                    dlg.AppendLog("No update was requested (no --file): the configuration was checked, nothing was "
                                  "sent to the UPS");
                return;
            }
            if (!dlg.CanChooseFile() || !dlg.SelectInterface(options->interface))
                return;
            // Of two UPSes of the configured model the link would take the first; korvan-cli
            // does not guess which the operator meant.
            if (!options->prepareOnly && !simulated && !oneDevice && LinkNamedBy(options->interface) == LinkKind::Hid)
                if (const auto lines = AmbiguousUps(hidBus, dlg.ConfiguredHidIdentity()); !lines.empty()) {
                    for (const std::string& line : lines)
                        dlg.AppendLog(line);
                    checkSucceeded = false;
                    return;
                }
            dlg.OnBnClickedFile();
            if (endRequested() || !dlg.CanUpdate()) {
                if (options->prepareOnly)
                    checkSucceeded = false;
                return;
            }
            if (options->prepareOnly) {
                checkSucceeded = true;
                return;
            }
            if (simulated) {
                // Added once the image is prepared: it takes the record size and address form in
                // force for the transfer.
                ups = &AddSimulatedUps(simulatedBus, *simulated, dlg);
            }
            dlg.OnBnClickedUpdateFirmware();
            dlg.WaitForTransfer();
            verified = dlg.LastVerified();
            if (ups && !simulated->dumpPath.empty())
                dumpFailed = !WriteFlashDump(*ups, CKorvanDlg::ActiveParams(), simulated->dumpPath);
            endRequested();
            dialog = nullptr;
        });
    dialog = nullptr;
    // An update that completed in spite of a late signal is a success.
    UpdateStatus status = updateOutcome.Status(signals.stopSignal != 0);
    // Nothing was sent: a check, never a "success".
    if (checkSucceeded && status != UpdateStatus::Cancelled)
        status = *checkSucceeded ? UpdateStatus::Checked : UpdateStatus::Refused;
    if (dumpFailed && status == UpdateStatus::Success)
        status = UpdateStatus::Failed;
    JsonResult result;
    result.status = StatusName(status);
    result.exitCode = ExitCodeOf(status);
    result.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!verified.firmwareSha256.empty())
        result.firmwareSha256 = verified.firmwareSha256;
    if (!verified.keyFingerprint.empty())
        result.keyFingerprint = verified.keyFingerprint;
    output.Finish(result);
    return result.exitCode;
}
