// SPDX-License-Identifier: MIT
#pragma once
#include "FrameLineFolder.h"
#include "ProgressLine.h"

#include <chrono>
#include <functional>

// How far the transfer is, from the log lines and the percentage as they come: what the
// terminal's progress line and the JSON progress events both show.
class CTransferProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit CTransferProgress(Clock clock);

    // The image about to be sent, for "of n"; unknown (0) is fine.
    void SetImage(int totalFrames, int recordSize);
    void Percent(int percent) { m_figures.percent = percent; }
    // The first acknowledged frame starts the clock.
    CFrameLineFolder::Step Take(const std::string& line);
    std::vector<std::string> Flush() { return m_folder.Flush(); }
    // The run of frames is over; a later one (the update run again) starts a new clock.
    void EndRun() { m_started = false; }
    ProgressFigures Figures() const;

private:
    Clock m_clock;
    CFrameLineFolder m_folder;
    ProgressFigures m_figures;
    int m_recordSize = 0;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start{};
};
