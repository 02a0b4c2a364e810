// SPDX-License-Identifier: MIT
#include "UnitRun.h"

#include "ConfigChoice.h"
#include "HidPathBus.h"
#include "HidRaw.h"
#include "FleetUnits.h"
#include "KorvanApp.h"
#include "LiveStatus.h"
#include "MemoryFace.h"
#include "ScriptedUpdate.h"
#include "SignalWatch.h"
#include "SimulatedUps.h"
#include "UpdateHistoryFile.h"
#include "UpdateOutcome.h"

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// What the signals asked for, kept on the UI thread.
struct SignalState {
    bool endNow = false;
    int stopSignal = 0; // the signal that ended or cancelled the work
};

} // namespace

UnitRun RunUnit(const CliOptions& options, CCliOutput& output)
{
    std::string ignored;
    std::optional<SimulatedUpsSpec> simulated;
    if (options.simulateUps)
        simulated = ParseSimulatedUps(*options.simulateUps, ignored);
    CHidRawBus hidraw;
    CHidUpsSim simulatedBus;
    std::optional<CHidPathBus> oneDevice;
    if (options.hidraw)
        oneDevice.emplace(hidraw, *options.hidraw);
    IHidBus& hidBus = simulated   ? static_cast<IHidBus&>(simulatedBus)
                      : oneDevice ? static_cast<IHidBus&>(*oneDevice)
                                  : hidraw;
    CHidUps* ups = nullptr;

    ScriptedUpdateRequest request;
    request.interface = options.interface;
    request.file = options.file;
    request.prepareOnly = options.prepareOnly;
    request.check = options.check;
    // Of two UPSes of the configured model the link would take the first; korvan-cli does
    // not guess which the operator meant.
    request.refuseTwoUpsOn = simulated || oneDevice ? nullptr : &hidBus;
    CScriptedUpdate script(std::move(request));

    CKorvanDlg* dialog = nullptr; // UI thread only
    // How far the update is, for --status in another terminal; only where one may be sent.
    std::string statusLine;
    LogLevel statusLevel = LogLevel::Info;
    std::optional<COwnFolder> statusFolder;
    if (options.file && !options.prepareOnly && !options.check)
        statusFolder = OpenLiveStatusForUpdate(statusLine, statusLevel);
    const std::string namedDevice = options.port ? *options.port : options.hidraw.value_or("");
    CLiveStatus liveStatus(std::move(statusFolder), UnitNameFor(namedDevice.empty() ? options.interface : namedDevice),
                           namedDevice, [&](const std::string& line) {
                               if (dialog)
                                   dialog->AppendLog(line, LogLevel::Warning);
                               else
                                   std::fprintf(stderr, "korvan-cli: %s\n", line.c_str());
                           });

    // Declared before the dialog, which reports the end of an update to it as it closes.
    CUpdateHistory history;
    CMemoryBackend backend;
    DefineMainDialogControls(backend);
    UnitRun run;
    backend.SetObserver([&](const TranscriptEvent& event) {
        if (event.kind == TranscriptEvent::Kind::Update) {
            script.Take(event.update);
            liveStatus.Take(event.update);
            if (event.update.kind == UpdateEvent::Kind::PreflightVerdict)
                run.nutBefore = event.update.nut;
            if (event.update.kind == UpdateEvent::Kind::Hint)
                run.hints.push_back(event.update.text);
        }
        if (event.kind == TranscriptEvent::Kind::Box)
            run.lastBox = event.text;
        output.Take(event);
    });

    SignalState signals;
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
    if (options.fleetParent > 0 && ::getppid() != options.fleetParent)
        ::kill(::getpid(), SIGTERM);

    ScriptedFace face;
    face.answerFileDialog = [&](const std::string& path) { backend.QueueFileAnswer(path); };
    // Added once the image is prepared: it takes the record size and address form in force
    // for the transfer.
    face.beforeUpdate = [&] {
        if (!statusLine.empty())
            dialog->AppendLog(statusLine, statusLevel);
        if (simulated)
            ups = &AddSimulatedUps(simulatedBus, *simulated, *dialog);
    };
    // A signal that came while a step ran without serving the queue ends the work here.
    face.stopAsked = [&] {
        backend.MemoryUi().ProcessPending();
        return signals.endNow;
    };
    CKorvanApp::InitInstance(
        backend, hidBus, options.workdir, ConfigSourceFor(options.config), options.config, [&](CKorvanDlg& dlg) {
            dialog = &dlg;
            dlg.SetUpdateJournal(&history);
            if (options.port)
                dlg.MapComPort(std::stoi(options.interface.substr(3)), *options.port);
            dlg.SetRerunAdvice("the same korvan-cli command");
            dlg.SetNutPreflight(options.nut, options.force);
            dlg.SetNutLimits(std::chrono::seconds(options.nutTimeoutSeconds), options.minCharge);
            dlg.SetManifestOptions(options.manifest, options.requireManifest, options.allowDowngrade);
            dlg.SetNutOverrides(options.acceptAlarm, options.acceptPowerLoss, options.recover);
            if (options.noHandoff)
                dlg.DisableNutHandoff();
            dlg.SetExpectedVersion(options.expectVersion);
            dlg.SetProofTimeout(std::chrono::seconds(options.proofTimeoutSeconds));
            script.Run(dlg, face);
            dialog = nullptr;
        });
    dialog = nullptr;
    if (ups && !simulated->dumpPath.empty() && !WriteFlashDump(*ups, CKorvanDlg::ActiveParams(), simulated->dumpPath))
        script.Spoil();
    run.status = script.Status(signals.stopSignal != 0);
    run.verified = script.Verified();
    run.plan = script.Plan();
    return run;
}

JsonResult ResultOf(const UnitRun& run, double seconds)
{
    JsonResult result;
    result.status = StatusName(run.status);
    result.exitCode = ExitCodeOf(run.status);
    result.durationSeconds = seconds;
    if (!run.verified.firmwareSha256.empty())
        result.firmwareSha256 = run.verified.firmwareSha256;
    if (!run.verified.keyFingerprint.empty())
        result.keyFingerprint = run.verified.keyFingerprint;
    return result;
}
