// SPDX-License-Identifier: MIT
#include "SignalWatch.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Written by the handler, which may run on any thread at any moment: a plain int that is
// set before the handlers are installed and cleared after they are gone.
volatile int g_signalPipe = -1;
constexpr unsigned char kStopWatch = 0;

extern "C" void OnSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // A full pipe means the same signals are pending already; dropping this one is fine.
    if (g_signalPipe >= 0 && ::write(g_signalPipe, &byte, 1) < 0) {}
    errno = saved;
}

} // namespace

void CSignalWatch::IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

CSignalWatch::CSignalWatch(const std::vector<int>& signalNumbers, Handler handler) : m_handler(std::move(handler))
{
    IgnoreBrokenPipe();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("signal pipe");
    m_read = fds[0];
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_signalPipe = fds[1];
    // The watch's own thread never takes one of these signals: any other thread does, and
    // the handler only writes to the pipe. Under the thread sanitizer a handler waits until
    // its thread next calls into the C library, and this thread, parked in read(), would hold
    // the signal back for good.
    sigset_t watched;
    sigemptyset(&watched);
    for (int signo : signalNumbers)
        sigaddset(&watched, signo);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &watched, &previous);
    m_thread = std::thread([this] { Run(); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls carry on: the program's own waits decide when to stop.
    action.sa_flags = SA_RESTART;
    for (int signo : signalNumbers) {
        struct sigaction previous {};
        if (::sigaction(signo, &action, &previous) == 0)
            m_previous.emplace_back(signo, previous);
    }
}

CSignalWatch::~CSignalWatch()
{
    for (auto& [signo, previous] : m_previous)
        ::sigaction(signo, &previous, nullptr);
    const int write = g_signalPipe;
    if (::write(write, &kStopWatch, 1) < 0) {}
    m_thread.join();
    g_signalPipe = -1;
    ::close(write);
    ::close(m_read);
}

void CSignalWatch::Run()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(m_read, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kStopWatch)
            return;
        m_handler(byte);
    }
}

const std::vector<int>& StopSignals()
{
    static const std::vector<int> signals = [] {
        std::vector<int> list{SIGINT,  SIGTERM,   SIGALRM, SIGQUIT, SIGUSR1, SIGUSR2,  SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};
        // SIGRTMIN is above the ones the C library keeps for its threads.
        for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
            list.push_back(signo);
        return list;
    }();
    return signals;
}

std::vector<int> WatchedSignals()
{
    std::vector<int> list = StopSignals();
    list.push_back(SIGHUP);
    return list;
}

const char* SignalName(int signo)
{
    switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGALRM: return "SIGALRM";
    case SIGQUIT: return "SIGQUIT";
    case SIGPIPE: return "SIGPIPE";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGPWR: return "SIGPWR";
    case SIGIO: return "SIGIO";
    case SIGSTKFLT: return "SIGSTKFLT";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: break;
    }
    // "SIGRTMIN+n", made once for every real-time signal: the log may name any of them.
    static const std::vector<std::string> realTime = [] {
        std::vector<std::string> names;
        for (int n = 0; n <= SIGRTMAX - SIGRTMIN; ++n)
            names.push_back(n == 0 ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(n));
        return names;
    }();
    if (signo >= SIGRTMIN && signo <= SIGRTMAX)
        return realTime[static_cast<std::size_t>(signo - SIGRTMIN)].c_str();
    return "signal";
}
