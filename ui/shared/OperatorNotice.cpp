// SPDX-License-Identifier: MIT
#include "OperatorNotice.h"

#include "ProgressLine.h"

namespace {
constexpr const char* kOpenConfiguration = "Open configuration\u2026";
constexpr const char* kDash = " \u2014 ";
} // namespace

COperatorNotice::COperatorNotice(CTransferProgress::Clock clock) : m_clock(std::move(clock)) {}

// Updates the state first and then rebuilds the line through Compose(). An event kind not listed
// here returns early, so the text stays as it was.
void COperatorNotice::Take(const UpdateEvent& event)
{
    using K = UpdateEvent::Kind;
    switch (event.kind) {
    case K::ConfigurationRead:
        // A failed read is told apart by its text: empty means no configuration was found,
        // anything else means one was found but refused.
        m_configuration = event.ok             ? Configuration::Usable
                          : event.text.empty() ? Configuration::Missing
                                               : Configuration::Refused;
        break;
    case K::UpdateModeEntered:
        // Replaces whatever transfer was there, so frame counts and the clock start afresh for
        // each entry into update mode.
        m_transfer.emplace(m_clock);
        m_stranded = false;
        break;
    case K::FrameSent:
    case K::FrameAccepted:
    case K::FrameRefused:
        if (m_transfer)
            m_transfer->Event(event);
        break;
    // The result must be judged before m_transfer is reset, because it is what shows that update
    // mode was entered. Without a transfer, a failed outcome leaves m_stranded as it was: an
    // attempt that never got that far does not cure an earlier one.
    case K::Outcome:
        // Unverified: every record went through; what NUT did not show is in the log and its box.
        if (m_transfer)
            m_stranded = event.status != UpdateStatus::Success && event.status != UpdateStatus::Unverified;
        else if (event.status == UpdateStatus::Success)
            m_stranded = false;
        m_transfer.reset();
        break;
    default: return;
    }
    Compose();
}

// The states are ranked: a running transfer hides a stranded UPS, which hides a configuration
// problem.
void COperatorNotice::Compose()
{
    m_action.clear();
    if (m_transfer) {
        m_text = "Do not power off the UPS or unplug the cable";
        const ProgressFigures figures = m_transfer->Figures();
        if (figures.totalFrames > 0)
            m_text += kDash + std::string("frame ") + std::to_string(figures.frames) + " of " +
                      std::to_string(figures.totalFrames);
        // Zero passes and reads "about 0:00 left"; only the negative "not known" is left out.
        if (const double left = SecondsLeft(figures); left >= 0)
            m_text += ", about " + FormatDuration(left) + " left";
        return;
    }
    if (m_stranded) {
        m_text = "The UPS is in update mode without working firmware: do not power it off; run the update again";
        return;
    }
    switch (m_configuration) {
    case Configuration::Usable: m_text.clear(); return;
    case Configuration::Missing: m_text = "No configuration found"; break;
    case Configuration::Refused: m_text = "The configuration was refused (see the log)"; break;
    }
    m_action = kOpenConfiguration;
    // The action is appended last so that Action() is always the exact tail of Text().
    m_text += kDash + m_action;
}
