// SPDX-License-Identifier: MIT
#pragma once
// A request to stop waiting on a link, raised from any thread. Waits that poll() add Fd()
// to their set; waits that sleep on a condition variable register a waker. The request
// stays raised until Clear, so that a wait begun after it ends at once too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CWaitInterrupt {
public:
    CWaitInterrupt();
    ~CWaitInterrupt();
    CWaitInterrupt(const CWaitInterrupt&) = delete;
    CWaitInterrupt& operator=(const CWaitInterrupt&) = delete;

    void Raise();
    // Only while nothing waits: the link is being opened anew.
    void Clear();
    bool IsRaised() const { return m_raised.load(); }
    // Readable while raised; -1 when the system gave no eventfd (then only IsRaised and
    // the wakers tell).
    int Fd() const { return m_fd; }
    // Waits `timeout` unless raised first; true when raised.
    bool Wait(std::chrono::milliseconds timeout) const;

    // `wake` is called on the raising thread, after IsRaised has become true. It must not
    // add or remove wakers.
    using WakerId = std::uint64_t;
    WakerId AddWaker(std::function<void()> wake);
    void RemoveWaker(WakerId id);

private:
    int m_fd = -1;
    std::atomic<bool> m_raised{false};
    std::mutex m_mutex;
    std::vector<std::pair<WakerId, std::function<void()>>> m_wakers;
    WakerId m_nextId = 1;
};
