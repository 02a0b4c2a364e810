// SPDX-License-Identifier: MIT
// After the end frame: the transfer only shows that every record was acknowledged. Whether
// the UPS now runs what it was sent is for NUT to show, once it sees the UPS again.

#include "KorvanDlg.h"
#include "ControlText.h"

std::optional<std::string> CKorvanDlg::ExpectedVersion() const
{
    if (m_expectedVersion)
        return m_expectedVersion;
    if (m_checkedManifest && !m_checkedManifest->version.empty())
        return m_checkedManifest->version;
    return std::nullopt;
}

UpdateStatus CKorvanDlg::ProveUpdate(std::string& reason)
{
    if (!m_nutUps)
        return UpdateStatus::Success;
    // The driver this update stopped is started first: until it reads the UPS, upsd has
    // nothing fresh to say. Its start is what makes what NUT says next the UPS's own.
    m_transferCompleted = true;
    GiveNutDriverBack();
    const std::optional<std::string> expected = ExpectedVersion();
    const std::string ups = EscapeControlText(*m_nutUps);
    AppendLog("NUT: waiting for " + ups + " to show the UPS on line power with its new firmware (at most " +
              std::to_string((m_proofTimeout.count() + 999) / 1000) + " s)");
    if (expected)
        AppendLog("NUT: expected firmware \"" + EscapeControlText(*expected) + "\"");
    NutProofRequest request;
    request.ups = *m_nutUps;
    request.expectedVersion = expected;
    request.timeout = m_proofTimeout;
    request.readingTimeout = m_nutTimeout;
    // Nothing waits on it now. Cleared first and raised again for a cancel already asked, so
    // that one asked in between is not lost: the operator's stop ends this wait too.
    m_nutCancel.Clear();
    if (m_bCancelUpdate.load())
        m_nutCancel.Raise();
    const NutProofVerdict verdict = WaitForNutProof(
        request,
        [this] {
            // This update's hand-off (made anew for each one) says when Korvan started the driver.
            NutDriverRestart restart;
            if (const std::optional<NutHandoffRecord> handoff = LastNutHandoff(); handoff && handoff->restartedAt)
                restart = {true, *handoff->restartedAt};
            return restart;
        },
        m_nutCancel.Fd(), [this](const std::string& seen) { AppendLog("NUT: " + seen); });
    m_bCancelUpdate = 0;

    UpdateEvent event;
    event.kind = UpdateEvent::Kind::ProofVerdict;
    event.ok = verdict.proven;
    event.text = verdict.reason;
    event.nut.nut = *m_nutUps;
    event.nut.versionBefore = m_nutReading ? m_nutReading->firmware : std::nullopt;
    event.nut.versionAfter = verdict.versionAfter;
    event.nut.expectedVersion = expected;
    if (verdict.proven) {
        AppendLog("Update verified: " + verdict.reason);
        Report(std::move(event));
        AppMessageBox("The UPS runs the new firmware: " + verdict.reason, MsgIcon::Information);
        return UpdateStatus::Success;
    }
    reason = verdict.reason;
    AppendLog("Update not verified: " + verdict.reason);
    AppendLog("The firmware was sent whole; check that the UPS runs it (upsc " + ups +
              " ups.firmware) before trusting it, and run the update again if it does not");
    Report(std::move(event));
    AppMessageBox("The UPS was not seen running the new firmware: " + verdict.reason, MsgIcon::Warning);
    return UpdateStatus::Unverified;
}
