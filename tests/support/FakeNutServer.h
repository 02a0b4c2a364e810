// SPDX-License-Identifier: MIT
#pragma once
// A NUT server that misbehaves on purpose, for what a real upsd will not do: answers too long
// for a line, or sent a byte at a time. Listens on 127.0.0.1 at a free port; each connection
// gets a thread of its own; everything ends with the object.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeNutServer {
public:
    // `answer` gets each request line (without its newline) and gives the bytes to send;
    // they go `pace` apart, or at once when `pace` is zero.
    using Answer = std::function<std::string(const std::string& request)>;
    explicit FakeNutServer(Answer answer, std::chrono::milliseconds pace = std::chrono::milliseconds(0));
    ~FakeNutServer();
    FakeNutServer(const FakeNutServer&) = delete;
    FakeNutServer& operator=(const FakeNutServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string Address(const std::string& name) const;

    // The usual answer to "GET VAR <ups> <var>" with `value`.
    static std::string VarLine(const std::string& request, const std::string& value);
    // The story of an update: the UPS on mains running `before`, then no driver while it
    // restarts, then on mains running `after`. Each step follows a question about ups.status
    // (counted in `statusQuestions`), so the story does not depend on how fast anyone asks.
    static Answer RestartingUps(std::atomic<int>& statusQuestions, std::string before, std::string after);

private:
    void Accept();
    void Serve(int fd);
    // Waits `pause` unless the server is being stopped; false when it is.
    bool Pause(std::chrono::milliseconds pause) const;

    Answer m_answer;
    std::chrono::milliseconds m_pace;
    int m_listen = -1;
    int m_stop = -1; // eventfd, set when the object goes
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};
