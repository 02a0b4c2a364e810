// SPDX-License-Identifier: MIT
#pragma once
// Termination signals turned into ordinary calls on a thread of our own. The handler does
// nothing but write the signal's number into a pipe, which is safe in a handler; the
// watch's thread reads it and calls the face's function, where anything may be done (post
// to the UI thread, log, cancel). A closed pipe on standard output is not a signal here:
// SIGPIPE is ignored for the whole process, and writes that fail report EPIPE instead.

#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include <csignal>

class CSignalWatch {
public:
    using Handler = std::function<void(int signo)>;

    // Catches `signalNumbers` until destroyed; `handler` runs on the watch's thread, one signal
    // at a time, in the order they came. One watch at a time per process.
    CSignalWatch(std::initializer_list<int> signalNumbers, Handler handler);
    ~CSignalWatch(); // the earlier dispositions come back
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

    static void IgnoreBrokenPipe();

private:
    void Run();

    Handler m_handler;
    std::vector<std::pair<int, struct sigaction>> m_previous;
    int m_read = -1;
    std::thread m_thread;
};

// The short name of a signal for the log ("SIGTERM").
const char* SignalName(int signo);
