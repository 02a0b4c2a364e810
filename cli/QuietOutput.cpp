// SPDX-License-Identifier: MIT
#include "QuietOutput.h"

#include <cstdio>

// Passes errors and message boxes to the write function at once and drops other log lines. Events
// only update the progress counters, whose figures Finish reads once for the closing line.
CQuietOutput::CQuietOutput(std::function<bool(const std::string&)> write, CTransferProgress::Clock clock)
    : m_write(std::move(write)), m_progress(std::move(clock))
{
}

void CQuietOutput::Line(const std::string& text, LogLevel level)
{
    if (level == LogLevel::Error)
        m_write(text + "\n");
}

void CQuietOutput::Finish(const JsonResult& result) { m_write(FormatResultLine(result, m_progress.Figures()) + "\n"); }

std::string FormatResultLine(const JsonResult& result, const ProgressFigures& figures)
{
    std::string line = "Result: " + result.status + " (exit status " + std::to_string(result.exitCode) + ")";
    // The test is on the total, so a known image with no frame accepted still shows "0 of 1030
    // frames, 0 resends".
    if (figures.totalFrames > 0)
        line += ": " + std::to_string(figures.frames) + " of " + std::to_string(figures.totalFrames) + " frames, " +
                std::to_string(figures.resends) + (figures.resends == 1 ? " resend" : " resends");
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", result.durationSeconds);
    return line + ", " + seconds;
}
