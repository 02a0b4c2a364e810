// SPDX-License-Identifier: MIT
// korvan-cli: the dialog's procedure on in-memory controls. Its arguments press the
// buttons; its standard output is what the operator would have read.

#include "CliOptions.h"
#include "HidRaw.h"
#include "KorvanApp.h"
#include "MemoryFace.h"
#include "SignalWatch.h"
#include "SimulatedUps.h"
#include "StandardDescriptors.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// Standard output may be a pipe whose reader has gone (| head) or a terminal that hung
// up. Nothing the transfer does may depend on it: after the first failed write the lines
// are no longer printed, and the update goes on.
std::atomic<bool> g_stdoutBroken{false};

void Print(const TranscriptEvent& event)
{
    if (g_stdoutBroken.load())
        return;
    if (event.kind == TranscriptEvent::Kind::Log)
        std::printf("%s\n", event.text.c_str());
    else if (event.kind == TranscriptEvent::Kind::Box)
        std::printf("[%s] %s\n", event.caption.c_str(), event.text.c_str());
    else
        return;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        g_stdoutBroken = true;
}

// What the signals asked for, kept on the UI thread.
struct SignalState {
    bool endNow = false;
    int stopSignal = 0; // the signal that ended or cancelled the work
};

// The simulated UPS's flash over the configured firmware area, for comparison with the file.
bool WriteFlashDump(const CHidUps& ups, const CIapParams& params, const std::string& path)
{
    ups.WaitForEnd(std::chrono::seconds(5));
    std::vector<std::uint8_t> bytes = ups.Flash().Dump(static_cast<std::uint32_t>(params.ROMHEAD),
                                                       static_cast<std::uint32_t>(params.ROMTAIL) + 1);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file)
        ok = std::fclose(file) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write the flash dump %s\n", path.c_str());
    return ok;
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

    CMemoryBackend backend;
    DefineMainDialogControls(backend);
    backend.SetObserver(Print);
    if (options->file)
        backend.QueueFileAnswer(*options->file);

    std::string ignored;
    std::optional<SimulatedUpsSpec> simulated;
    if (options->simulateUps)
        simulated = ParseSimulatedUps(*options->simulateUps, ignored);
    CHidRawBus hidraw;
    CHidUpsSim simulatedBus;
    IHidBus& hidBus = simulated ? static_cast<IHidBus&>(simulatedBus) : hidraw;
    CHidUps* ups = nullptr;

    bool succeeded = false;
    SignalState signals;
    CKorvanDlg* dialog = nullptr; // UI thread only
    // Signals are handled on the UI thread, between the dialog's steps: while an update
    // runs it serves its queue, and before one starts nothing is open that needs restoring.
    CSignalWatch watch({SIGINT, SIGTERM, SIGHUP, SIGALRM}, [&](int signo) {
        backend.Ui().Post([&, signo] {
            const auto outcome = dialog ? dialog->OnTerminationSignal(signo) : CKorvanDlg::SignalOutcome::EndNow;
            if (outcome == CKorvanDlg::SignalOutcome::Continue)
                return;
            signals.endNow = signals.endNow || outcome == CKorvanDlg::SignalOutcome::EndNow;
            if (!signals.stopSignal)
                signals.stopSignal = signo;
        });
    });
    // A signal that came while a step ran without serving the queue ends the work here.
    auto endRequested = [&] {
        backend.MemoryUi().ProcessPending();
        return signals.endNow;
    };

    CKorvanApp::InitInstance(backend, hidBus, options->workdir, [&](CKorvanDlg& dlg) {
        dialog = &dlg;
        if (!options->file) {
            succeeded = dlg.CanChooseFile();
            return;
        }
        if (!dlg.CanChooseFile() || !dlg.SelectInterface(options->interface))
            return;
        dlg.OnBnClickedFile();
        if (endRequested() || !dlg.CanUpdate())
            return;
        if (options->prepareOnly) {
            succeeded = true;
            return;
        }
        if (simulated) {
            // Added once the image is prepared: it takes the record size and address form in
            // force for the transfer.
            UpsSettings settings;
            settings.longAddresses = CKorvanDlg::ActiveParams().LongAddresses();
            settings.recordSize = CKorvanDlg::ActiveParams().RAWDATASIZE;
            settings.faults = simulated->faults;
            const CKorvanDlg::HidIdentity identity = dlg.ConfiguredHidIdentity();
            ups = &simulatedBus.AddUps(settings, identity.vendorId, identity.productId);
        }
        dlg.OnBnClickedUpdateFirmware();
        dlg.WaitForTransfer();
        std::vector<std::string> lines = backend.LogLines();
        succeeded = std::find(lines.begin(), lines.end(), "UPS firmware update successful!") != lines.end();
        if (ups && !simulated->dumpPath.empty())
            succeeded = WriteFlashDump(*ups, CKorvanDlg::ActiveParams(), simulated->dumpPath) && succeeded;
        endRequested();
        dialog = nullptr;
    });
    dialog = nullptr;
    // An update that completed in spite of a late signal is a success; otherwise the
    // signal that stopped the work gives the status, as the shell would show it.
    if (succeeded)
        return 0;
    return signals.stopSignal ? 128 + signals.stopSignal : 1;
}
