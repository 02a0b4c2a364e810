// SPDX-License-Identifier: MIT
#include "FleetUnitWatch.h"

#include "SignalWatch.h"
#include "UpdateEvent.h"
#include "UpdateOutcome.h"

#include <csignal>
#include <sys/wait.h>

bool CFleetUnitWatch::Start(const std::vector<std::string>& arguments, const std::string& now)
{
    m_outcome.started = now;
    m_started = Clock::now();
    std::string error;
    if (m_child.Start(arguments, error))
        return true;
    m_outcome.ended = now;
    m_outcome.status = UpdateStatus::NoLink;
    m_outcome.upsState = UpsState::Unchanged;
    m_outcome.reason = "korvan-cli could not be started: " + error;
    m_phase = UnitPhase::Ended;
    return false;
}

CFleetUnitWatch::Line CFleetUnitWatch::Take(const std::string& text)
{
    Line line;
    Json event = Json::parse(text, nullptr, false);
    if (event.is_discarded() || !event.is_object() || !event.contains("event") || !event["event"].is_string()) {
        // Not an event: a word on standard error, from a child that may be failing.
        m_lastLine = text;
        line.shown.push_back(text);
        return line;
    }
    TakeEvent(event, line.shown);
    line.event = std::move(event);
    return line;
}

void CFleetUnitWatch::TakeEvent(const Json& event, std::vector<std::string>& shown)
{
    const std::string kind = event["event"];
    auto text = [&](const char* name) {
        const auto it = event.find(name);
        return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* name) {
        const auto it = event.find(name);
        return it != event.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    if (kind == "log") {
        // A line of a frame that went through routinely: the progress events show it.
        if (event.contains("frame"))
            return;
        const std::string said = text("text");
        shown.push_back(said);
        if (!said.empty())
            m_lastLine = said;
    } else if (kind == "stage") {
        const std::string stage = text("stage");
        if (stage == EventKindName(UpdateEvent::Kind::LinkOpened) && m_frames == 0)
            m_phase = UnitPhase::Handshake;
        if (stage == EventKindName(UpdateEvent::Kind::UpdateModeEntered))
            m_updateMode = true;
        if (stage == EventKindName(UpdateEvent::Kind::Outcome) && m_cause.empty()) {
            m_cause = text("cause");
            if (const int frame = static_cast<int>(number("frame")); !m_cause.empty() && frame > 0)
                m_cause += " at frame " + std::to_string(frame);
        }
    } else if (kind == "box") {
        const std::string box = "[" + text("caption") + "] " + text("text");
        shown.push_back(box);
        // The box says what went wrong; the line before it often says why.
        m_lastBox = box + (m_lastLine.empty() ? "" : " (after: " + m_lastLine + ")");
    } else if (kind == "progress") {
        m_percent = static_cast<int>(number("percent"));
        m_frame = static_cast<int>(number("frame"));
        m_frames = static_cast<int>(number("frames"));
        m_phase = UnitPhase::Transfer;
        shown.push_back(std::to_string(m_percent) + " %  frame " + std::to_string(m_frame) + " of " +
                        std::to_string(m_frames));
    } else if (kind == "result") {
        UnitOutcome& o = m_outcome;
        m_result = true;
        m_said = text("status");
        m_saidExitCode = static_cast<int>(number("exit_code"));
        o.status = StatusOfResult(m_said, m_saidExitCode).value_or(UpdateStatus::Failed);
        o.framesSent = static_cast<int>(number("frames_sent"));
        o.resends = static_cast<int>(number("resends"));
        o.durationSeconds = number("duration_s");
        if (const std::string sha = text("firmware_sha256"); !sha.empty())
            o.firmwareSha256 = sha;
        if (const std::string key = text("key_fingerprint"); !key.empty())
            o.keyFingerprint = key;
        const auto optionalText = [&](const char* name) {
            const auto it = event.find(name);
            return it != event.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>())
                                                        : std::nullopt;
        };
        const auto verified = event.find("verified");
        o.verified = verified != event.end() && verified->is_boolean() && verified->get<bool>();
        o.nut.nut = text("nut");
        o.nut.versionBefore = optionalText("version_before");
        o.nut.versionAfter = optionalText("version_after");
        o.nut.expectedVersion = optionalText("expected_version");
        o.proof = text("proof");
        m_phase = UnitPhase::Ended;
    }
}

