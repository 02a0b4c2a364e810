// SPDX-License-Identifier: MIT
#pragma once
#include "TransferProgress.h"

#include <functional>
#include <string>

// korvan-cli's output on a terminal: the per-frame lines folded into one live line that is
// rewritten in place; every other line printed above it as it comes.
class CTerminalProgress {
public:
    // `write` receives the text to put on the terminal.
    CTerminalProgress(std::function<bool(const std::string&)> write,
                      CTransferProgress::Clock clock = std::chrono::steady_clock::now);

    void Percent(int percent) { m_progress.Percent(percent); }
    void Line(const std::string& line);
    // A line that is never folded (a message box): what is held goes out before it.
    void Say(const std::string& line);
    void Event(const UpdateEvent& event);
    // The transfer is over (or the program ends): a new line below the last progress line,
    // so that what follows starts in column one, then the lines still held.
    void Finish();

private:
    void Show(const CFrameLineFolder::Step& step);
    void EndProgressLine();

    std::function<bool(const std::string&)> m_write;
    CTransferProgress m_progress;
    bool m_drawn = false;
};
