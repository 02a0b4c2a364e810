// SPDX-License-Identifier: MIT
#include "NutServer.h"

#include <arpa/inet.h>
#include <csignal>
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

// Runs a NUT driver and upsd on a private folder and keeps them for the life of the object. Both
// constructors go through Configure, which makes the folders, picks the port and writes the
// configuration, then start the driver and last StartServer, which returns only when Answers sees
// a usable status. dummy-ups and upsd are direct children, held as ChildProcess objects. The
// serial driver puts itself in the background, so it is reached only through upsdrvctl or its PID
// file. Readiness is found by polling with WaitUntil.
constexpr const char* kNutBin = "/lib/nut";
constexpr const char* kDriverControl = "/sbin/upsdrvctl";

void WritePrivate(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary, so the text is written and the file closed before its mode is
    // changed.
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
    // One last look after the deadline catches a condition that came true during the final sleep,
    // and means `ready` runs at least once even with a zero limit. The limit does not interrupt a
    // call to `ready` in progress.
    return ready();
}

} // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket is closed again so that a daemon can bind the port; nothing reserves it after that, so
// use it soon.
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

NutServer::NutServer(const std::map<std::string, std::string>& variables, const std::string& name) : m_name(name)
{
    std::string dev;
    for (const auto& [key, value] : variables)
        dev += key + ": " + value + "\n";
    // Configure has to come first: it creates the etc folder for the .dev file below and the state
    // folder that the wait loop lists.
    Configure("[" + name + "]\n\tdriver = dummy-ups\n\tport = " + name + ".dev\n");
    WritePrivate(m_folder.Path() / "etc" / (name + ".dev"), dev);

    const auto state = m_folder.Path() / "state";
    m_driver = std::make_unique<ChildProcess>(
        DaemonSpec({std::string(kNutBin) + "/dummy-ups", "-a", name, "-u", "root", "-F"}, "driver.log"));
    // The driver is up once its socket is there; upsd connects to it.
    WaitUntil(
        [&] {
            // rfind with position 0 matches only at the start of the name, so this is a prefix
            // test.
            for (const auto& entry : std::filesystem::directory_iterator(state))
                if (entry.path().filename().string().rfind("dummy-ups-", 0) == 0)
                    return true;
            return false;
        },
        std::chrono::seconds(10));
    // A given ups.status must come back exactly before the constructor returns; without one,
    // StartServer takes any value but WAIT.
    const auto status = variables.find("ups.status");
    StartServer(status == variables.end() ? "" : status->second);
}

NutServer NutServer::WatchingMegatecUps(const std::string& port, const std::string& name)
{
    // The class cannot be copied or moved; returning the temporary directly builds it in the
    // caller's object.
    return NutServer(MegatecDriver{}, port, name);
}

std::unique_ptr<NutServer> NutServer::NewWatchingMegatecUps(const std::string& port, const std::string& name)
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<NutServer>(new NutServer(MegatecDriver{}, port, name));
}

// The empty MegatecDriver tag picks this constructor. m_driver stays null here, and m_serialDriver
// tells the destructor to stop the driver through upsdrvctl instead.
NutServer::NutServer(MegatecDriver, const std::string& port, const std::string& name)
    : m_name(name), m_serialDriver(true)
{
    // Without `user = root` the driver drops to the nut user, who may not open a root's
    // pseudo-terminal. The driver's own defaults otherwise, as a host has them.
    Configure("user = root\n[" + name + "]\n\tdriver = nutdrv_qx\n\tport = " + port + "\n\tprotocol = megatec\n");
    // upsdrvctl returns once the driver has read the UPS and gone to the background.
    if (StartDriver() != 0)
        throw std::runtime_error("upsdrvctl could not start nutdrv_qx; see " + m_folder.Path().string());
    StartServer("");
}

NutServer::~NutServer()
{
    // upsd goes first, then whichever driver is in use. m_folder is destroyed only after this
    // body, so the configuration and PID file are still there for upsdrvctl and
    // KillDriverLeftBehind.
    if (m_server)
        m_server->Stop(std::chrono::seconds(5));
    if (m_driver)
        m_driver->Stop(std::chrono::seconds(5));
    if (m_serialDriver && StopDriver() != 0)
        KillDriverLeftBehind();
}