std::string CFleetUnitWatch::Ended(int status, const std::string& checkedSha256, const std::string& now)
{
    UnitOutcome& o = m_outcome;
    o.ended = now;
    const bool exited = WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : -1;
    const std::string how = exited ? "exit status " + std::to_string(code)
                                   : std::string("signal ") + SignalName(WTERMSIG(status));
    bool sureUnstarted = m_result;
    if (!m_result) {
        o.durationSeconds = std::chrono::duration<double>(Clock::now() - m_started).count();
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM && m_signalled) {
            // Only before its own signal handling was in place, so before anything was opened.
            o.status = UpdateStatus::Cancelled;
            o.reason = "cancelled before the update started";
            sureUnstarted = true;
        } else if (exited && code == kExitBadArguments) {
            // It refused its arguments (a log file that is a link, say) before anything else.
            o.status = UpdateStatus::Refused;
            o.reason = "korvan-cli refused to start" + (Reason().empty() ? "" : ": " + Reason());
            sureUnstarted = true;
        } else {
            // It may have left the UPS in update mode: the worst case is assumed.
            o.status = UpdateStatus::Failed;
            o.reason = "korvan-cli ended without a result (" + how + ")" +
                       (Reason().empty() ? "" : "; last: " + Reason());
        }
    } else if (code != m_saidExitCode || !StatusOfResult(m_said, m_saidExitCode)) {
        o.reason = "korvan-cli said " + m_said + " but ended with " + how;
        o.status = UpdateStatus::Failed;
        // A result that contradicts its own end says nothing sure about the UPS either.
        sureUnstarted = false;
    } else if ((o.status == UpdateStatus::Success || o.status == UpdateStatus::Unverified) &&
               o.firmwareSha256 != std::optional<std::string>(checkedSha256)) {
        o.status = UpdateStatus::Failed;
        o.reason = "the unit was sent another firmware than the one checked";
    } else if (o.status != UpdateStatus::Success) {
        o.reason = Reason().empty() ? StatusName(o.status) : Reason();
    }
    // A unit that ended without its result still had its NUT server: the report names it, so
    // that the unit is run again with the same preflight and proof.
    if (o.nut.nut.empty() && o.unit.nut)
        o.nut.nut = *o.unit.nut;
    o.upsState = StateAtEnd(sureUnstarted);
    m_phase = UnitPhase::Ended;
    return std::string(StatusName(o.status)) + " (exit " + std::to_string(ExitCodeOf(o.status)) + ")" +
           (o.status == UpdateStatus::Success ? "" : std::string(", ") + UpsStateText(o.upsState)) +
           (o.reason.empty() ? "" : ": " + o.reason);
}

UpsState CFleetUnitWatch::StateAtEnd(bool sureUnstarted) const
{
    // Unverified: sent whole, with every record acknowledged; only NUT's proof is missing.
    if (m_outcome.status == UpdateStatus::Success || m_outcome.status == UpdateStatus::Unverified)
        return UpsState::Updated;
    // The events come in order: update mode is reported before anything the UPS is sent in it.
    // A unit that said success (another firmware's, say) certainly had the UPS in update mode.
    if (m_updateMode || m_said == StatusName(UpdateStatus::Success))
        return UpsState::UpdateMode;
    return sureUnstarted ? UpsState::Unchanged : UpsState::Unknown;
}

void CFleetUnitWatch::Stop()
{
    m_signalled = true;
    m_child.Signal(SIGTERM);
}
