// SPDX-License-Identifier: MIT
#pragma once
#include "UpdateEvent.h"

#include <string>
#include <vector>

// Folds the routine lines of each frame out of the log: what the procedure logs between
// reporting a frame sent and the UPS's acknowledgement of it ("k Wr", the answer, "k Rd", ...).
// The lines are held while the frame is on its way and dropped when the frame is accepted or
// refused and sent again; any other ending (a failure, the end of the log) prints them, in
// order, before what follows. Which lines belong to a frame is told by the events, never
// read from the lines themselves.
class CFrameLineFolder {
public:
    struct Step {
        std::vector<std::string> print; // lines to show as they are, in order
        bool frameAccepted = false;     // the UPS acknowledged one more frame
        std::vector<std::string> folded; // the lines of the frame that ended routinely
        int foldedFrame = 0;             // that frame
    };

    Step Line(const std::string& line);
    Step Event(const UpdateEvent& event);
    // The lines still held when the log ends.
    std::vector<std::string> Flush();

    int AcceptedFrames() const { return m_accepted; }
    int TotalFrames() const { return m_frames; }
    int RecordSize() const { return m_recordSize; }
    // Frames the UPS refused and got again (the serial link re-sends).
    int Resends() const { return m_resends; }

private:
    bool m_inFlight = false;
    std::vector<std::string> m_held;
    int m_accepted = 0;
    int m_resends = 0;
    int m_frames = 0;
    int m_recordSize = 0;
};
