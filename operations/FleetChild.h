// SPDX-License-Identifier: MIT
#pragma once
// One unit's korvan-cli, started from this very program (no shell, no search of PATH) in
// a process group of its own, so that the terminal's Ctrl-C reaches the parent only and
// each child is cancelled exactly once, by the parent. Standard output and error come back
// on one pipe; standard input is /dev/null.

#include <string>
#include <sys/types.h>
#include <vector>

class CFleetChild {
public:
    // `arguments` without the program's name. False, with `error` set, when it did not start.
    bool Start(const std::vector<std::string>& arguments, std::string& error);
    ~CFleetChild(); // a child still running is killed and waited for: none outlives its watch

    CFleetChild() = default;
    CFleetChild(CFleetChild&& other) noexcept;
    CFleetChild(const CFleetChild&) = delete;
    CFleetChild& operator=(const CFleetChild&) = delete;
    CFleetChild& operator=(CFleetChild&&) = delete;

    int Output() const { return m_out; }
    bool Running() const { return m_pid > 0 && !m_ended; }
    // Reads what is there: false at the end of the output. Whole lines go to `lines`.
    bool Read(std::vector<std::string>& lines);
    void Signal(int signo) const;
    // Waits for the end; the wait status.
    int Wait();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
    int m_status = 0;
    std::string m_pending;
};
