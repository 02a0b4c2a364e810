// SPDX-License-Identifier: MIT
#pragma once
// The thread that owns the dialog's controls. A control call from any other thread is
// carried over to it and waited for, as a synchronous window message would be.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

class IUiThread {
public:
    virtual ~IUiThread() = default;

    // True on the thread that owns the controls.
    virtual bool IsCurrent() const = 0;
    // Queue a task for the owning thread; safe from any thread.
    virtual void Post(std::function<void()> task) = 0;
    // Serve queued tasks (and, for a real toolkit, window events) on the owning thread
    // until done() is true. Other threads wake it with Post().
    virtual void PumpUntil(const std::function<bool()>& done) = 0;

    // Run f on the owning thread and wait for its result. On the owning thread itself
    // f runs at once, so nested calls never deadlock.
    template <class F> auto Invoke(F&& f) -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        if (IsCurrent())
            return f();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        Post([task] { (*task)(); });
        return result.get();
    }
};
