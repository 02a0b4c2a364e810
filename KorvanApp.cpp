// SPDX-License-Identifier: MIT
#include "KorvanApp.h"

// Keeps one dialog alive for exactly one call, from construction to the end of runModal; the
// shorter overload forwards with the working folder as configuration source and no named file.
bool CKorvanApp::InitInstance(IDialogBackend& backend, IHidBus& hidBus, const std::filesystem::path& workingFolder,
                              const std::function<void(CKorvanDlg&)>& runModal)
{
    return InitInstance(backend, hidBus, workingFolder, CKorvanDlg::ConfigSource::WorkingFolder, std::nullopt,
                        runModal);
}

bool CKorvanApp::InitInstance(IDialogBackend& backend, IHidBus& hidBus, const std::filesystem::path& workingFolder,
                              CKorvanDlg::ConfigSource source, const std::optional<std::filesystem::path>& configFile,
                              const std::function<void(CKorvanDlg&)>& runModal)
{
    CKorvanDlg dlg(backend, hidBus, workingFolder);
    // Has to come before OnInitDialog, since the source must be set by then.
    dlg.ChooseConfiguration(source, configFile);
    dlg.OnInitDialog();
    // The dialog is a local, so runModal must not keep the reference beyond its return.
    runModal(dlg);
    return false;
}
