// SPDX-License-Identifier: MIT
#include "JsonEvents.h"

#include "JsonText.h"
#include "LogFile.h"
#include "UpdateOutcome.h"

namespace {

// Turns log lines, update events and message boxes into JSON Lines handed to a write callback. Log
// lines first pass through the progress tracker, which may hold them back, so their time and level
// wait in a queue beside it. Stage events are written at once, and some of their values are kept
// for the closing result. The result must therefore come last, after the events it sums up.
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

// Raised with every change of the events' fields.
constexpr int kEventsSchema = 3;

// An unknown device is null as a whole, while a known one has null for each name that is empty.
Json DeviceJson(const std::optional<DeviceIdentity>& device)
{
    if (!device)
        return nullptr;
    auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : JsonText(text); };
    return {{"path", JsonText(device->path)},
            {"link", device->hid ? "usb" : "serial"},
            {"by_id", orNull(device->byId)},
            {"usb_port", orNull(device->usbPort)},
            {"usb_serial", orNull(device->usbSerial)}};
}

} // namespace

// Two clocks: the first drives the progress figures, the second gives the time stamps.
CJsonEvents::CJsonEvents(std::function<bool(const std::string&)> write, CTransferProgress::Clock clock,
                         WallClock wallClock)
    : m_write(std::move(write)), m_progress(std::move(clock)), m_wallClock(std::move(wallClock))
{
}

void CJsonEvents::Write(const Json& event) { m_write(JsonLineText(event) + "\n"); }

// For log lines that were held back: they carry the time they were logged, not the time they are
// written.
void CJsonEvents::Emit(Json event, const std::string& time)
{
    event["t"] = time;
    Write(event);
}

void CJsonEvents::Emit(Json event) { Emit(std::move(event), FormatLogTimestamp(m_wallClock())); }

void CJsonEvents::Start(const std::string& version, const std::optional<DeviceIdentity>& device)
{
    Emit({{"event", "start"}, {"schema", kEventsSchema}, {"version", JsonText(version)}, {"device", DeviceJson(device)}});
}

// A frame of 0 means the line belongs to no frame, and the field is left out.
void CJsonEvents::EmitLog(const std::string& text, const HeldLine& held, int frame)
{
    Json event{{"event", "log"}, {"level", LogLevelName(held.level)}, {"text", JsonText(text)}};
    if (frame > 0)
        event["frame"] = frame;
    Emit(std::move(event), held.time);
}

// Each line that leaves the tracker takes one entry from the queue, so the two must stay equally
// long.
void CJsonEvents::EmitLines(const CFrameLineFolder::Step& step)
{
    // Held lines come out in the order they went in, with the time each was logged.
    auto next = [this] {
        HeldLine held = m_held.front();
        m_held.pop_front();
        return held;
    };
    for (const std::string& line : step.print)
        EmitLog(line, next(), 0);
    for (const std::string& line : step.folded) {
        // Taken even when frame lines are not shown. A skipped entry would give its time and level
        // to the next line.
        const HeldLine held = next();
        if (m_frameLines)
            EmitLog(line, held, step.foldedFrame);
    }
    if (!step.print.empty())
        m_progress.EndRun();
}

void CJsonEvents::Log(const std::string& text, LogLevel level)
{
    // Queued before the tracker sees the line, because the tracker may give it back in the same
    // call, and its entry must be there by then.
    m_held.push_back({FormatLogTimestamp(m_wallClock()), level});
    EmitLines(m_progress.Line(text));
}

void CJsonEvents::Event(const UpdateEvent& event)
{
    // The event can release held lines. They are written first, so that the output keeps the order
    // in which things happened.
    const CFrameLineFolder::Step step = m_progress.Event(event);
    EmitLines(step);
    using K = UpdateEvent::Kind;
    // A frame sent or refused gives no event of its own. The refusals show up in the result as
    // resends.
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
    // Two frames that both stand at 41 % give one event, for the first. The last frame is written
    // even if its percentage is not new.
    const ProgressFigures f = m_progress.Figures();
    // At every whole percent, and at the last frame.
    if (f.percent == m_lastPercent && f.frames != f.totalFrames)
        return;
    m_lastPercent = f.percent;
    // A negative value means that there is no estimate, and is written as null.
    const double left = SecondsLeft(f);
    // Without a time stamp: elapsed_s tells the time of the transfer.
    Write({{"event", "progress"},
           {"percent", f.percent},
           {"frame", f.frames},
           {"frames", f.totalFrames},
           {"bytes", f.bytes},
           {"elapsed_s", JsonSeconds(f.elapsedSeconds)},
           {"eta_s", left >= 0 ? JsonSeconds(left) : Json(nullptr)}});
}

