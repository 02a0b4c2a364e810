#include "WorkerThread.h"

#include <functional>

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
    m_thread = std::thread([this, fn = std::move(fn)] {
        m_exitCode = fn();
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
    if (m_ui.IsCurrent())
        m_ui.PumpUntil([this] { return !m_running.load(); });
    m_thread.join();
}
