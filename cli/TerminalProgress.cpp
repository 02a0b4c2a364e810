// SPDX-License-Identifier: MIT
#include "TerminalProgress.h"

namespace {
// Back to column one and erase the line: the progress line is redrawn in place.
constexpr const char* kClearLine = "\r\033[K";
} // namespace

CTerminalProgress::CTerminalProgress(std::function<bool(const std::string&)> write, Clock clock)
    : m_write(std::move(write)), m_clock(std::move(clock))
{
}

void CTerminalProgress::SetImage(int totalFrames, int recordSize)
{
    m_recordSize = recordSize;
    m_figures.totalFrames = totalFrames;
    m_figures.totalBytes = static_cast<long long>(totalFrames) * recordSize;
}

void CTerminalProgress::Draw()
{
    m_figures.elapsedSeconds = std::chrono::duration<double>(m_clock() - m_start).count();
    m_figures.frames = m_folder.AcceptedFrames();
    m_figures.resends = m_folder.Resends();
    m_figures.bytes = static_cast<long long>(m_figures.frames) * m_recordSize;
    m_write(kClearLine + FormatProgressLine(m_figures));
    m_drawn = true;
}

void CTerminalProgress::Line(const std::string& line)
{
    CFrameLineFolder::Step step = m_folder.Take(line);
    if (!step.print.empty()) {
        // Any other line ends the run of frames: the last progress line stays on the screen
        // as the transfer's summary, and the lines go below it.
        EndProgressLine();
        for (const std::string& text : step.print)
            m_write(text + "\n");
    }
    if (step.frameAccepted) {
        if (!m_started)
            m_start = m_clock();
        m_started = true;
        Draw();
    }
}

void CTerminalProgress::Percent(int percent) { m_figures.percent = percent; }

void CTerminalProgress::EndProgressLine()
{
    if (m_drawn)
        m_write("\n");
    m_drawn = false;
    m_started = false;
}

void CTerminalProgress::Finish()
{
    EndProgressLine();
    for (const std::string& text : m_folder.Flush())
        m_write(text + "\n");
}
