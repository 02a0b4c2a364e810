// SPDX-License-Identifier: MIT
// korvan-cli: the dialog's procedure on in-memory controls. Its arguments press the
// buttons; its standard output is what the operator would have read.

#include "CliOptions.h"
#include "CliOutput.h"
#include "ConfigChoice.h"
#include "DeviceReport.h"
#include "DeviceIdentity.h"
#include "Doctor.h"
#include "DoctorOutput.h"
#include "Fleet.h"
#include "HidPathBus.h"
#include "HidRaw.h"
#include "HistoryOutput.h"
#include "KorvanApp.h"
#include "KorvanVersion.h"
#include "MemoryFace.h"
#include "ScriptedUpdate.h"
#include "SignalWatch.h"
#include "SimulatedUps.h"
#include "StandardDescriptors.h"
#include "UpdateHistoryFile.h"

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

int ListDevices(const std::filesystem::path& workdir, bool json)
{
    const DeviceInventory inventory = TakeDeviceInventory();
    const std::vector<HidUpsCandidate> candidates = JudgeHidraw(ConfiguredUpsIn(workdir));
    if (json) {
        for (const Json& record : InventoryRecords(KORVAN_VERSION, inventory, candidates))
            std::printf("%s\n", JsonLineText(record).c_str());
    } else {
        for (const std::string& line : DescribeInventory(inventory, candidates))
            std::printf("%s\n", line.c_str());
    }
    return std::fflush(stdout) == 0 && inventory.error.empty() ? 0 : 1;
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
    CDoctorOutput output(options.json, KORVAN_VERSION);
    const DoctorFacts facts = GatherFacts(request, [&](const std::string& line) { output.Note(line); });
    return output.Checks(JudgeFacts(facts)) ? 0 : 1;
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
    if (options->history)
        return ShowHistory(KorvanStateFolder(), options->json);
    if (options->Fleet())
        return RunFleet(*options);
    if (options->list)
        return ListDevices(options->workdir, options->json);
    if (options->doctor)
        return RunDoctor(*options);

    std::string logError;
    std::optional<CLogFile> log = options->logFile ? CLogFile::Open(*options->logFile, logError) : std::nullopt;
    if (options->logFile && !log) {
        std::fprintf(stderr, "korvan-cli: %s\n", logError.c_str());
        return kExitBadArguments;
    }
    const auto started = std::chrono::steady_clock::now();
    // The device the command line names, as the audit trail's first word on it.
    std::optional<DeviceIdentity> named;
    if ((options->port || options->hidraw) && OutputModeFor(*options) == OutputMode::Json)
        named = IdentifyDevice(options->port ? *options->port : *options->hidraw, !options->port,
                               TakeDeviceInventory());
    CCliOutput output(OutputModeFor(*options), std::move(log), named, options->verbose);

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

    ScriptedUpdateRequest request;
    request.interface = options->interface;
    request.file = options->file;
    request.prepareOnly = options->prepareOnly;
    // Of two UPSes of the configured model the link would take the first; korvan-cli does
    // not guess which the operator meant.
    request.refuseTwoUpsOn = simulated || oneDevice ? nullptr : &hidBus;
    CScriptedUpdate script(std::move(request));

    // Declared before the dialog, which reports the end of an update to it as it closes.
    CUpdateHistory history;
    CMemoryBackend backend;
    DefineMainDialogControls(backend);
    backend.SetObserver([&](const TranscriptEvent& event) {
        if (event.kind == TranscriptEvent::Kind::Update)
            script.Take(event.update);
        output.Take(event);
    });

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

    ScriptedFace face;
    face.answerFileDialog = [&](const std::string& path) { backend.QueueFileAnswer(path); };
    // Added once the image is prepared: it takes the record size and address form in force
    // for the transfer.
    face.beforeUpdate = [&] {
        if (simulated)
            ups = &AddSimulatedUps(simulatedBus, *simulated, *dialog);
    };
    // A signal that came while a step ran without serving the queue ends the work here.
    face.stopAsked = [&] {
        backend.MemoryUi().ProcessPending();
        return signals.endNow;
    };
    CKorvanApp::InitInstance(backend, hidBus, options->workdir, ConfigSourceFor(options->config), options->config,
                             [&](CKorvanDlg& dlg) {
                                 dialog = &dlg;
                                 dlg.SetUpdateJournal(&history);
                                 if (options->port)
                                     dlg.MapComPort(std::stoi(options->interface.substr(3)), *options->port);
                                 dlg.SetRerunAdvice("the same korvan-cli command");
                                 dlg.SetNutPreflight(options->nut, options->force);
                                 dlg.SetNutLimits(std::chrono::seconds(options->nutTimeoutSeconds), options->minCharge);
                                 dlg.SetManifestOptions(options->manifest, options->requireManifest,
                                                        options->allowDowngrade);
                                 dlg.SetNutOverrides(options->acceptAlarm, options->acceptPowerLoss, options->recover);
                                 if (options->noHandoff)
                                     dlg.DisableNutHandoff();
                                 dlg.SetExpectedVersion(options->expectVersion);
                                 dlg.SetProofTimeout(std::chrono::seconds(options->proofTimeoutSeconds));
                                 script.Run(dlg, face);
                                 dialog = nullptr;
                             });
    dialog = nullptr;
    if (ups && !simulated->dumpPath.empty() && !WriteFlashDump(*ups, CKorvanDlg::ActiveParams(), simulated->dumpPath))
        script.Spoil();
    const UpdateStatus status = script.Status(signals.stopSignal != 0);
    JsonResult result;
    result.status = StatusName(status);
    result.exitCode = ExitCodeOf(status);
    result.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const CKorvanDlg::VerifiedIdentity& verified = script.Verified();
    if (!verified.firmwareSha256.empty())
        result.firmwareSha256 = verified.firmwareSha256;
    if (!verified.keyFingerprint.empty())
        result.keyFingerprint = verified.keyFingerprint;
    output.Finish(result);
    return result.exitCode;
}
