// SPDX-License-Identifier: MIT
#include "FrameLineFolder.h"

namespace {
// A frame logs a handful of lines; more than this is not a routine frame any more, and
// nothing is held back from the operator for long.
constexpr std::size_t kMostLinesPerFrame = 8;
} // namespace

CFrameLineFolder::Step CFrameLineFolder::Line(const std::string& line)
{
    Step step;
    if (!m_inFlight) {
        step.print.push_back(line);
        return step;
    }
    m_held.push_back(line);
    if (m_held.size() > kMostLinesPerFrame) {
        step.print = Flush();
    }
    return step;
}

CFrameLineFolder::Step CFrameLineFolder::Event(const UpdateEvent& event)
{
    using K = UpdateEvent::Kind;
    Step step;
    const bool routine = m_inFlight &&
                         (event.kind == K::FrameAccepted || (event.kind == K::FrameRefused && event.resent));
    if (routine) {
        step.folded = std::move(m_held);
        step.foldedFrame = event.frame;
        m_held.clear();
        m_inFlight = false;
    } else {
        step.print = Flush();
    }
    switch (event.kind) {
    case K::FrameSent:
        m_inFlight = true;
        m_frames = event.frames;
        m_recordSize = event.recordSize;
        break;
    case K::FrameAccepted:
        ++m_accepted;
        step.frameAccepted = true;
        break;
    case K::FrameRefused:
        if (event.resent)
            ++m_resends;
        break;
    case K::UpdateModeEntered:
        // An update run again starts counting from nothing.
        m_accepted = 0;
        m_resends = 0;
        break;
    default: break;
    }
    return step;
}

std::vector<std::string> CFrameLineFolder::Flush()
{
    std::vector<std::string> lines = std::move(m_held);
    m_held.clear();
    m_inFlight = false;
    return lines;
}
