// SPDX-License-Identifier: MIT
#include "DirectClient.h"

#include "PtyUpsServer.h"
#include "ReflashFrame.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace benchupdate {

namespace {

// The flash command, then each record of the image as a data frame written whole and its
// 2-byte answer read, then the end frame.
class DirectClient {
public:
    // The descriptor is non-blocking so that Wait, not read or write, decides how long a silent
    // peer is waited for.
    explicit DirectClient(const std::string& slave)
        : m_fd(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        termios tio{};
        bool ready = m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0;
        // Frames are binary: without raw mode the terminal layer could echo them, translate
        // carriage returns or hold bytes back until a line ends.
        if (ready) {
            ::cfmakeraw(&tio);
            ::cfsetspeed(&tio, B9600);
            ready = ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
        }
        // A constructor that throws gets no destructor call, so the descriptor has to be closed
        // here.
        if (!ready) {
            if (m_fd >= 0)
                ::close(m_fd);
            throw std::runtime_error("direct client: cannot open " + slave + " as a raw tty");
        }
    }
    ~DirectClient() { ::close(m_fd); }
    DirectClient(const DirectClient&) = delete;
    DirectClient& operator=(const DirectClient&) = delete;

    // Empty on success, else what went wrong.
    std::string Update(const std::vector<std::uint8_t>& image)
    {
        if (!Write({'I', 'A', 'P', '\r'}) || Read(4) != "#FH\r")
            return "no handshake";
        // Each stored record takes kRecordSize + 5 bytes, and a shorter tail is not sent. With
        // 16-byte records the step is 21, so a 50-byte image gives frames at 0 and 21 and leaves
        // the last 8 bytes.
        for (std::size_t at = 0; at + kRecordSize + 5 <= image.size(); at += kRecordSize + 5) {
            if (!Write(BuildDataFrame(kRecordSize, false, image.data() + at)))
                return "a frame could not be written";
            // Lockstep: the next frame goes out only after this answer. A refused or missing
            // answer ends the update, with no resend.
            if (!AnswerAccepted(Read(2).c_str()))
                return "a frame was not accepted";
        }
        return Write(EndFrame(false)) ? "" : "the end frame could not be written";
    }

private:
    bool Wait(short events)
    {
        // The 8 seconds bound one wait, not a whole transfer. A hang-up or error reported without
        // the wanted event counts as failure, which ends the caller's loop.
        pollfd fd{m_fd, events, 0};
        return ::poll(&fd, 1, 8000) > 0 && (fd.revents & events);
    }
    bool Write(const std::vector<std::uint8_t>& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.data() + sent, bytes.size() - sent);
            // A write may take only part of the frame, so the loop goes on from what was sent. A
            // full buffer or an interrupted call waits for room; other errors give up.
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)) || !Wait(POLLOUT))
                return false;
        }
        return true;
    }
    std::string Read(std::size_t count)
    {
        std::string text;
        char buffer[8];
        while (text.size() < count) {
            // Asking for no more than is still missing leaves later bytes in the terminal for the
            // next Read. After a time-out the caller gets the short text, which for the handshake
            // fails the comparison.
            const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - text.size()));
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (!Wait(POLLIN))
                break;
        }
        return text;
    }

    int m_fd;
};

} // namespace

Figures RunDirect(const std::string& name, const std::vector<std::uint8_t>& image, bool realTime, bool realTimeClient)
{
    Figures f;
    f.name = name;
    f.direct = true;
    f.records = static_cast<int>(image.size() / (kRecordSize + 5));
    PtyUpsOptions serverOptions;
    serverOptions.device.recordSize = kRecordSize;
    serverOptions.paceBaud = kBaud;
    serverOptions.realTime = realTime;
    CPtyUpsServer server(serverOptions);
    server.Start();
    f.realTimeGranted = server.RealTime();
    std::string problem;
    {
        // The calling thread's scheduling is saved here and put back after the update, so a
        // real-time run does not carry over into what the caller does next.
        int policy = 0;
        sched_param normal{};
        ::pthread_getschedparam(::pthread_self(), &policy, &normal);
        if (realTimeClient) {
            sched_param priority{};
            priority.sched_priority = 1;
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
        }
        // The client lives only in this block, so its side of the terminal is closed before the
        // wait for the server's end.
        DirectClient client(server.SlavePath());
        problem = client.Update(image);
        ::pthread_setschedparam(::pthread_self(), policy, &normal);
    }
    // The end frame is awaited only if the client wrote it; after a failure the wait would just
    // use up its 5 seconds.
    if (!problem.empty())
        f.problems.push_back("direct client: " + problem);
    else if (!server.WaitForEnd(std::chrono::seconds(5)))
        f.problems.push_back("direct client: the simulator did not see the end frame");
    server.Stop();
    // The server is stopped before its results are read. MeasureTransfer runs even after a
    // problem, and the frame count is compared with the records only when it returns true.
    if (MeasureTransfer(server.Results(), f) && f.dataFrames != f.records)
        f.problems.push_back("direct client: " + std::to_string(f.dataFrames) + " frames for " +
                             std::to_string(f.records) + " records");
    return f;
}

} // namespace benchupdate
