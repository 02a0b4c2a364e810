// SPDX-License-Identifier: MIT
#pragma once
// A flag that a wait can poll() for beside its own descriptors: set from any thread, it makes
// the descriptor readable until cleared. Lets a cancel reach a wait that sits in poll().

class CWakeEvent {
public:
    CWakeEvent();
    ~CWakeEvent();
    CWakeEvent(const CWakeEvent&) = delete;
    CWakeEvent& operator=(const CWakeEvent&) = delete;

    // Safe from any thread, also from a signal handler.
    void Set();
    void Clear();
    bool IsSet() const;
    // Readable while set; -1 when the system had no descriptor to give.
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};
