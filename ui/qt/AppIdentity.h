// SPDX-License-Identifier: MIT
#pragma once
// Who the dialog is to the desktop: the name that becomes its window class (matched by the
// desktop file's StartupWMClass), the desktop file it belongs to (the Wayland app id), its
// version and its icon.

// Call once the QApplication exists.
void SetApplicationIdentity();
