// SPDX-License-Identifier: MIT
#include "KorvanApp.h"

bool CKorvanApp::InitInstance(IDialogBackend& backend, IHidBus& hidBus, const std::filesystem::path& workingFolder,
                              const std::function<void(CKorvanDlg&)>& runModal)
{
    CKorvanDlg dlg(backend, hidBus, workingFolder);
    dlg.OnInitDialog();
    runModal(dlg);
    return false;
}
