// SPDX-License-Identifier: MIT
#include "JsonEvents.h"

#include "JsonLine.h"
#include "LogFile.h"
#include "UpdateOutcome.h"

namespace {

const char* IconName(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information: return "information";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Error: return "error";
    case MsgIcon::Question: return "question";
    case MsgIcon::None: break;
    }
    return "none";
}

} // namespace

CJsonEvents::CJsonEvents(std::function<bool(const std::string&)> write, CTransferProgress::Clock clock,
                         WallClock wallClock)
    : m_write(std::move(write)), m_progress(std::move(clock)), m_wallClock(std::move(wallClock))
{
}

void CJsonEvents::Emit(const std::string& line) { m_write(line + "\n"); }

void CJsonEvents::Start(const std::string& version)
{
    Emit(CJsonLine()
             .Add("event", "start")
             .Add("schema", 1)
             .Add("version", version)
             .Add("t", FormatLogTimestamp(m_wallClock()))
             .Text());
}

void CJsonEvents::EmitLog(const std::string& text, const std::string& time, int frame)
{
    CJsonLine event;
    event.Add("event", "log").Add("text", text);
    if (frame > 0)
        event.Add("frame", frame);
    Emit(event.Add("t", time).Text());
}

void CJsonEvents::EmitLines(const CFrameLineFolder::Step& step)
{
    // Held lines come out in the order they went in, with the time each was logged.
    auto next = [this] {
        std::string time = m_heldTimes.front();
        m_heldTimes.pop_front();
        return time;
    };
    for (const std::string& line : step.print)
        EmitLog(line, next(), 0);
    for (const std::string& line : step.folded)
        EmitLog(line, next(), step.foldedFrame);
    if (!step.print.empty())
        m_progress.EndRun();
}

void CJsonEvents::Log(const std::string& text)
{
    m_heldTimes.push_back(FormatLogTimestamp(m_wallClock()));
    EmitLines(m_progress.Line(text));
}

void CJsonEvents::Event(const UpdateEvent& event)
{
    const CFrameLineFolder::Step step = m_progress.Event(event);
    EmitLines(step);
    using K = UpdateEvent::Kind;
    if (event.kind == K::FrameSent || event.kind == K::FrameRefused)
        return;
    if (event.kind == K::FrameAccepted) {
        Progress();
        return;
    }
    Stage(event);
}

void CJsonEvents::Progress()
{
    const ProgressFigures f = m_progress.Figures();
    // At every whole percent, and at the last frame.
    if (f.percent == m_lastPercent && f.frames != f.totalFrames)
        return;
    m_lastPercent = f.percent;
    CJsonLine event;
    event.Add("event", "progress")
        .Add("percent", f.percent)
        .Add("frame", f.frames)
        .Add("frames", f.totalFrames)
        .Add("bytes", f.bytes)
        .Add("elapsed_s", f.elapsedSeconds);
    if (const double left = SecondsLeft(f); left >= 0)
        event.Add("eta_s", left);
    else
        event.AddNull("eta_s");
    Emit(event.Text());
}

void CJsonEvents::Stage(const UpdateEvent& e)
{
    using K = UpdateEvent::Kind;
    CJsonLine event;
    event.Add("event", "stage").Add("stage", EventKindName(e.kind));
    switch (e.kind) {
    case K::ConfigurationRead: event.Add("ok", e.ok).Add("file", e.text); break;
    case K::ImagePrepared:
        event.Add("ok", e.ok).Add("records", e.records).Add("bytes", e.bytes);
        if (e.ok)
            event.Add("image_sha256", e.text);
        break;
    case K::SignatureChecked:
        event.Add("ok", e.ok);
        if (e.ok)
            event.Add("firmware_sha256", e.text).Add("key_fingerprint", e.detail);
        break;
    case K::PreflightVerdict: event.Add("ok", e.ok).Add("text", e.text); break;
    case K::LinkOpened: event.Add("ok", e.ok).Add("link", EventLinkName(e.link)).Add("device", e.text); break;
    case K::Hint: event.Add("text", e.text); break;
    case K::Outcome: event.Add("status", StatusName(e.status)).Add("exit_code", ExitCodeOf(e.status)); break;
    default: break;
    }
    Emit(event.Add("t", FormatLogTimestamp(m_wallClock())).Text());
}

void CJsonEvents::Box(const std::string& caption, const std::string& text, MsgIcon icon)
{
    // A box is never part of a frame's routine: what is held goes out before it.
    EmitLines({m_progress.Flush()});
    Emit(CJsonLine()
             .Add("event", "box")
             .Add("caption", caption)
             .Add("text", text)
             .Add("icon", IconName(icon))
             .Add("t", FormatLogTimestamp(m_wallClock()))
             .Text());
}

void CJsonEvents::Result(const JsonResult& result)
{
    EmitLines({m_progress.Flush()});
    const ProgressFigures f = m_progress.Figures();
    CJsonLine event;
    event.Add("event", "result")
        .Add("status", result.status)
        .Add("exit_code", result.exitCode)
        .Add("frames_sent", f.frames)
        .Add("resends", f.resends)
        .Add("duration_s", result.durationSeconds);
    if (result.firmwareSha256)
        event.Add("firmware_sha256", *result.firmwareSha256);
    else
        event.AddNull("firmware_sha256");
    if (result.keyFingerprint)
        event.Add("key_fingerprint", *result.keyFingerprint);
    else
        event.AddNull("key_fingerprint");
    Emit(event.Add("t", FormatLogTimestamp(m_wallClock())).Text());
}
