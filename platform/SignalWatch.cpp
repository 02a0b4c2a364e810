// SPDX-License-Identifier: MIT
#include "SignalWatch.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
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

CSignalWatch::CSignalWatch(std::initializer_list<int> signalNumbers, Handler handler) : m_handler(std::move(handler))
{
    IgnoreBrokenPipe();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("signal pipe");
    m_read = fds[0];
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_signalPipe = fds[1];
    m_thread = std::thread([this] { Run(); });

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

const char* SignalName(int signo)
{
    switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGALRM: return "SIGALRM";
    case SIGQUIT: return "SIGQUIT";
    case SIGPIPE: return "SIGPIPE";
    default: return "signal";
    }
}
