// SPDX-License-Identifier: MIT
#pragma once
// One worker thread of the dialog. The owner never blocks its UI thread on it: it pumps
// the UI thread's queue until the worker has finished, then joins.

#include "UiThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class CWorkerThread {
public:
    explicit CWorkerThread(IUiThread& ui) : m_ui(ui) {}
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts fn on a new thread; an earlier, finished run is joined first. Nothing reads
    // the worker's exit code. Returns the new thread's identifier.
    std::uint32_t Start(std::function<unsigned()> fn);
    bool IsRunning() const { return m_running.load(); }
    // Serve the UI thread until the worker has ended, then join it.
    void WaitPumping();
    // Runs on each new thread before its body: what a thread the system is slow to
    // schedule would let happen first (the tests' seam).
    void SetBeforeBody(std::function<void()> hook) { m_beforeBody = std::move(hook); }

private:
    IUiThread& m_ui;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::function<void()> m_beforeBody;
};
