// SPDX-License-Identifier: MIT
#include "JsonEvents.h"

#include "JsonLine.h"
#include "LogFile.h"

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

void CJsonEvents::Log(const std::string& text)
{
    Emit(CJsonLine().Add("event", "log").Add("text", text).Add("t", FormatLogTimestamp(m_wallClock())).Text());
    // Every line is a log event; the frames are counted besides, for the progress events.
    CFrameLineFolder::Step step = m_progress.Take(text);
    if (!step.print.empty())
        m_progress.EndRun();
    if (!step.frameAccepted)
        return;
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

void CJsonEvents::Box(const std::string& caption, const std::string& text, MsgIcon icon)
{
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
