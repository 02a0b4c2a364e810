// SPDX-License-Identifier: MIT
#include "TransferProgress.h"

// Combines the folder's counts, the image size and a clock into the figures of a transfer. Take
// feeds the folder and starts the clock at the first accepted frame; Figures works on a copy, so
// asking changes nothing.
CTransferProgress::CTransferProgress(Clock clock) : m_clock(std::move(clock)) {}

void CTransferProgress::SetImage(int totalFrames, int recordSize)
{
    m_recordSize = recordSize;
    m_figures.totalFrames = totalFrames;
    // Widened before multiplying, so a large image cannot overflow int.
    m_figures.totalBytes = static_cast<long long>(totalFrames) * recordSize;
}

CFrameLineFolder::Step CTransferProgress::Take(const std::string& line)
{
    CFrameLineFolder::Step step = m_folder.Take(line);
    if (step.frameAccepted && !m_started) {
        m_started = true;
        m_start = m_clock();
    }
    return step;
}

ProgressFigures CTransferProgress::Figures() const
{
    ProgressFigures figures = m_figures;
    figures.elapsedSeconds = m_started ? std::chrono::duration<double>(m_clock() - m_start).count() : 0;
    figures.frames = m_folder.AcceptedFrames();
    figures.resends = m_folder.Resends();
    // Counted in whole records: 10 frames of 32 bytes give 320, and 0 while no record size is set.
    figures.bytes = static_cast<long long>(figures.frames) * m_recordSize;
    return figures;
}
