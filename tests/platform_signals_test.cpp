// SPDX-License-Identifier: MIT
// Which signals the faces catch while they may run an update: every one whose default action
// would end the program with the port raw and the UPS half-programmed, and SIGHUP; the
// signals of a fault in the program itself stay fatal.

#include "SignalWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <csignal>
#include <map>
#include <mutex>
#include <set>

namespace {

enum class Handling { Caught, Untouched };

struct Expected {
    int signo;
    Handling handling;
    const char* name;
};

std::vector<Expected> SignalTable()
{
    std::vector<Expected> table = {
        {SIGINT, Handling::Caught, "SIGINT"},
        {SIGTERM, Handling::Caught, "SIGTERM"},
        {SIGALRM, Handling::Caught, "SIGALRM"},
        {SIGQUIT, Handling::Caught, "SIGQUIT"},
        {SIGUSR1, Handling::Caught, "SIGUSR1"},
        {SIGUSR2, Handling::Caught, "SIGUSR2"},
        {SIGXCPU, Handling::Caught, "SIGXCPU"},
        {SIGXFSZ, Handling::Caught, "SIGXFSZ"},
        {SIGVTALRM, Handling::Caught, "SIGVTALRM"},
        {SIGPROF, Handling::Caught, "SIGPROF"},
        {SIGPWR, Handling::Caught, "SIGPWR"},
        {SIGIO, Handling::Caught, "SIGIO"},
        {SIGSTKFLT, Handling::Caught, "SIGSTKFLT"},
        {SIGHUP, Handling::Caught, "SIGHUP"},
        // Faults of the program: a core, not a cancel that pretends all is well.
        {SIGSEGV, Handling::Untouched, "SIGSEGV"},
        {SIGBUS, Handling::Untouched, "SIGBUS"},
        {SIGFPE, Handling::Untouched, "SIGFPE"},
        {SIGILL, Handling::Untouched, "SIGILL"},
        {SIGABRT, Handling::Untouched, "SIGABRT"},
        {SIGTRAP, Handling::Untouched, "SIGTRAP"},
        {SIGSYS, Handling::Untouched, "SIGSYS"},
        // SIGPIPE is ignored for the whole process by the watch's own rule, not caught.
        {SIGCHLD, Handling::Untouched, "signal"},
        {SIGWINCH, Handling::Untouched, "signal"},
        {SIGCONT, Handling::Untouched, "signal"},
        {SIGTSTP, Handling::Untouched, "signal"},
        {SIGURG, Handling::Untouched, "signal"},
    };
    static std::vector<std::string> realTimeNames;
    realTimeNames.clear();
    realTimeNames.reserve(static_cast<std::size_t>(SIGRTMAX - SIGRTMIN + 1));
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
        const int n = signo - SIGRTMIN;
        realTimeNames.push_back(n == 0 ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(n));
        table.push_back({signo, Handling::Caught, realTimeNames.back().c_str()});
    }
    return table;
}

// The handler and its flags: what a sigaction query tells apart.
std::pair<void*, int> Disposition(int signo)
{
    struct sigaction current {};
    ::sigaction(signo, nullptr, &current);
    return {reinterpret_cast<void*>(current.sa_handler), current.sa_flags & SA_SIGINFO};
}

TEST(StopSignals, EachSignalIsCaughtWhileWatchedOrLeftAsItWas)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::multiset<int> received;
    const std::vector<Expected> table = SignalTable();
    // A sanitizer may have its own handlers for the fault signals: those must stay.
    std::map<int, std::pair<void*, int>> before;
    for (const Expected& e : table)
        before[e.signo] = Disposition(e.signo);
    {
        CSignalWatch watch(WatchedSignals(), [&](int signo) {
            std::lock_guard lock(mutex);
            received.insert(signo);
            arrived.notify_all();
        });
        for (const Expected& e : table) {
            EXPECT_STREQ(SignalName(e.signo), e.name) << e.signo;
            EXPECT_EQ(Disposition(e.signo) != before[e.signo], e.handling == Handling::Caught) << e.name;
            if (e.handling != Handling::Caught)
                continue;
            // Raised for real: it reaches the handler instead of ending this process.
            ASSERT_EQ(::raise(e.signo), 0) << e.name;
            std::unique_lock lock(mutex);
            EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return received.count(e.signo) == 1; }))
                << e.name;
        }
        // SIGHUP is watched but is no stop request: a running update goes on.
        const std::vector<int>& stops = StopSignals();
        EXPECT_EQ(std::count(stops.begin(), stops.end(), SIGHUP), 0);
        for (const Expected& e : table)
            EXPECT_EQ(std::count(stops.begin(), stops.end(), e.signo),
                      e.handling == Handling::Caught && e.signo != SIGHUP)
                << e.name;
    }
    // The watch gone, every disposition is as it was.
    for (const Expected& e : table)
        EXPECT_EQ(Disposition(e.signo), before[e.signo]) << e.name;
}

} // namespace
