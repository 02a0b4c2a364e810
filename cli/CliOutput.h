// SPDX-License-Identifier: MIT
#pragma once
#include "CliOptions.h"
#include "JsonEvents.h"
#include "LogFile.h"
#include "MemoryBackend.h"
#include "QuietOutput.h"
#include "TerminalProgress.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Where korvan-cli's log lines and boxes go: standard output (every line as it comes;
// folded into a progress line on a terminal unless --verbose; JSON Lines with --json, the
// frames' lines in them with --verbose only; errors, boxes and the result with --quiet), and
// the --log file, which gets every line whatever happens to standard output. The
// procedure's events tell which lines belong to a frame and how far the transfer is; hints
// also go to standard error.
class CCliOutput {
public:
    // `device`: the one the command line named, for the JSON "start" event.
    CCliOutput(OutputMode mode, std::optional<CLogFile> log, const std::optional<DeviceIdentity>& device = std::nullopt,
               bool verbose = false);

    void Take(const TranscriptEvent& event);
    // The work is over: whatever the progress line still holds, and with --json or --quiet the
    // result.
    void Finish(const JsonResult& result);

private:
    bool WriteStdout(const std::string& text);

    std::mutex m_mutex; // events come from the UI thread and the worker
    std::optional<CLogFile> m_log;
    bool m_logBroken = false;
    // Standard output may be a pipe whose reader has gone (| head) or a terminal that hung
    // up. Nothing the transfer does may depend on it: after the first failed write nothing
    // more is printed, and the update goes on.
    bool m_stdoutBroken = false;
    bool m_logOnly = false; // nothing on standard output
    std::unique_ptr<CTerminalProgress> m_terminal;
    std::unique_ptr<CJsonEvents> m_json;
    std::unique_ptr<CQuietOutput> m_quiet;
};
