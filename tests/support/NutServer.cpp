// SPDX-License-Identifier: MIT
#include "NutServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kNutBin = "/lib/nut";

void WritePrivate(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0640);
}

// Polls `ready` until it holds, for at most `limit`; the daemons give no other sign.
template <typename Ready> bool WaitUntil(Ready ready, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

} // namespace

std::uint16_t FreeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

NutServer::NutServer(const std::map<std::string, std::string>& variables, const std::string& name)
{
    const auto etc = m_folder.Path() / "etc";
    const auto state = m_folder.Path() / "state";
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(state);
    ::chmod(state.c_str(), 0700);
    m_port = FreeLocalPort();
    std::string dev;
    for (const auto& [key, value] : variables)
        dev += key + ": " + value + "\n";
    WritePrivate(etc / "nut.conf", "MODE=standalone\n");
    WritePrivate(etc / "ups.conf", "[" + name + "]\n\tdriver = dummy-ups\n\tport = " + name + ".dev\n");
    WritePrivate(etc / (name + ".dev"), dev);
    WritePrivate(etc / "upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(m_port) + "\n");
    WritePrivate(etc / "upsd.users", "");

    m_driver = Spawn({std::string(kNutBin) + "/dummy-ups", "-a", name, "-u", "root", "-F"}, "driver.log");
    // The driver is up once its socket is there; upsd connects to it.
    WaitUntil(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(state))
                if (entry.path().filename().string().rfind("dummy-ups-", 0) == 0)
                    return true;
            return false;
        },
        std::chrono::seconds(10));
    m_server = Spawn({std::string(kNutBin) + "/upsd", "-u", "root", "-F"}, "upsd.log");
    const auto status = variables.find("ups.status");
    const std::string expected = status == variables.end() ? "" : status->second;
    if (!WaitUntil([&] { return Answers(name, expected); }, std::chrono::seconds(15)))
        throw std::runtime_error("the NUT server did not come up; see " + m_folder.Path().string());
}

NutServer::~NutServer()
{
    for (auto* daemon : {&m_server, &m_driver})
        if (*daemon)
            (*daemon)->Stop(std::chrono::seconds(5));
}

std::string NutServer::Address(const std::string& name) const { return name + "@127.0.0.1:" + std::to_string(m_port); }

std::unique_ptr<ChildProcess> NutServer::Spawn(const std::vector<std::string>& argv, const std::string& logName) const
{
    ChildSpec spec;
    spec.argv = argv;
    spec.output = ChildSpec::Output::File;
    spec.outputFile = m_folder.Path() / logName;
    spec.environment = {"NUT_CONFPATH=" + (m_folder.Path() / "etc").string(),
                        "NUT_STATEPATH=" + (m_folder.Path() / "state").string()};
    spec.ownProcessGroup = true;
    return std::make_unique<ChildProcess>(spec);
}

// The server answers for the UPS with the status it was given: not "data stale", "driver not
// connected", nor the WAIT of a driver that has not read its file yet.
bool NutServer::Answers(const std::string& name, const std::string& status) const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string query = "GET VAR " + name + " ups.status\n";
        if (::write(fd, query.data(), query.size()) == static_cast<ssize_t>(query.size())) {
            timeval tv{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buffer[256] = {};
            const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
            const std::string answer(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            ok = status.empty() ? answer.rfind("VAR ", 0) == 0 && answer.find("\"WAIT\"") == std::string::npos
                                : answer == "VAR " + name + " ups.status \"" + status + "\"\n";
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}
