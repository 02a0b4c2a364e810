// SPDX-License-Identifier: MIT
// Before the flash command: what Network UPS Tools says of the UPS. The UPS being flashed
// usually feeds this very host; one on battery, or with a low battery, may drop its load
// when its programmer takes over.

#include "KorvanDlg.h"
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

bool CKorvanDlg::NutPreflightAllows()
{
    if (!m_nutUps)
        return true;
    NutReading reading;
    // The server may take its time (up to the bounded wait): the window keeps serving events.
    RunWaitingSteps([&] {
        reading = ReadNutStatus(*m_nutUps);
        return 0;
    });
    const PreflightDecision decision = DecideNutPreflight(reading, m_forcePreflight);
    AppendLog(decision.seen);
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::PreflightVerdict;
    event.ok = decision.allowed;
    event.text = decision.seen;
    Report(std::move(event));
    if (decision.allowed)
        return true;
    const std::string refusal = "Update refused: " + decision.reason;
    DlgMessageBox(refusal, "ERROR");
    AppendLog(refusal);
    AppendLog("Nothing was sent to the UPS");
    return false;
}
