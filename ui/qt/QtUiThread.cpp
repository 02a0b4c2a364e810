// SPDX-License-Identifier: MIT
#include "QtUiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

CQtUiThread::CQtUiThread() : m_thread(QThread::currentThread()), m_context(std::make_unique<QObject>()) {}

CQtUiThread::~CQtUiThread() = default;

bool CQtUiThread::IsCurrent() const { return QThread::currentThread() == m_thread; }

void CQtUiThread::Post(std::function<void()> task)
{
    QMetaObject::invokeMethod(
        m_context.get(), [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void CQtUiThread::PumpUntil(const std::function<bool()>& done)
{
    // Whoever makes done() true posts afterwards, and a posted task wakes the wait.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
