// SPDX-License-Identifier: MIT
// What the operator must do after an update that left the UPS in update mode.

#include "KorvanDlg.h"

void CKorvanDlg::AdviseRerunAfter(const UpdateEvent& event)
{
    // Decided from the events, never from the lines: the UPS answered the flash command, and
    // the update that followed did not succeed. Its programmer now waits for frames, with no
    // application to run, until an update completes.
    if (event.kind == UpdateEvent::Kind::UpdateModeEntered) {
        m_inUpdateMode = true;
        return;
    }
    // An unverified update was sent whole: the proof's own lines say what to do.
    if (event.kind != UpdateEvent::Kind::Outcome || !m_inUpdateMode.exchange(false) ||
        event.status == UpdateStatus::Success || event.status == UpdateStatus::Unverified)
        return;
    AppendLog("The UPS is now in update mode without working firmware: do not power it off", LogLevel::Error);
    AppendLog("Run the update again: " + m_rerunAdvice, LogLevel::Error);
}
