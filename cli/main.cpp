// SPDX-License-Identifier: MIT
// korvan-cli: the dialog's procedure on in-memory controls. Its arguments press the
// buttons; its standard output is what the operator would have read.

#include "CliOptions.h"
#include "HidRaw.h"
#include "KorvanApp.h"
#include "MemoryFace.h"
#include "SimulatedUps.h"
#include "StandardDescriptors.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

CKorvanDlg* g_cliDialog = nullptr;

extern "C" void OnInterrupt(int)
{
    // The first Ctrl-C during a transfer is "Cancel Update"; otherwise, and the second
    // time, the program ends.
    std::signal(SIGINT, SIG_DFL);
    if (g_cliDialog && g_cliDialog->IsTransferRunning())
        g_cliDialog->OnBnClickedCancelUpdate();
    else
        _exit(130);
}

void Print(const TranscriptEvent& event)
{
    if (event.kind == TranscriptEvent::Kind::Log)
        std::printf("%s\n", event.text.c_str());
    else if (event.kind == TranscriptEvent::Kind::Box)
        std::printf("[%s] %s\n", event.caption.c_str(), event.text.c_str());
    else
        return;
    std::fflush(stdout);
}

bool SelectInterface(CKorvanDlg& dlg, const std::string& name)
{
    for (int i = 0; i < dlg.m_comboInterface.GetCount(); ++i) {
        if (dlg.m_comboInterface.GetLBText(i) == name) {
            dlg.m_comboInterface.SetCurSel(i);
            return true;
        }
    }
    return false;
}

// The simulated UPS's flash over the configured firmware area, for comparison with the file.
bool WriteFlashDump(const CHidUps& ups, const std::string& path)
{
    ups.WaitForEnd(std::chrono::seconds(5));
    std::vector<std::uint8_t> bytes = ups.Flash().Dump(static_cast<std::uint32_t>(g_IapParams.ROMHEAD),
                                                       static_cast<std::uint32_t>(g_IapParams.ROMTAIL) + 1);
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
    CKorvanApp::InitInstance(backend, hidBus, options->workdir, [&](CKorvanDlg& dlg) {
        g_cliDialog = &dlg;
        std::signal(SIGINT, OnInterrupt);
        if (!options->file) {
            succeeded = dlg.m_btnFile.IsWindowEnabled();
            return;
        }
        if (!dlg.m_btnFile.IsWindowEnabled() || !SelectInterface(dlg, options->interface))
            return;
        dlg.OnBnClickedFile();
        if (!dlg.m_btnUpdateFirmware.IsWindowEnabled())
            return;
        if (options->prepareOnly) {
            succeeded = true;
            return;
        }
        if (simulated) {
            // Added once the image is prepared: it takes the record size and address form in
            // force for the transfer.
            UpsSettings settings;
            settings.longAddresses = g_IapParams.LongAddresses();
            settings.recordSize = g_IapParams.RAWDATASIZE;
            settings.faults = simulated->faults;
            ups = &simulatedBus.AddUps(settings, static_cast<std::uint16_t>(dlg.m_IapDevices[0].VID),
                                       static_cast<std::uint16_t>(dlg.m_IapDevices[0].PID));
        }
        dlg.OnBnClickedUpdateFirmware();
        dlg.WaitForTransfer();
        std::vector<std::string> lines = backend.LogLines();
        succeeded = std::find(lines.begin(), lines.end(), "UPS firmware update successful!") != lines.end();
        if (ups && !simulated->dumpPath.empty())
            succeeded = WriteFlashDump(*ups, simulated->dumpPath) && succeeded;
        g_cliDialog = nullptr;
    });
    g_cliDialog = nullptr;
    return succeeded ? 0 : 1;
}
