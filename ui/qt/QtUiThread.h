// SPDX-License-Identifier: MIT
#pragma once
// The Qt GUI thread as the dialog's UI thread: tasks from other threads travel as queued
// calls through the event loop, so they are served in order while the GUI keeps running,
// also inside message boxes and other nested loops.

#include "UiThread.h"

#include <QObject>
#include <QThread>

#include <memory>

class CQtUiThread : public IUiThread {
public:
    // Must be constructed on the thread that runs the QApplication.
    CQtUiThread();
    ~CQtUiThread() override;

    bool IsCurrent() const override;
    void Post(std::function<void()> task) override;
    void PumpUntil(const std::function<bool()>& done) override;

private:
    QThread* m_thread;
    // Receiver of the queued tasks; tasks still queued when it goes are dropped.
    std::unique_ptr<QObject> m_context;
};
