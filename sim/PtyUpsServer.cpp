// SPDX-License-Identifier: MIT
#include "PtyUpsServer.h"

#include "BaudRates.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

// Must come right after the call that failed, before anything else can change errno.
[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

timespec Timeout(std::chrono::nanoseconds left)
{
    // A deadline that has just passed gives a negative time, which ppoll would reject. For the
    // rest, 1.5 s becomes 1 s and 500,000,000 ns.
    left = std::max(left, std::chrono::nanoseconds(0));
    return {static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
}

} // namespace

CPtyUpsServer::CPtyUpsServer(PtyUpsOptions options)
    : m_options(options), m_device(options.device), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wake < 0)
        ThrowErrno("eventfd");
}

CPtyUpsServer::~CPtyUpsServer()
{
    // The thread polls m_wake, so it has to be joined before that descriptor is closed.
    Stop();
    ::close(m_wake);
}

void CPtyUpsServer::Start()
{
    // The line is opened before the thread starts, because Serve polls m_master at once and a
    // failure to open can then reach the caller as an exception.
    OpenLine();
    m_thread = std::thread([this] { Serve(); });
    if (m_options.realTime) {
        sched_param priority{};
        priority.sched_priority = 1;
        // Real-time scheduling may be refused for lack of privilege; the server then runs on as
        // normal and m_realTime is false.
        m_realTime = ::pthread_setschedparam(m_thread.native_handle(), SCHED_FIFO, &priority) == 0;
    }
}

// The join waits for Serve to end by itself, as nothing here asks it to. m_finished is cleared
// before the new thread starts, or WaitUntil would take the new session for an ended one. Start
// opens a new pseudo-terminal, so the slave path may change.
void CPtyUpsServer::Reconnect()
{
    if (m_thread.joinable())
        m_thread.join(); // it ended with the hang-up
    {
        std::lock_guard lock(m_mutex);
        for (int* fd : {&m_master, &m_slave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        m_device.Reconnect();
        m_finished = false;
    }
    Start();
}

void CPtyUpsServer::SetFaults(const UpsFaults& faults)
{
    std::lock_guard lock(m_mutex);
    m_device.SetFaults(faults);
}

void CPtyUpsServer::OpenLine()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        ThrowErrno("posix_openpt");
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0)
        ThrowErrno("pseudo-terminal slave");
    m_slavePath = name;
    if (::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0)
        ThrowErrno("fcntl");

    // Kept open along with the master: on Linux the master reports a hang-up once the last slave
    // descriptor is closed, so without this one Serve would end whenever the tool closed its port.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_slave < 0)
        ThrowErrno(name);
    // Raw until the tool sets the line up itself: a fresh pty echoes, and the echo of an
    // answer would come back to us as input.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0)
        ThrowErrno("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0)
        ThrowErrno("tcsetattr");
}

// Takes no lock and does not join, so it returns at once. The thread polls the descriptor without
// reading it, so the request stays set and ends later waits too.
void CPtyUpsServer::RequestStop()
{
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {
        // Only an overflowing counter fails; the request stands then anyway.
    }
}

// Joins before locking, because the thread needs m_mutex to finish. The observer runs on that
// thread and so must not call this. A repeated call finds nothing to join and descriptors of -1,
// which it skips.
void CPtyUpsServer::Stop()
{
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    for (int* fd : {&m_master, &m_slave}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_finished = true;
    m_changed.notify_all();
}

void CPtyUpsServer::SetObserver(std::function<void(const UpsMessage&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

// The end of the server ends the wait but is not a success in itself: the condition is checked
// once more, and false comes back if it does not hold. It runs under the lock, so it must not call
// back into this object.
bool CPtyUpsServer::WaitUntil(const std::function<bool(const UpsResults&)>& done,
                              std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_finished || done(m_device.Results()); }) &&
           done(m_device.Results());
}

bool CPtyUpsServer::WaitForEnd(std::chrono::milliseconds timeout) const
{
    return WaitUntil([](const UpsResults& r) { return r.endFrameSeen || r.hungUp; }, timeout);
}

void CPtyUpsServer::WaitUntilFinished() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_finished; });
}

UpsResults CPtyUpsServer::Results() const
{
    std::lock_guard lock(m_mutex);
    return m_device.Results();
}

int CPtyUpsServer::UndeliveredAnswers() const
{
    std::lock_guard lock(m_mutex);
    return m_undelivered;
}

CUpsFlash CPtyUpsServer::Flash() const
{
    std::lock_guard lock(m_mutex);
    return m_device.Flash();
}

int CPtyUpsServer::LineBaud() const
{
    // On Linux the master reads the settings of the slave side, so this is the speed the tool has
    // set. A failure gives 0, for which ByteTime gives no pacing unless paceBaud is set.
    termios tio{};
    if (::tcgetattr(m_master, &tio) != 0)
        return 0;
    return BaudRateOf(::cfgetospeed(&tio));
}

