// SPDX-License-Identifier: MIT
#include "TransferProgress.h"

// Passes frame events to the line folder and derives the figures from its counts, timing the run
// from its first accepted frame.
CTransferProgress::CTransferProgress(Clock clock) : m_clock(std::move(clock)) {}

CFrameLineFolder::Step CTransferProgress::Event(const UpdateEvent& event)
{
    CFrameLineFolder::Step step = m_folder.Event(event);
    if (step.frameAccepted && !m_started) {
        m_started = true;
        m_start = m_clock();
    }
    return step;
}

ProgressFigures CTransferProgress::Figures() const
{
    // Only the percentage is kept from m_figures; the other fields are worked out on every call.
    ProgressFigures figures = m_figures;
    figures.elapsedSeconds = m_started ? std::chrono::duration<double>(m_clock() - m_start).count() : 0;
    figures.frames = m_folder.AcceptedFrames();
    figures.totalFrames = m_folder.TotalFrames();
    figures.resends = m_folder.Resends();
    // Widened before multiplying, so the product is not confined to int.
    figures.bytes = static_cast<long long>(figures.frames) * m_folder.RecordSize();
    figures.totalBytes = static_cast<long long>(figures.totalFrames) * m_folder.RecordSize();
    return figures;
}