std::string NutServer::Address(const std::string& name) const { return name + "@127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> NutServer::Environment() const
{
    return {"NUT_CONFPATH=" + (m_folder.Path() / "etc").string(),
            "NUT_STATEPATH=" + (m_folder.Path() / "state").string()};
}

int NutServer::StartDriver() { return DriverControl("start"); }

int NutServer::StopDriver() { return DriverControl("stop"); }

void NutServer::StopServer()
{
    if (m_server)
        m_server->Stop(std::chrono::seconds(5));
    // With the pointer empty, the destructor does not stop the server a second time.
    m_server.reset();
}

std::string NutServer::Upsc(const std::string& variable) const
{
    ChildSpec spec;
    spec.argv = {"upsc", Address(m_name), variable};
    spec.searchPath = true;
    spec.inputFromNull = true;
    const ProgramRun run = RunToEnd(spec);
    // upsc says on every run that it has no certificates; that is no answer.
    std::string said;
    // Lines are joined without a final newline so that the result compares equal to a bare value:
    // an "Init SSL" line followed by "OL" gives "OL".
    for (const std::string& line : run.lines)
        if (line.rfind("Init SSL", 0) != 0)
            said += (said.empty() ? "" : "\n") + line;
    return said;
}

std::string NutServer::UpscUntil(const std::string& variable, const std::string& expected,
                                 std::chrono::seconds limit) const
{
    std::string said;
    WaitUntil(
        [&] {
            said = Upsc(variable);
            return said == expected;
        },
        limit);
    // After a timeout this is the last answer, so a failing comparison in a test shows what upsc
    // really said.
    return said;
}

void NutServer::Configure(const std::string& upsConf)
{
    const auto etc = m_folder.Path() / "etc";
    const auto state = m_folder.Path() / "state";
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(state);
    ::chmod(state.c_str(), 0700);
    // The port is chosen once, here, so that upsd.conf, Address and Answers all use the same one.
    m_port = FreeLocalPort();
    WritePrivate(etc / "nut.conf", "MODE=standalone\n");
    WritePrivate(etc / "ups.conf", upsConf);
    WritePrivate(etc / "upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(m_port) + "\n");
    WritePrivate(etc / "upsd.users", "");
}

void NutServer::StartServer(const std::string& expectedStatus)
{
    m_server = std::make_unique<ChildProcess>(
        DaemonSpec({std::string(kNutBin) + "/upsd", "-u", "root", "-F"}, "upsd.log"));
    if (!WaitUntil([&] { return Answers(expectedStatus); }, std::chrono::seconds(15)))
        throw std::runtime_error("the NUT server did not come up; see " + m_folder.Path().string());
}

ChildSpec NutServer::DaemonSpec(const std::vector<std::string>& argv, const std::string& logName) const
{
    ChildSpec spec;
    spec.argv = argv;
    // Output goes to a log file because nobody reads it while the daemon runs; a pipe left unread
    // would fill up and block it. Standard error joins it by ChildSpec's default.
    spec.output = ChildSpec::Output::File;
    spec.outputFile = m_folder.Path() / logName;
    spec.inputFromNull = true;
    spec.environment = Environment();
    spec.ownProcessGroup = true;
    return spec;
}

int NutServer::DriverControl(const std::string& command)
{
    // The counter gives each run its own log, such as upsdrvctl-1-start.log and then
    // upsdrvctl-2-stop.log, so a later run does not truncate an earlier one.
    ChildProcess control(DaemonSpec({kDriverControl, command, m_name},
                                    "upsdrvctl-" + std::to_string(++m_controlRuns) + "-" + command + ".log"));
    if (!control.EndsBy(ChildProcess::Clock::now() + std::chrono::seconds(60))) {
        control.Stop(std::chrono::seconds(1));
        // Wait gives an exit status or 128 plus a signal, never a negative number, so -1 can only
        // mean that the time ran out.
        return -1;
    }
    return control.Wait();
}

// A driver that upsdrvctl could not stop would hold the pseudo-terminal on: killed by the
// PID its own file names, if that is still the driver.
void NutServer::KillDriverLeftBehind() const
{
    std::ifstream pidFile(m_folder.Path() / "state" / ("nutdrv_qx-" + m_name + ".pid"));
    pid_t pid = 0;
    // Zero or a negative number would make kill signal a whole group of processes, and 1 is init,
    // so these are refused along with an unreadable file.
    if (!(pidFile >> pid) || pid <= 1)
        return;
    std::string command;
    // The PID may have passed to another process since the file was written, so the name is
    // checked first. If the process is gone, the file does not open, `command` stays empty and
    // nothing is killed.
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), command);
    if (command == "nutdrv_qx")
        ::kill(pid, SIGKILL);
}

// The server answers for the UPS with the status it was given: not "data stale", "driver not
// connected", nor the WAIT of a driver that has not read its file yet.
bool NutServer::Answers(const std::string& status) const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string query = "GET VAR " + m_name + " ups.status\n";
        if (::write(fd, query.data(), query.size()) == static_cast<ssize_t>(query.size())) {
            // A server that accepts but stays silent would block the read; after one second it
            // fails, the answer is empty, and WaitUntil can try again.
            timeval tv{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buffer[256] = {};
            const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
            const std::string answer(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            // With a status the whole line must match: for UPS "dummy" and status "OB LB" that is
            // VAR dummy ups.status "OB LB" and a newline. Without one, the VAR prefix rules out
            // error replies, and a WAIT value is refused.
            ok = status.empty() ? answer.rfind("VAR ", 0) == 0 && answer.find("\"WAIT\"") == std::string::npos
                                : answer == "VAR " + m_name + " ups.status \"" + status + "\"\n";
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}
