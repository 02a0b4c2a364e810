// SPDX-License-Identifier: MIT
#include "FrameLineFolder.h"

#include <algorithm>
#include <cctype>

namespace {

// "k Wr" / "k Rd" as the transfer writes them: the frame number, one space, the word.
bool IsFrameLine(const std::string& line, const char* word, std::string& frame)
{
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || space == 0 || line.compare(space + 1, std::string::npos, word) != 0)
        return false;
    if (!std::all_of(line.begin(), line.begin() + static_cast<long>(space),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    frame = line.substr(0, space);
    return true;
}

} // namespace

CFrameLineFolder::Step CFrameLineFolder::Restart(const std::string& line, Step step)
{
    for (std::string& held : m_held)
        step.print.push_back(std::move(held));
    m_held.clear();
    m_state = State::Idle;
    std::string frame;
    if (IsFrameLine(line, "Wr", frame)) {
        m_frame = frame;
        m_held.push_back(line);
        m_state = State::AfterWrite;
    } else {
        step.print.push_back(line);
    }
    return step;
}

CFrameLineFolder::Step CFrameLineFolder::Take(const std::string& line)
{
    std::string frame;
    switch (m_state) {
    case State::Idle: return Restart(line, {});
    case State::AfterWrite:
        m_answer = line;
        m_held.push_back(line);
        m_state = State::AfterAnswer;
        return {};
    case State::AfterAnswer:
        if (IsFrameLine(line, "Rd", frame) && frame == m_frame) {
            m_held.push_back(line);
            m_state = State::AfterRead;
            return {};
        }
        return Restart(line, {});
    case State::AfterRead:
        if (line == m_answer) {
            m_held.clear();
            m_state = State::Idle;
            ++m_accepted;
            return Step{{}, true};
        }
        // Refused: the transfer sends the frame again (a new "k Wr") or gives up. The refused
        // answer stays folded when the frame goes again; a failure is printed with its frame.
        if (IsFrameLine(line, "Wr", frame)) {
            ++m_resends;
            m_held.clear();
            return Restart(line, {});
        }
        return Restart(line, {});
    }
    return {};
}

std::vector<std::string> CFrameLineFolder::Flush()
{
    std::vector<std::string> lines = std::move(m_held);
    m_held.clear();
    m_state = State::Idle;
    return lines;
}
