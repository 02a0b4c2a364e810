// SPDX-License-Identifier: MIT
#include "FakeNutServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Answers NUT requests on a loopback socket with whatever the given function returns. The
// constructor binds and listens before it starts the acceptor thread, so the port is known and
// clients can connect as soon as it returns. Accept gives each connection a thread running Serve,
// which cuts the input into lines and sends each answer whole or byte by byte. The waiting threads
// also poll m_stop, which nobody reads, so the destructor's single write wakes them all. The
// answer function runs on the connection threads, possibly several at once.
FakeNutServer::FakeNutServer(Answer answer, std::chrono::milliseconds pace)
    : m_answer(std::move(answer)), m_pace(pace), m_stop(::eventfd(0, EFD_CLOEXEC))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || m_stop < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("FakeNutServer: cannot listen");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

FakeNutServer::~FakeNutServer()
{
    const std::uint64_t one = 1;
    if (::write(m_stop, &one, sizeof one) < 0) {}
    // Only the acceptor adds to m_threads, so once it has been joined the list can be walked
    // without the mutex.
    m_acceptor.join();
    for (std::thread& t : m_threads)
        t.join();
    ::close(m_listen);
    ::close(m_stop);
}

std::string FakeNutServer::Address(const std::string& name) const
{
    return name + "@127.0.0.1:" + std::to_string(m_port);
}

std::string FakeNutServer::VarLine(const std::string& request, const std::string& value)
{
    return request.substr(4) + " \"" + value + "\"\n"; // "GET VAR u v" -> "VAR u v "value""
}

bool FakeNutServer::Pause(std::chrono::milliseconds pause) const
{
    pollfd fd{m_stop, POLLIN, 0};
    // poll gives 0 only when the full time has passed; a written m_stop gives 1 and an error -1,
    // and both count as being stopped.
    return ::poll(&fd, 1, static_cast<int>(pause.count())) == 0;
}

void FakeNutServer::Accept()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_threads.emplace_back([this, fd] {
            Serve(fd);
            ::close(fd);
        });
    }
}

void FakeNutServer::Serve(int fd)
{
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read may bring several requests or part of one: after "GET VAR a b\nGET" the first
        // is answered and "GET" stays in pending until the rest arrives.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string request = pending.substr(0, end);
            pending.erase(0, end + 1);
            const std::string answer = m_answer(request);
            if (m_pace.count() == 0) {
                // MSG_NOSIGNAL turns a client that hung up into an error return; SIGPIPE would by
                // default end the whole test process.
                if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                    return;
                continue;
            }
            for (char byte : answer) {
                if (!Pause(m_pace) || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                    return;
            }
        }
    }
}

FakeNutServer::Answer FakeNutServer::RestartingUps(std::atomic<int>& statusQuestions, std::string before,
                                                   std::string after)
{
    // The counter is captured by reference and must outlive the server. Status question 1 gets
    // "OL", question 2 the driver error, and question 3 onwards "OL" again; the firmware reads as
    // `before` until that third question has been asked.
    return [&statusQuestions, before, after](const std::string& request) {
        if (request.find(" ups.status") != std::string::npos) {
            const int asked = ++statusQuestions;
            return asked == 2 ? std::string("ERR DRIVER-NOT-CONNECTED\n") : VarLine(request, "OL");
        }
        if (request.find(" ups.firmware") != std::string::npos)
            return VarLine(request, statusQuestions.load() < 3 ? before : after);
        if (request.find(" battery.charge") != std::string::npos)
            return VarLine(request, "100");
        return std::string("ERR VAR-NOT-SUPPORTED\n");
    };
}
