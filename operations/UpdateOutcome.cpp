// SPDX-License-Identifier: MIT
#include "UpdateOutcome.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

// Decides how an update ended and gives each ending its name, exit code and help text.
// CUpdateOutcome::Take keeps a few facts from the event stream, and Status weighs them against
// what the procedure claimed. The other functions look up this one table, in both directions. Row
// falls back on the second entry by its index, so Failed must stay in that place, and the array
// size must follow when a status is added.
constexpr std::array<UpdateStatusRow, 7> kStatuses{{
    {UpdateStatus::Success, 0, "success", "success"},
    {UpdateStatus::Failed, 1, "failed",
     "the update failed after the UPS was put into update mode (do not power it off: run the update again)"},
    {UpdateStatus::Refused, 3, "refused",
     "refused before anything was sent to the UPS (configuration, firmware, signature, preflight)"},
    {UpdateStatus::NoLink, 4, "failed", "the link could not be opened or the UPS did not answer the flash command"},
    {UpdateStatus::Cancelled, 5, "cancelled", "cancelled (Cancel Update, Ctrl-C, SIGTERM)"},
    {UpdateStatus::Checked, 0, "checked",
     "checked, nothing sent: the configuration (without --file) or the image (--prepare-only) is usable, or "
     "every unit would go ahead (--check)"},
    {UpdateStatus::Unverified, 7, "unverified",
     "sent whole, but NUT (--nut) did not show the UPS back on mains running the expected firmware: the log says why"},
}};

const UpdateStatusRow& Row(UpdateStatus status)
{
    for (const UpdateStatusRow& row : kStatuses)
        if (row.status == status)
            return row;
    return kStatuses[1]; // an unknown status is the worst case that may be run again
}

} // namespace

std::span<const UpdateStatusRow> UpdateStatusTable() { return kStatuses; }

int ExitCodeOf(UpdateStatus status) { return Row(status).exitCode; }

const char* StatusName(UpdateStatus status) { return Row(status).name; }

// Name and code must both match, since "failed" stands for two endings: with 1 it is Failed, with
// 4 NoLink. A pair not in the table gives nullopt.
std::optional<UpdateStatus> StatusOfResult(const std::string& name, int exitCode)
{
    for (const UpdateStatusRow& row : kStatuses)
        if (row.exitCode == exitCode && name == row.name)
            return row.status;
    return std::nullopt;
}

std::string ExitStatusHelp()
{
    // These two codes belong to the program as a whole and not to one update, so they have no row
    // in the table.
    std::vector<std::pair<int, std::string>> codes{
        {kExitBadArguments, "bad arguments"},
        {kExitSomeUnitFailed, "with several units (or --report), some unit did not succeed"}};
    for (const UpdateStatusRow& row : kStatuses)
        codes.emplace_back(row.exitCode, row.help);
    // The stable sort keeps table order among equal codes: for 0, success is listed before
    // checked.
    std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string help;
    for (const auto& [code, text] : codes)
        help += "  " + std::to_string(code) + "  " + text + "\n";
    return help;
}

void CUpdateOutcome::Take(const UpdateEvent& event)
{
    using K = UpdateEvent::Kind;
    switch (event.kind) {
    case K::LinkOpened: m_linkTried = true; break;
    // Entering update mode starts the transfer's count afresh, so frames or an end frame from an
    // earlier attempt cannot make this one look complete.
    case K::UpdateModeEntered:
        m_updateMode = true;
        m_frames = 0;
        m_lastAccepted = 0;
        m_endFrameSent = false;
        break;
    case K::FrameAccepted:
        m_frames = event.frames;
        m_lastAccepted = event.frame;
        break;
    case K::EndFrameSent: m_endFrameSent = true; break;
    // Asking NUT before the update is enough to require its proof afterwards: if no ProofVerdict
    // follows, a completed transfer ends as Unverified.
    case K::PreflightVerdict: m_nutAsked = true; break;
    case K::ProofVerdict:
        m_nutAsked = true;
        m_proven = event.ok;
        break;
    case K::Outcome:
        m_reported = true;
        m_reportedStatus = event.status;
        break;
    default: break;
    }
}

UpdateStatus CUpdateOutcome::Status(bool stoppedBySignal) const
{
    // A success is claimed by the procedure and shown by the transfer itself: the last record
    // acknowledged, then the end frame.
    const bool transferred = m_updateMode && m_frames > 0 && m_lastAccepted == m_frames && m_endFrameSent;
    // Unverified also claims that everything was sent, so it needs the same evidence. With 119 of
    // 120 frames acknowledged, either claim ends as Failed.
    const bool claimed = m_reported &&
                         (m_reportedStatus == UpdateStatus::Success || m_reportedStatus == UpdateStatus::Unverified);
    // With NUT asked, only its proof makes a success; a signal that ended the wait for it
    // leaves the update sent whole and unproven, not cancelled.
    if (claimed && transferred)
        return m_nutAsked && !m_proven ? UpdateStatus::Unverified : m_reportedStatus;
    // Claimed without the transfer to show for it: the worst case that may be run again.
    if (claimed)
        return UpdateStatus::Failed;
    // Comes after the claims, so a late signal cannot turn a completed transfer into a cancel, and
    // before the update mode test, so a cancel during the transfer is not reported as Failed.
    if (stoppedBySignal || (m_reported && m_reportedStatus == UpdateStatus::Cancelled))
        return UpdateStatus::Cancelled;
    // Once in update mode, a reported Refused or NoLink no longer fits, and Failed takes its
    // place.
    if (m_updateMode)
        return UpdateStatus::Failed;
    if (m_reported && m_reportedStatus != UpdateStatus::Success)
        return m_reportedStatus;
    // With no outcome reported, an opened link tells the two apart: NoLink (exit code 4) if there
    // was one, Refused (3) if not.
    return m_linkTried ? UpdateStatus::NoLink : UpdateStatus::Refused;
}
