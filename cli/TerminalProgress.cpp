// SPDX-License-Identifier: MIT
#include "TerminalProgress.h"

namespace {
// Back to column one and erase the line: the progress line is redrawn in place.
constexpr const char* kClearLine = "\r\033[K";
} // namespace

CTerminalProgress::CTerminalProgress(std::function<bool(const std::string&)> write, CTransferProgress::Clock clock)
    : m_write(std::move(write)), m_progress(std::move(clock))
{
}

void CTerminalProgress::Line(const std::string& line) { Show(m_progress.Line(line)); }

void CTerminalProgress::Say(const std::string& line)
{
    CFrameLineFolder::Step step{m_progress.Flush()};
    step.print.push_back(line);
    Show(step);
}

void CTerminalProgress::Event(const UpdateEvent& event) { Show(m_progress.Event(event)); }

void CTerminalProgress::Show(const CFrameLineFolder::Step& step)
{
    if (!step.print.empty()) {
        // Any other line ends the run of frames: the last progress line stays on the screen
        // as the transfer's summary, and the lines go below it.
        EndProgressLine();
        for (const std::string& text : step.print)
            m_write(text + "\n");
    }
    if (step.frameAccepted) {
        m_write(kClearLine + FormatProgressLine(m_progress.Figures()));
        m_drawn = true;
    }
}

void CTerminalProgress::EndProgressLine()
{
    if (m_drawn)
        m_write("\n");
    m_drawn = false;
    m_progress.EndRun();
}

void CTerminalProgress::Finish()
{
    EndProgressLine();
    for (const std::string& text : m_progress.Flush())
        m_write(text + "\n");
}
