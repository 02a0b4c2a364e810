// SPDX-License-Identifier: MIT
// The update history: an update of a UPS whose last update was cut short is said to finish
// it, and each update's start is on the disk before the flash command leaves.

#include "KorvanDlg.h"
#include "HidUpsRule.h"
#include "LinkKind.h"

DeviceIdentity CKorvanDlg::ChosenUps()
{
    const std::string selected = m_comboInterface.GetSelectedText();
    switch (LinkNamedBy(selected)) {
    case LinkKind::Serial: return IdentifyOpenedDevice(m_comPortMap.DevicePath(std::stoi(selected.substr(3))), false);
    case LinkKind::Hid:
        // The device the link will open. While NUT's driver has taken it there is none, but
        // then the UPS runs its application and was not left in update mode.
        if (const ConfiguredUpsId ups = ConfiguredHidIdentity(); ups.id)
            for (const HidUpsCandidate& candidate : JudgeUpsCandidates(m_hidBus, *ups.id))
                if (candidate.IsUps())
                    return IdentifyOpenedDevice(candidate.path, true);
        break;
    case LinkKind::None: break;
    }
    return {};
}

void CKorvanDlg::WarnOfCutShortUpdate()
{
    m_recoverImplied = false;
    if (!m_journal)
        return;
    const DeviceIdentity ups = ChosenUps();
    if (ups.path.empty())
        return;
    std::string problem;
    const std::optional<CutShortUpdate> cut = m_journal->CutShort(ups, problem);
    if (!problem.empty())
        AppendLog("The update history was not read whole: " + problem, LogLevel::Warning);
    if (!cut)
        return;
    const std::string when = "started " + cut->time + " by process " + std::to_string(cut->pid);
    if (cut->running) {
        AppendLog("The last update of " + DescribeDevice(ups) + " (" + when +
                      ") has not ended, and that process still runs: it may be updating this UPS now",
                  LogLevel::Warning);
        return;
    }
    // Only the start is recorded: how far the frames went died with the process.
    const std::string howFar = cut->frames > 0 ? "before the end of its " + std::to_string(cut->frames) + " frames"
                                               : "before its end";
    AppMessageBox("The last update of this UPS (" + when + ") did not end: it was cut short " + howFar +
                      ".\nThe UPS is probably waiting in update mode, without working firmware: do not power it "
                      "off. This update will finish it.",
                  MsgIcon::Warning);
    AppendLog("The last update of " + DescribeDevice(ups) + " (" + when + ") did not end: it was cut short " + howFar,
              LogLevel::Warning);
    AppendLog("The UPS is probably waiting in update mode, without working firmware: this update will finish it",
              LogLevel::Warning);
    if (m_nutUps) {
        // NUT cannot see a UPS in update mode; that is what this update is for.
        m_recoverImplied = true;
        AppendLog("NUT: the preflight goes on as with --recover: a UPS that NUT cannot see (driver not connected, "
                  "data stale) does not refuse the update",
                  LogLevel::Warning);
    }
}

void CKorvanDlg::RecordUpdateStart()
{
    if (!m_journal)
        return;
    UpdateStartFacts facts;
    facts.device = m_openedDevice;
    if (m_nutUps)
        facts.nut = m_nutReading && m_nutReading->problem != NutReading::Problem::BadName ? m_nutReading->Address()
                                                                                         : *m_nutUps;
    if (const std::optional<NutHandoffRecord> handoff = LastNutHandoff())
        facts.nutDriverStopped = handoff->stoppedByKorvan;
    facts.firmwareSha256 = m_verifiedIdentity.firmwareSha256;
    facts.keyFingerprint = m_verifiedIdentity.keyFingerprint;
    facts.configSha256 = m_configDescriptionSha256;
    facts.expectedVersion = ExpectedVersion();
    if (m_nutReading)
        facts.versionBefore = m_nutReading->firmware;
    if (const int record = g_IapParams.RAWDATASIZE + 5; record > 5)
        facts.frames = static_cast<int>(m_pImageBuf.size() / static_cast<std::size_t>(record));
    if (const std::string problem = m_journal->Started(facts); !problem.empty())
        AppendLog("The update history was not written: " + problem + "; the update goes on", LogLevel::Warning);
}