// A positive paceBaud replaces the given speed; otherwise pacing needs both modelLineSpeed and
// paceAtLineSpeed. At 9600 baud a byte takes 1,041,666 ns, at 115200 baud 86,805 ns. Zero means no
// pacing.
std::chrono::nanoseconds CPtyUpsServer::ByteTime(int baud) const
{
    // 8N1: a start bit, eight data bits and a stop bit.
    if (m_options.paceBaud > 0)
        baud = m_options.paceBaud;
    else if (!m_options.modelLineSpeed || !m_options.paceAtLineSpeed)
        baud = 0;
    return baud > 0 ? std::chrono::nanoseconds(10 * 1'000'000'000LL / baud) : std::chrono::nanoseconds(0);
}

void CPtyUpsServer::Serve()
{
    using namespace std::chrono;
    // Paced answers are timed to the microsecond; the default slack of the thread's
    // timers (50 us) would add up over thousands of frames.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const bool model = m_options.modelLineSpeed;
    Clock::time_point rxFree{}; // when the receive and transmit sides of the simulated
    Clock::time_point txFree{}; // wire are next idle
    std::uint8_t buffer[4096];

    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN)
            break;
        if (!(fds[0].revents & POLLIN))
            break; // hung up or broken: nothing more will come, and waking again would spin
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break; // cannot happen while we hold the slave; do not spin if it does
        const Clock::time_point now = Clock::now();

        for (ssize_t i = 0; i < n; ++i) {
            // The byte leaves at the speed the line has as it starts, and counts at the one
            // it has as its ten bit times end.
            const nanoseconds byteTime = ByteTime(model ? LineBaud() : 0);
            // Bytes read in one go are spread out as on a wire: at 9600 baud three of them end
            // about 1.04, 2.08 and 3.12 ms after the read. After an idle spell the count starts
            // from now and not from a time long past.
            rxFree = std::max(rxFree, now) + byteTime;
            const Clock::time_point arrival = byteTime.count() > 0 ? rxFree : now;
            bool garbled = false;
            // Without the model the receive time is not slept out here. A paced arrival then lies
            // ahead of the clock, and the wait before the answer makes up for it.
            if (model) {
                if (!SleepUntil(arrival))
                    return Finish();
                std::lock_guard lock(m_mutex);
                garbled = LineBaud() != m_device.ListenBaud(arrival);
            }
            std::optional<UpsReply> reply;
            bool updateDone = false;
            int answerBaud = 0;
            {
                std::lock_guard lock(m_mutex);
                // An answer goes out at the speed its message came in at.
                answerBaud = m_device.ListenBaud(arrival);
                const std::size_t before = m_device.Results().messages.size();
                reply = garbled ? m_device.FeedGarbled(buffer[i], arrival) : m_device.FeedByte(buffer[i], arrival);
                if (m_observer && m_device.Results().messages.size() != before)
                    m_observer(m_device.Results().messages.back());
                // Noted under the lock but acted on at the end of the loop body, so the answer to
                // the end frame still goes out before the server finishes.
                updateDone = m_device.Results().endFrameSeen;
            }
            m_changed.notify_all();
            if (reply && reply->hangUp) {
                if (!SleepUntil(arrival + reply->delay))
                    return Finish();
                HangUp();
                return Finish();
            }
            if (reply && !reply->answer.empty()) {
                Clock::time_point sent = arrival + reply->delay;
                const nanoseconds answerByteTime = ByteTime(answerBaud);
                if (answerByteTime.count() > 0) {
                    // The answer is written in one piece at the moment its last byte would have
                    // left: 10 bytes at 9600 baud take about 10.4 ms, counted from the end of the
                    // reply's delay or of the previous answer, whichever is later.
                    sent = std::max(sent, txFree) + answerByteTime * static_cast<int>(reply->answer.size());
                    txFree = sent;
                }
                if (!SleepUntil(sent))
                    return Finish();
                std::string answer = reply->answer;
                // Checked after the sleep, so the speed that counts is the one the tool has set
                // when the answer is written, not the one it had when it asked.
                if (model && LineBaud() != answerBaud) {
                    std::transform(answer.begin(), answer.end(), answer.begin(), [](char c) {
                        return static_cast<char>(CUpsDevice::Garble(static_cast<std::uint8_t>(c)));
                    });
                    std::lock_guard lock(m_mutex);
                    m_device.NoteGarbledAnswer(answer.size());
                }
                if (!Deliver(answer)) {
                    std::lock_guard lock(m_mutex);
                    ++m_undelivered;
                }
            }
            if (updateDone && m_exitAfterUpdate)
                return Finish();
        }
    }
    Finish();
}

// True once the time has come, false if a stop is requested first. Sleeping in ppoll on m_wake
// lets a stop cut the wait short; after a signal or an early return the loop measures the time
// left again. A time already past gives true without a look at m_wake.
bool CPtyUpsServer::SleepUntil(Clock::time_point when) const
{
    for (;;) {
        const auto left = when - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        pollfd fd{m_wake, POLLIN, 0};
        const timespec timeout = Timeout(left);
        const int ready = ::ppoll(&fd, 1, &timeout, nullptr);
        if (ready > 0)
            return false;
    }
}

// Has one second for the whole answer, however many pieces it takes. The master is non-blocking,
// so a full queue gives EAGAIN and ppoll waits for room. False can mean that part of the answer
// went out. A stop request does not shorten this wait.
bool CPtyUpsServer::Deliver(const std::string& answer)
{
    // The tool may have its port closed right now; the bytes then wait in the line's queue
    // (and its next open flushes them, as a real port would have lost them).
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = ::write(m_master, answer.data() + sent, answer.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd fd{m_master, POLLOUT, 0};
        const timespec timeout = Timeout(deadline - Clock::now());
        if (Clock::now() >= deadline || ::ppoll(&fd, 1, &timeout, nullptr) <= 0)
            return false;
    }
    return true;
}

// Closing the master is what the tool sees as a hang-up. The -1 keeps Stop and Reconnect from
// closing the same numbers again, which may belong to other files by then.
void CPtyUpsServer::HangUp()
{
    std::lock_guard lock(m_mutex);
    for (int* fd : {&m_master, &m_slave}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// The flag is set under the lock so that a waiter cannot miss it between its check and its sleep.
// Descriptors still open are left for Stop or Reconnect to close.
void CPtyUpsServer::Finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}
