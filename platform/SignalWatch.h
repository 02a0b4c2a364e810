// SPDX-License-Identifier: MIT
#pragma once
// Termination signals turned into ordinary calls on a thread of our own. The handler does
// nothing but write the signal's number into a pipe, which is safe in a handler; the
// watch's thread reads it and calls the face's function, where anything may be done (post
// to the UI thread, log, cancel). A closed pipe on standard output is not a signal here:
// SIGPIPE is ignored for the whole process, and writes that fail report EPIPE instead.

#include <functional>
#include <thread>
#include <vector>

#include <csignal>

class CSignalWatch {
public:
    using Handler = std::function<void(int signo)>;

    // Catches `signalNumbers` until destroyed; `handler` runs on the watch's thread, one signal
    // at a time, in the order they came. One watch at a time per process.
    CSignalWatch(const std::vector<int>& signalNumbers, Handler handler);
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

// Every signal whose default action would end the program while the port is raw and the UPS
// half-programmed: SIGINT, SIGTERM, SIGALRM, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
// SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT and the real-time signals the C library leaves
// free. Caught, each is a stop request. Not among them: SIGHUP (a running update goes on),
// SIGPIPE (ignored), the signals of a fault in the program itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS), which must stay fatal, and SIGKILL and SIGSTOP, which
// cannot be caught.
const std::vector<int>& StopSignals();
// StopSignals and SIGHUP: what a face watches while it may run an update.
std::vector<int> WatchedSignals();

// The short name of a signal for the log ("SIGTERM", "SIGRTMIN+3").
const char* SignalName(int signo);
