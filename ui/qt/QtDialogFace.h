// SPDX-License-Identifier: MIT
#pragma once
// Ties the Qt widgets to one dialog for as long as the binding lives: the buttons press
// the dialog's handlers, every way of closing asks the dialog first, the window menu's
// about entry is the dialog's system command, the window shows the dialog's icon, and
// each COM item's tooltip names the Linux device behind it.

#include "KorvanDlg.h"
#include "QtDialogBackend.h"
#include "SignalWatch.h"

#include <QAction>
#include <QMetaObject>

#include <memory>
#include <vector>

class CQtDialogBinding {
public:
    // The dialog must have run OnInitDialog (the items and the port map are read here).
    CQtDialogBinding(CQtDialogBackend& backend, CKorvanDlg& dlg);
    ~CQtDialogBinding();
    CQtDialogBinding(const CQtDialogBinding&) = delete;
    CQtDialogBinding& operator=(const CQtDialogBinding&) = delete;

private:
    CQtDialogBackend& m_backend;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<QAction*> m_entries; // the window menu's entries this binding added
};

// Asked before "Update Firmware" sends anything: the UPS stops its normal work for the update,
// and the loads it powers may lose power. True when the operator goes on (--yes does).
bool ConfirmUpdate(CQtDialogBackend& backend);

// A stop signal (SIGINT, SIGTERM, SIGQUIT, ... see StopSignals) cancels a running update and
// closes the window once it has ended; SIGHUP lets a running update go on. Without an update
// any of them closes the window. Runs on the GUI thread.
void CloseOnSignal(CQtDialogBackend& backend, CKorvanDlg& dlg, int signo);

// Hands the stop signals and SIGHUP to CloseOnSignal on the GUI thread while it
// lives; a signal still queued when it goes is dropped.
class CQtSignalBinding {
public:
    CQtSignalBinding(CQtDialogBackend& backend, CKorvanDlg& dlg);
    ~CQtSignalBinding() { *m_active = false; }
    CQtSignalBinding(const CQtSignalBinding&) = delete;
    CQtSignalBinding& operator=(const CQtSignalBinding&) = delete;

private:
    std::shared_ptr<bool> m_active; // GUI thread only
    CSignalWatch m_watch;
};

// Shows the dialog and serves events until the operator has closed it; termination
// signals are handled as CloseOnSignal says.
void RunQtDialog(CQtDialogBackend& backend, CKorvanDlg& dlg);
