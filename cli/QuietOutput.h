// SPDX-License-Identifier: MIT
#pragma once
#include "JsonEvents.h"
#include "LogLevel.h"
#include "TransferProgress.h"

#include <functional>
#include <string>

// korvan-cli --quiet: the log's errors and the message boxes as they come, then one line
// with the result. Which lines are errors is the level they were logged with; how far the
// transfer got comes from the frame events.
class CQuietOutput {
public:
    explicit CQuietOutput(std::function<bool(const std::string&)> write,
                          CTransferProgress::Clock clock = std::chrono::steady_clock::now);

    void Line(const std::string& text, LogLevel level);
    void Box(const std::string& line) { m_write(line + "\n"); }
    void Event(const UpdateEvent& event) { m_progress.Event(event); }
    void Finish(const JsonResult& result);

private:
    std::function<bool(const std::string&)> m_write;
    CTransferProgress m_progress;
};

// "Result: success (exit status 0): 1030 of 1030 frames, 2 resends, 41.3 s"; without the
// frames when none was sent.
std::string FormatResultLine(const JsonResult& result, const ProgressFigures& figures);
