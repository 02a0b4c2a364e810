// SPDX-License-Identifier: MIT
#pragma once
// The file-open dialog: the desktop's where the platform offers one (the portal's under
// Flatpak or Snap), Qt's own otherwise; neither changes the process's current directory.

#include "DialogBackend.h"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>

// "Text (*.a;*.b)|*.a;*.b|All Files (*.*)|*.*||" in Qt's form: {"Text (*.a *.b)",
// "All Files (*)"}. Each description's own pattern list is replaced by the patterns that
// follow it; "*.*" means every file, as it does on Windows.
QStringList ToQtNameFilters(const std::string& filter);

// Runs the dialog modally over `parent`; the full path of the chosen file (in the file
// system's own bytes), or nothing when the operator cancelled. Names match the filters
// whatever their case. With createPrompt, a name that does not exist may be typed: the
// operator is asked whether to create it, and Yes returns the path (nothing creates it).
std::optional<std::string> RunFileOpenDialog(const FileOpenRequest& request, QWidget* parent);
