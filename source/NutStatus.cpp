// SPDX-License-Identifier: MIT
#include "NutStatus.h"

#include "WaitInterrupt.h"

#include <upsclient.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The library's line buffer: a longer answer would be read cut, and its rest taken for the
// next answer.
constexpr std::size_t kLineLimit = UPSCLI_NETBUF_LEN;

struct Connection {
    UPSCONN_t conn{};
    bool open = false;
    ~Connection()
    {
        if (open)
            upscli_disconnect(&conn);
    }
};

time_t SecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    return std::max<time_t>(1, static_cast<time_t>(left));
}

// One line of the protocol, "GET VAR <ups> <var>" answered by VAR <ups> <var> "<value>" or
// ERR <word>; read with the library's bounded calls so that a mute server ends the wait.
enum class Answer { Value, Missing, UnknownUps, Failed };

Answer GetVariable(Connection& c, const std::string& ups, const std::string& name, time_t seconds, std::string& value,
                   std::string& error)
{
    const std::string query = "GET VAR " + ups + " " + name + "\n";
    if (upscli_sendline_timeout(&c.conn, query.c_str(), query.size(), seconds) < 0) {
        error = upscli_strerror(&c.conn);
        return Answer::Failed;
    }
    char line[kLineLimit] = {};
    if (upscli_readline_timeout(&c.conn, line, sizeof line, seconds) < 0) {
        error = upscli_strerror(&c.conn);
        return Answer::Failed;
    }
    // The library stops at a full buffer as if the line had ended there.
    if (std::strlen(line) >= sizeof line - 1) {
        error = "an answer longer than the " + std::to_string(sizeof line - 1) + " bytes a line may have";
        return Answer::Failed;
    }
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.rfind("ERR ", 0) == 0) {
        error = text.substr(4);
        if (error == "UNKNOWN-UPS")
            return Answer::UnknownUps;
        if (error == "VAR-NOT-SUPPORTED")
            return Answer::Missing;
        return Answer::Failed;
    }
    const std::string prefix = "VAR " + ups + " " + name + " \"";
    if (text.rfind(prefix, 0) != 0) {
        error = "unexpected answer: " + text;
        return Answer::Failed;
    }
    value.clear();
    for (std::size_t i = prefix.size(); i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        value += text[i];
    }
    return Answer::Value;
}

} // namespace

// NAME[@HOST[:PORT]] as NUT's tools read it, HOST an IPv6 address in brackets when it has a
// port. Our own reading: the library's crashes on "@" and takes "@host" for a UPS "host".
bool SplitNutAddress(const std::string& address, NutReading& reading)
{
    const std::size_t at = address.find('@');
    reading.ups = address.substr(0, at);
    reading.host = "localhost";
    reading.port = 3493;
    const auto plain = [](const std::string& text) {
        return !text.empty() && text.find_first_of(" \t\r\n@\"") == std::string::npos;
    };
    if (!plain(reading.ups))
        return false;
    if (at == std::string::npos)
        return true;
    std::string host = address.substr(at + 1);
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? "" : rest.substr(1);
        if (!rest.empty() && port.empty())
            return false;
        host = host.substr(1, close - 1);
    } else if (host.find(':') != std::string::npos && host.find(':') == host.rfind(':')) {
        port = host.substr(host.find(':') + 1);
        host = host.substr(0, host.find(':'));
        if (port.empty())
            return false;
    }
    if (!plain(host))
        return false;
    reading.host = host;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long number = std::stoul(port);
        if (number == 0 || number > 65535)
            return false;
        reading.port = static_cast<std::uint16_t>(number);
    }
    return true;
}

bool HasStatusFlag(const std::string& status, const std::string& flag)
{
    std::istringstream words(status);
    for (std::string word; words >> word;)
        if (word == flag)
            return true;
    return false;
}

bool NutReading::DriverDisconnected() const { return problem == Problem::Failed && error == "DRIVER-NOT-CONNECTED"; }

std::string NutReading::Server() const { return host + ":" + std::to_string(port); }
std::string NutReading::Address() const { return ups + "@" + Server(); }

