// SPDX-License-Identifier: MIT
#pragma once
// The window menu's entries for keeping the log and choosing the configuration, and the
// configuration file remembered for the next start.

#include "KorvanDlg.h"
#include "QtDialogBackend.h"

#include <filesystem>
#include <optional>

// "Copy log": every line behind its time stamp, as --log writes them, to the clipboard.
void CopyLog(CQtDialogBackend& backend);
// "Save log...": the same text into the file the operator names (written whole under a new
// name, then renamed over it). A failure is told in a box; false then or when cancelled.
bool SaveLog(CQtDialogBackend& backend);
// "Open configuration...": the file the operator picks is read as at start; a file taken
// is remembered for the next start. False when cancelled, refused or not taken.
bool OpenConfigurationFile(CQtDialogBackend& backend, CKorvanDlg& dlg);

// The configuration file "Open configuration..." last took, while it still exists.
std::optional<std::filesystem::path> RememberedConfiguration();
void RememberConfiguration(const std::filesystem::path& file);
