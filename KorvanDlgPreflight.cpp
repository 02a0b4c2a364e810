// SPDX-License-Identifier: MIT
// Before the flash command: what Network UPS Tools says of the UPS. One on battery, or with
// a low battery, may drop its load when its programmer takes over.

#include "KorvanDlg.h"
#include "ControlText.h"
#include "NutPreflight.h"

void CKorvanDlg::LoadNutPreflight(const CIniFile& ini)
{
    m_nutUps.reset();
    if (auto ups = ini.Find("NUT", "UPS"); ups && !ups->empty())
        m_nutUps = *ups;
}

void CKorvanDlg::SetNutPreflight(std::optional<std::string> ups, bool force)
{
    if (ups)
        m_nutUps = std::move(ups);
    m_forcePreflight = force;
}

void CKorvanDlg::SetNutLimits(std::chrono::milliseconds timeout, int minimumCharge)
{
    m_nutTimeout = timeout;
    m_minimumCharge = minimumCharge;
}

bool CKorvanDlg::NutPreflightAllows()
{
    if (!m_nutUps)
        return true;
    // Said before the wait, so that a slow server does not look like a hang; "Cancel Update"
    // ends the wait at once, as a stop signal does.
    AppendLog("NUT: asking " + EscapeControlText(*m_nutUps) + " (at most " +
              std::to_string((m_nutTimeout.count() + 999) / 1000) + " s)");
    m_nutCancel.Clear();
    m_nutVersionBefore.reset();
    {
        // A restart noted for an update before this one says nothing of this one.
        std::lock_guard lock(m_nutRestartMutex);
        m_nutRestart = NutDriverRestart{};
    }
    if (m_bCancelUpdate.load())
        m_nutCancel.Raise();
    ShowCancelForHandshake(true);
    NutReading reading;
    RunWaitingSteps([&] {
        reading = ReadNutStatus(*m_nutUps, m_nutTimeout, m_nutCancel.Fd());
        return 0;
    });
    ShowCancelForHandshake(false);
    if (reading.problem == NutReading::Problem::Cancelled || m_bCancelUpdate.load()) {
        AppendLog("NUT: cancelled before an answer came");
        HandshakeCancelled();
        AppendLog("Nothing was sent to the UPS");
        return false;
    }
    const PreflightDecision decision = DecideNutPreflight(reading, m_forcePreflight, m_minimumCharge);
    AppendLog(decision.seen);
    m_nutVersionBefore = reading.firmware;
    if (reading.firmware)
        AppendLog("NUT: the UPS runs firmware \"" + EscapeControlText(*reading.firmware) + "\"");
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::PreflightVerdict;
    event.ok = decision.allowed;
    event.text = decision.seen;
    event.nut.nut = reading.problem == NutReading::Problem::BadName ? *m_nutUps : reading.Address();
    event.nut.versionBefore = reading.firmware;
    event.nut.expectedVersion = m_expectedVersion;
    Report(std::move(event));
    if (decision.allowed)
        return true;
    const std::string refusal = "Update refused: " + decision.reason;
    DlgMessageBox(refusal, "ERROR");
    AppendLog(refusal);
    AppendLog("Nothing was sent to the UPS");
    return false;
}
