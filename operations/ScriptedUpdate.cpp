// SPDX-License-Identifier: MIT
#include "ScriptedUpdate.h"

#include "UpsChoice.h"

// Plays one update against the dialog without an operator and turns what it reported into a final
// status. Run checks the configuration when no file is given; otherwise it chooses the file and
// then stops after preparing, rehearses, or flashes, as the request says. The dialog's events
// reach m_outcome through Take, while Run leaves m_checkSucceeded for work that was no update.
// Status is read after Run and lets that flag override the outcome.
void CScriptedUpdate::Run(CKorvanDlg& dlg, const ScriptedFace& face)
{
    const ScriptedUpdateRequest& r = m_request;
    if (!r.file) {
        m_checkSucceeded = dlg.CanChooseFile();
        // Said plainly: a script that lost its --file must not read exit 0 as an update.
        if (*m_checkSucceeded)
            dlg.AppendLog("No update was requested (no --file): the configuration was checked, nothing was "
                          "sent to the UPS");
        return;
    }
    if (!dlg.CanChooseFile() || (!r.interface.empty() && !dlg.SelectInterface(r.interface)))
        return;
    if (!r.prepareOnly && r.refuseTwoUpsOn && LinkNamedBy(r.interface) == LinkKind::Hid)
        if (const auto lines = AmbiguousUps(*r.refuseTwoUpsOn, dlg.ConfiguredHidIdentity()); !lines.empty()) {
            for (const std::string& line : lines)
                dlg.AppendLog(line, LogLevel::Error);
            m_checkSucceeded = false;
            return;
        }
    face.answerFileDialog(*r.file);
    dlg.OnBnClickedFile();
    // Stop goes first, so that waiting signals are served before the dialog is asked. Without
    // prepareOnly the flag stays unset here, and the status comes from the events alone.
    if (Stop(face) || !dlg.CanUpdate()) {
        if (r.prepareOnly)
            m_checkSucceeded = false;
        return;
    }
    if (r.prepareOnly) {
        m_checkSucceeded = true;
        return;
    }
    if (r.check) {
        // A simulated UPS joins the bus here too: the rehearsal opens the link.
        if (face.beforeUpdate)
            face.beforeUpdate();
        dlg.CheckUpdateFirmware();
        m_verified = dlg.LastVerified();
        m_plan = dlg.LastPlan();
        Stop(face);
        return;
    }
    if (face.confirm && !face.confirm())
        return;
    if (face.beforeUpdate)
        face.beforeUpdate();
    dlg.OnBnClickedUpdateFirmware();
    dlg.WaitForTransfer();
    m_verified = dlg.LastVerified();
    Stop(face);
}

UpdateStatus CScriptedUpdate::Status(bool stoppedBySignal) const
{
    UpdateStatus status = m_outcome.Status(stoppedBySignal);
    if (m_checkSucceeded && status != UpdateStatus::Cancelled)
        // Nothing was sent: a check, never a "success".
        status = *m_checkSucceeded ? UpdateStatus::Checked : UpdateStatus::Refused;
    // Spoil lowers a success only; a cancel, a refusal or a check keeps its own status.
    if (m_spoiled && status == UpdateStatus::Success)
        status = UpdateStatus::Failed;
    return status;
}
