// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <vector>

// Picks the transfer's per-frame lines out of the log: "k Wr", the UPS's answer (on the HID
// link after the byte counts), "k Rd" and the answer again when it was accepted. On a terminal they become one progress
// line; every other line must still reach the operator, in order. A line is only taken as an answer once the line after
// it confirms it ("k Rd" after "k Wr", the next frame or the end after "k Rd"), so a failure logged where an answer was
// expected ("read data Err") is printed, never folded away.
class CFrameLineFolder {
public:
    struct Step {
        std::vector<std::string> print; // lines to show as they are, in order
        bool frameAccepted = false;     // the UPS acknowledged one more frame
    };

    Step Take(const std::string& line);
    // The lines still held when the log ends (the transfer stopped after a "k Wr").
    std::vector<std::string> Flush();

    int AcceptedFrames() const { return m_accepted; }
    // Frames the UPS refused and got again (the serial link re-sends).
    int Resends() const { return m_resends; }

private:
    enum class State { Idle, AfterWrite, AfterRead };
    Step Restart(const std::string& line, Step step);

    State m_state = State::Idle;
    std::vector<std::string> m_held; // folded so far in the current frame, printed if it breaks off
    std::string m_frame;             // "k" of the current frame
    std::string m_answer;
    int m_accepted = 0;
    int m_resends = 0;
};
