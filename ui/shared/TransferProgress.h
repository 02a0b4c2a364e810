// SPDX-License-Identifier: MIT
#pragma once
#include "FrameLineFolder.h"
#include "ProgressLine.h"

#include <chrono>
#include <functional>

// How far the transfer is, from the procedure's frame events and its percentage as they
// come: what the terminal's progress line and the JSON progress events both show.
class CTransferProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit CTransferProgress(Clock clock);

    void Percent(int percent) { m_figures.percent = percent; }
    CFrameLineFolder::Step Line(const std::string& line) { return m_folder.Line(line); }
    // The first acknowledged frame starts the clock.
    CFrameLineFolder::Step Event(const UpdateEvent& event);
    std::vector<std::string> Flush() { return m_folder.Flush(); }
    // The run of frames is over; a later one (the update run again) starts a new clock.
    void EndRun() { m_started = false; }
    ProgressFigures Figures() const;

private:
    Clock m_clock;
    CFrameLineFolder m_folder;
    ProgressFigures m_figures;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start{};
};