// Each kind adds its own fields to a common start. A kind with no case here is written with its
// stage name and time only.
void CJsonEvents::Stage(const UpdateEvent& e)
{
    using K = UpdateEvent::Kind;
    Json event{{"event", "stage"}, {"stage", EventKindName(e.kind)}};
    switch (e.kind) {
    case K::ConfigurationRead:
        event["ok"] = e.ok;
        event["file"] = JsonText(e.text);
        break;
    case K::ImagePrepared:
        event["ok"] = e.ok;
        event["records"] = e.records;
        event["bytes"] = e.bytes;
        // The text is taken as the hash only on success, so a failed preparation has no
        // image_sha256.
        if (e.ok)
            event["image_sha256"] = e.text;
        break;
    case K::SignatureChecked:
        event["ok"] = e.ok;
        if (e.ok) {
            event["firmware_sha256"] = e.text;
            event["key_fingerprint"] = e.detail;
        }
        break;
    case K::PreflightVerdict:
        event["ok"] = e.ok;
        event["text"] = JsonText(e.text);
        // Kept for the result. A later proof verdict replaces it whole, so the result shows the
        // latest figures.
        m_nut = e.nut;
        break;
    case K::ProofVerdict:
        event["ok"] = e.ok;
        event["text"] = JsonText(e.text);
        m_nut = e.nut;
        // Set for a failed proof as well: having a value means that a verdict came, and the value
        // tells which.
        m_proven = e.ok;
        m_proof = e.text;
        break;
    case K::LinkOpened:
        event["ok"] = e.ok;
        event["link"] = EventLinkName(e.link);
        event["device"] = JsonText(e.text);
        // Only a link that opened names the device in the result. If none did, the result has null
        // there.
        if (e.ok)
            m_device = e.device;
        break;
    case K::Hint: event["text"] = JsonText(e.text); break;
    case K::Outcome:
        event["status"] = StatusName(e.status);
        event["exit_code"] = ExitCodeOf(e.status);
        if (!e.text.empty())
            event["cause"] = JsonText(e.text);
        // Left out when the outcome is not tied to a frame.
        if (e.frame > 0)
            event["frame"] = e.frame;
        break;
    default: break;
    }
    Emit(std::move(event));
}

void CJsonEvents::Box(const std::string& caption, const std::string& text, MsgIcon icon)
{
    // A box is never part of a frame's routine: what is held goes out before it.
    EmitLines({m_progress.Flush()});
    Emit({{"event", "box"}, {"caption", JsonText(caption)}, {"text", JsonText(text)}, {"icon", IconName(icon)}});
}

void CJsonEvents::Result(const JsonResult& result)
{
    // Lines still held when the transfer stopped are written now, so that the result stays the
    // last event.
    EmitLines({m_progress.Flush()});
    const ProgressFigures f = m_progress.Figures();
    auto orNull = [](const std::optional<std::string>& text) { return text ? Json(JsonText(*text)) : Json(nullptr); };
    // The frame counts come from the tracker, the status and hashes from the caller, and the
    // device and versions from earlier stages. Without a proof verdict, verified is false.
    Emit({{"event", "result"},
          {"status", result.status},
          {"exit_code", result.exitCode},
          {"frames_sent", f.frames},
          {"resends", f.resends},
          {"duration_s", JsonSeconds(result.durationSeconds)},
          {"firmware_sha256", orNull(result.firmwareSha256)},
          {"key_fingerprint", orNull(result.keyFingerprint)},
          {"device", DeviceJson(m_device)},
          {"verified", m_proven.value_or(false)},
          {"version_before", orNull(m_nut.versionBefore)},
          {"version_after", orNull(m_nut.versionAfter)},
          {"expected_version", orNull(m_nut.expectedVersion)},
          {"nut", m_nut.nut.empty() ? Json(nullptr) : Json(JsonText(m_nut.nut))},
          {"proof", JsonText(ProofText(result))}});
}

// A verdict's own text comes first, whether it passed or failed. Without one, the missing NUT name
// is given as the reason before the status is considered.
std::string CJsonEvents::ProofText(const JsonResult& result) const
{
    if (m_proven)
        return m_proof;
    if (m_nut.nut.empty())
        return "nothing was verified: no NUT name (--nut) was given";
    return result.status == "success" ? "nothing was verified" : "nothing to verify: the firmware was not sent whole";
}
