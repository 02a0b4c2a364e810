// SPDX-License-Identifier: MIT
#pragma once
// The simulated UPS on a serial line: a pseudo-terminal whose slave side the tool opens
// as its COM port, served by a thread of this object.
//
// The server keeps a descriptor of the slave open itself, so the tool closing and
// reopening its port (as it does between the handshake and the transfer) never hangs up
// the line. A hang-up fault closes the master: the tool's port then reports a hang-up
// and the slave path disappears.

#include "UpsDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct PtyUpsOptions {
    UpsSettings device;
    // Each byte in either direction takes 10 bit times at this rate, as on a real 8N1
    // line; 0 passes bytes as fast as the pseudo-terminal does, or paces them at the
    // line's own speed when it is modelled.
    int paceBaud = 0;
    // The line has a speed: the one the tool set on its side (the master sees the slave's
    // settings). A byte counts at the speed the line has when its ten bit times end; one
    // sent at another speed than the UPS listens at arrives garbled, and so does an answer
    // at the UPS's speed to a port set to another.
    bool modelLineSpeed = false;
    // With the speed modelled: each byte takes its ten bit times at that speed.
    bool paceAtLineSpeed = true;
    // Serve at real-time priority (SCHED_FIFO) where the system allows it: a UPS is
    // dedicated hardware, and its paced answers should not wait for a busy machine.
    bool realTime = false;
};

class CPtyUpsServer {
public:
    using Clock = std::chrono::steady_clock;

    explicit CPtyUpsServer(PtyUpsOptions options);
    ~CPtyUpsServer(); // Stop()
    CPtyUpsServer(const CPtyUpsServer&) = delete;
    CPtyUpsServer& operator=(const CPtyUpsServer&) = delete;

    // Creates the pseudo-terminal and starts serving. Throws std::system_error.
    void Start();
    // Whether the serving thread got the real-time priority it was asked for.
    bool RealTime() const { return m_realTime; }
    // The device the tool opens, e.g. /dev/pts/3.
    const std::string& SlavePath() const { return m_slavePath; }
    // Ends the serving thread and closes the line. Safe to call more than once.
    void Stop();
    // Asks the serving thread to end, from any thread (a signal handler's thread too);
    // Stop or the destructor then closes the line.
    void RequestStop();
    // After a hang-up: the cable is plugged in again, on a new pseudo-terminal (see
    // SlavePath), to the same UPS in the state it was left. Throws std::system_error.
    void Reconnect();
    // The faults from now on, for a later run against the same UPS.
    void SetFaults(const UpsFaults& faults);

    // Called on the serving thread after each message, with the lock held: keep it short.
    void SetObserver(std::function<void(const UpsMessage&)> observer);

    // Waits until `done` holds for the results (checked after every message), the line
    // was hung up, or Stop; false when the time ran out first.
    bool WaitUntil(const std::function<bool(const UpsResults&)>& done, std::chrono::milliseconds timeout) const;
    // The end frame arrived or the line was hung up.
    bool WaitForEnd(std::chrono::milliseconds timeout) const;
    // Blocks until the thread has ended (after an end frame with exitAfterUpdate, a
    // hang-up or Stop).
    void WaitUntilFinished() const;
    // Make the serving thread end after the first completed update.
    void SetExitAfterUpdate(bool exit) { m_exitAfterUpdate = exit; }

    // Answers that could not be written to the line (the tool had its port closed for a
    // long time, or the line is gone).
    int UndeliveredAnswers() const;

    // Copies, safe while serving.
    UpsResults Results() const;
    CUpsFlash Flash() const;

private:
    void OpenLine();
    void Serve();
    bool SleepUntil(Clock::time_point when) const; // false when asked to stop
    // The speed the tool's side of the line is set to; 0 when it cannot be read.
    int LineBaud() const;
    std::chrono::nanoseconds ByteTime(int baud) const;
    bool Deliver(const std::string& answer);
    void HangUp();
    void Finish();

    PtyUpsOptions m_options;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    CUpsDevice m_device;
    std::function<void(const UpsMessage&)> m_observer;
    bool m_finished = false;
    int m_undelivered = 0;
    std::atomic<bool> m_exitAfterUpdate = false;

    int m_master = -1;
    int m_slave = -1; // held so that the tool's close never hangs up the line
    const int m_wake; // eventfd: stop request
    std::string m_slavePath;
    bool m_realTime = false;
    std::thread m_thread;
};
