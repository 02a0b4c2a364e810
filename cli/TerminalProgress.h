// SPDX-License-Identifier: MIT
#pragma once
#include "FrameLineFolder.h"
#include "ProgressLine.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

// korvan-cli's output on a terminal: the per-frame lines folded into one live line that is
// rewritten in place; every other line printed above it as it comes.
class CTerminalProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `write` receives the text to put on the terminal; false when it could not be written.
    CTerminalProgress(std::function<bool(const std::string&)> write, Clock clock = std::chrono::steady_clock::now);

    // The image about to be sent, to show "of n"; unknown (0) is fine.
    void SetImage(int totalFrames, int recordSize);
    void Line(const std::string& line);
    void Percent(int percent);
    // The transfer is over (or the program ends): the held lines, then a new line below the
    // last progress line so that what follows starts in column one.
    void Finish();

private:
    void Draw();
    void EndProgressLine();

    std::function<bool(const std::string&)> m_write;
    Clock m_clock;
    CFrameLineFolder m_folder;
    ProgressFigures m_figures;
    int m_recordSize = 0;
    bool m_started = false;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start{};
};
