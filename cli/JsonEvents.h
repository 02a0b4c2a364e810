// SPDX-License-Identifier: MIT
#pragma once
#include "DeviceIdentity.h"
#include "DialogBackend.h"
#include "JsonText.h"
#include "TransferProgress.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// What the update ended as, for the closing "result" event.
struct JsonResult {
    std::string status; // success, failed, refused, cancelled
    int exitCode = 0;
    double durationSeconds = 0;
    std::optional<std::string> firmwareSha256;
    std::optional<std::string> keyFingerprint;
};

// korvan-cli --json: standard output carries JSON Lines only, one event per line, in the
// order things happen (docs/events.schema.json): "start", then "log", "box", "stage" and
// "progress" events, and "result" last. Every log event has the level the line was logged
// with. The lines of a frame that the UPS acknowledged (or refused, and got again) are told by
// the progress events; only with `frameLines` (--verbose) do they come as log events too,
// carrying that frame's number, so that a reader can fold them.
class CJsonEvents {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    CJsonEvents(std::function<bool(const std::string&)> write,
                CTransferProgress::Clock clock = std::chrono::steady_clock::now,
                WallClock wallClock = std::chrono::system_clock::now);
    void KeepFrameLines(bool keep) { m_frameLines = keep; }

    // `device`: the one the command line named, when it named one.
    void Start(const std::string& version, const std::optional<DeviceIdentity>& device = std::nullopt);
    void Percent(int percent) { m_progress.Percent(percent); }
    void Log(const std::string& text, LogLevel level = LogLevel::Info);
    void Event(const UpdateEvent& event);
    void Box(const std::string& caption, const std::string& text, MsgIcon icon);
    // Whatever is still held, then the result.
    void Result(const JsonResult& result);

private:
    void Write(const Json& event);
    // The event with its time stamp last.
    void Emit(Json event, const std::string& time);
    void Emit(Json event);
    void EmitLines(const CFrameLineFolder::Step& step);
    struct HeldLine {
        std::string time; // when it was logged
        LogLevel level;
    };
    void EmitLog(const std::string& text, const HeldLine& held, int frame);
    void Stage(const UpdateEvent& event);
    void Progress();
    // Why the update is or is not verified.
    std::string ProofText(const JsonResult& result) const;

    std::function<bool(const std::string&)> m_write;
    CTransferProgress m_progress;
    WallClock m_wallClock;
    // Each line still held by the folder, in order.
    std::deque<HeldLine> m_held;
    bool m_frameLines = false;
    int m_lastPercent = -1;
    std::optional<DeviceIdentity> m_device; // the link opened, for the result
    // What NUT showed before and after, and the proof's verdict, for the result.
    NutProofFacts m_nut;
    std::optional<bool> m_proven;
    std::string m_proof;
};
