// SPDX-License-Identifier: MIT
#pragma once
// The application object: builds the one dialog on the face's controls and runs it.

#include "KorvanDlg.h"

#include <filesystem>
#include <functional>

class CKorvanApp {
public:
    // Constructs the dialog, initialises it and hands it to runModal, which returns when
    // the dialog has ended. Always returns false, like the framework's InitInstance.
    static bool InitInstance(IDialogBackend& backend, IHidBus& hidBus, const std::filesystem::path& workingFolder,
                             const std::function<void(CKorvanDlg&)>& runModal);
    // The same, with the configuration looked for as `source` says (see ChooseConfiguration).
    static bool InitInstance(IDialogBackend& backend, IHidBus& hidBus, const std::filesystem::path& workingFolder,
                             CKorvanDlg::ConfigSource source, const std::optional<std::filesystem::path>& configFile,
                             const std::function<void(CKorvanDlg&)>& runModal);
};