namespace {

// What the waiting side and the thread that talks to the server share. The socket is
// published while the library holds it, so that the waiting side can cut the connection
// when it gives up: a read in progress then ends at once instead of at its own time-out.
struct Exchange {
    std::mutex mutex;
    int socket = -1;
    bool abandoned = false;
    bool finished = false;
    NutReading reading;
    CWaitInterrupt done;
};

// Our own lookup, so that the library is handed numeric addresses only: its own lookup
// retries a name server that does not answer for as long as it takes.
std::vector<std::string> NumericAddresses(const NutReading& reading, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(reading.port);
    const int status = ::getaddrinfo(reading.host.c_str(), port.c_str(), &hints, &found);
    std::vector<std::string> addresses;
    if (status != 0) {
        error = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
        return addresses;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        error = "no address";
    return addresses;
}

void Converse(Exchange& x, NutReading& reading, Clock::time_point deadline)
{
    std::string error;
    const std::vector<std::string> addresses = NumericAddresses(reading, error);
    if (addresses.empty()) {
        reading.problem = NutReading::Problem::Unreachable;
        reading.error = error;
        return;
    }
    Connection c;
    for (const std::string& address : addresses) {
        if (std::lock_guard lock(x.mutex); x.abandoned)
            return;
        const auto left = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1));
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
        tv.tv_usec = static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count() %
                                              1000000);
        if (upscli_tryconnect(&c.conn, address.c_str(), reading.port, 0, &tv) == 0) {
            c.open = true;
            break;
        }
        error = upscli_strerror(&c.conn);
        // The library keeps its state even when the connection failed.
        upscli_disconnect(&c.conn);
        c.conn = UPSCONN_t{};
    }
    if (!c.open) {
        reading.problem = NutReading::Problem::Unreachable;
        reading.error = error;
        return;
    }
    {
        std::lock_guard lock(x.mutex);
        if (x.abandoned)
            return;
        x.socket = upscli_fd(&c.conn);
    }
    std::string value;
    switch (GetVariable(c, reading.ups, "ups.status", SecondsLeft(deadline), value, reading.error)) {
    case Answer::Value: reading.status = value; break;
    case Answer::Missing: break;
    case Answer::UnknownUps: reading.problem = NutReading::Problem::UnknownUps; break;
    case Answer::Failed: reading.problem = NutReading::Problem::Failed; break;
    }
    // A UPS that does not report one of these leaves it empty.
    const std::pair<const char*, std::optional<std::string> NutReading::*> kOptional[] = {
        {"battery.charge", &NutReading::charge},
        {"device.model", &NutReading::model},
        {"ups.firmware", &NutReading::firmware},
        {"ups.alarm", &NutReading::alarm},
    };
    for (const auto& [name, field] : kOptional) {
        if (reading.problem != NutReading::Problem::None)
            break;
        std::string laterError;
        switch (GetVariable(c, reading.ups, name, SecondsLeft(deadline), value, laterError)) {
        case Answer::Value: reading.*field = value; break;
        case Answer::Missing: break;
        // A server that fails a later question fails the whole reading: what it said
        // first may be as unreliable.
        case Answer::UnknownUps:
        case Answer::Failed:
            reading.problem = NutReading::Problem::Failed;
            reading.error = laterError;
            break;
        }
    }
    // What the UPS says of itself besides its power: a driver that reports none of these
    // leaves them empty, and a question the server fails here spoils nothing asked before.
    const std::pair<const char*, std::optional<std::string>*> extras[] = {
        {"device.model", &reading.model}, {"ups.firmware", &reading.firmware}, {"ups.alarm", &reading.alarm}};
    for (const auto& [name, target] : extras) {
        if (reading.problem != NutReading::Problem::None)
            break;
        std::string ignored;
        if (GetVariable(c, reading.ups, name, SecondsLeft(deadline), value, ignored) == Answer::Value)
            *target = value;
    }
    if (reading.problem == NutReading::Problem::None)
        reading.error.clear();
    std::lock_guard lock(x.mutex);
    x.socket = -1; // closed below, by the connection's end
}

} // namespace

NutReading ReadNutStatus(const std::string& address, std::chrono::milliseconds timeout, int cancelFd)
{
    NutReading reading;
    reading.timeout = timeout;
    if (!SplitNutAddress(address, reading)) {
        reading.problem = NutReading::Problem::BadName;
        reading.error = "\"" + address + "\" is not NAME@HOST[:PORT]";
        return reading;
    }

    const Clock::time_point deadline = Clock::now() + timeout;
    auto exchange = std::make_shared<Exchange>();
    try {
        std::thread([exchange, reading, deadline]() mutable {
            // The library writes to a socket that the waiting side may have cut: the SIGPIPE
            // that brings stays pending on this thread and goes with it. Nothing else is
            // handled here either: signals belong to the program's own watch.
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            Converse(*exchange, reading, deadline);
            std::lock_guard lock(exchange->mutex);
            exchange->reading = reading;
            exchange->finished = true;
            exchange->done.Raise();
        }).detach();
    } catch (const std::system_error& e) {
        reading.problem = NutReading::Problem::Failed;
        reading.error = e.what();
        return reading;
    }

    NutReading::Problem givenUp = NutReading::Problem::TimedOut;
    for (;;) {
        pollfd fds[2] = {{exchange->done.Fd(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        const int ready = ::poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN))
            break;
        if (ready > 0 && cancelFd >= 0 && fds[1].revents) {
            givenUp = NutReading::Problem::Cancelled;
            break;
        }
    }
    std::lock_guard lock(exchange->mutex);
    if (exchange->finished)
        return exchange->reading;
    exchange->abandoned = true;
    if (exchange->socket >= 0)
        ::shutdown(exchange->socket, SHUT_RDWR);
    reading.problem = givenUp;
    reading.error = givenUp == NutReading::Problem::TimedOut ? "no answer in time" : "cancelled";
    return reading;
}
