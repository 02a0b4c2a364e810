// SPDX-License-Identifier: MIT
#include "WorkerThread.h"

#include <functional>
#include <memory>

CWorkerThread::~CWorkerThread()
{
    if (m_thread.joinable())
        WaitPumping();
}

std::uint32_t CWorkerThread::Start(std::function<unsigned()> fn)
{
    if (m_thread.joinable())
        WaitPumping();
    m_running = true;
    m_thread = std::thread([this, fn = std::move(fn), before = m_beforeBody] {
        if (before)
            before();
        fn();
        m_running = false;
        // Wake a UI thread that is pumping while it waits for us.
        m_ui.Post([] {});
    });
    return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(m_thread.get_id()));
}

void CWorkerThread::WaitPumping()
{
    if (!m_thread.joinable())
        return;
    if (m_ui.IsCurrent()) {
        m_ui.PumpUntil([this] { return !m_running.load(); });
        // The worker's display updates are queued without waiting; a marker queued behind
        // them shows when the last one has been served.
        auto drained = std::make_shared<std::atomic<bool>>(false);
        m_ui.Post([drained] { *drained = true; });
        m_ui.PumpUntil([drained] { return drained->load(); });
    }
    // A wait nested in the pumping above (a close request, say) may have joined it.
    if (m_thread.joinable())
        m_thread.join();
}
