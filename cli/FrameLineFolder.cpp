// SPDX-License-Identifier: MIT
#include "FrameLineFolder.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::size_t kMostLinesBeforeRead = 3;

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
        if (IsFrameLine(line, "Rd", frame) && frame == m_frame && m_held.size() > 1) {
            m_answer = m_held.back();
            m_held.push_back(line);
            m_state = State::AfterRead;
            return {};
        }
        // Between "k Wr" and "k Rd" come the answer and, on the HID link, the byte counts of
        // the write and the read. More than that is not a frame: a failure with its help lines.
        if (m_held.size() > kMostLinesBeforeRead)
            return Restart(line, {});
        m_held.push_back(line);
        return {};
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
