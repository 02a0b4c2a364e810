// SPDX-License-Identifier: MIT
#include "NutStatus.h"

#include <upsclient.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Connection {
    UPSCONN_t conn{};
    bool open = false;
    ~Connection()
    {
        if (open)
            upscli_disconnect(&conn);
    }
};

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
    char line[512] = {};
    if (upscli_readline_timeout(&c.conn, line, sizeof line, seconds) < 0) {
        error = upscli_strerror(&c.conn);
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

// NAME[@HOST[:PORT]] as NUT's tools read it, HOST an IPv6 address in brackets when it has a
// port. Our own reading: the library's crashes on "@" and takes "@host" for a UPS "host".
bool SplitAddress(const std::string& address, NutReading& reading)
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

} // namespace

std::string NutReading::Server() const { return host + ":" + std::to_string(port); }
std::string NutReading::Address() const { return ups + "@" + Server(); }

NutReading ReadNutStatus(const std::string& address, std::chrono::milliseconds timeout)
{
    NutReading reading;
    if (!SplitAddress(address, reading)) {
        reading.problem = NutReading::Problem::BadName;
        reading.error = "\"" + address + "\" is not NAME@HOST[:PORT]";
        return reading;
    }

    Connection c;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (upscli_tryconnect(&c.conn, reading.host.c_str(), reading.port, 0, &tv) != 0) {
        reading.problem = NutReading::Problem::Unreachable;
        reading.error = upscli_strerror(&c.conn);
        // The library keeps its state even when the connection failed.
        upscli_disconnect(&c.conn);
        return reading;
    }
    c.open = true;
    const time_t seconds = std::max<time_t>(1, static_cast<time_t>((timeout.count() + 999) / 1000));
    std::string value;
    switch (GetVariable(c, reading.ups, "ups.status", seconds, value, reading.error)) {
    case Answer::Value: reading.status = value; break;
    case Answer::Missing: break;
    case Answer::UnknownUps: reading.problem = NutReading::Problem::UnknownUps; return reading;
    case Answer::Failed: reading.problem = NutReading::Problem::Failed; return reading;
    }
    std::string ignored;
    if (GetVariable(c, reading.ups, "battery.charge", seconds, value, ignored) == Answer::Value)
        reading.charge = value;
    reading.error.clear();
    return reading;
}
