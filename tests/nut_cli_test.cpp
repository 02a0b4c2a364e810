// SPDX-License-Identifier: MIT
// korvan-cli asks NUT before the flash command: a real upsd with dummy-ups says how the UPS is.

#include "CliRunner.h"
#include "FakeNutServer.h"
#include "NutServer.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

// Runs korvan-cli as a child process against a NUT server on this host and judges it by its exit
// code and the lines it prints. The fixture supplies signed firmware and a work folder, and a test
// writes IAPConfigFile.ini there before it starts the tool. NutServer supplies UPSes whose status
// stays put, while FakeNutServer scripts its answers, so a UPS can restart, vanish or reply
// slowly. The exit codes carry the meaning: 3 is refused before anything is sent, 5 cancelled by a
// signal, 7 sent whole but not proven, and 0 proven.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// GoogleTest builds a new fixture for each test, so neither the work folder nor the firmware
// carries over from one test to the next.
struct NutCli : ::testing::Test {
    TempFolder work;
    Firmware firmware;
    // The firmware and the configured device both come from FirmwareLayout::Short(16). Change one
    // without the other and the image no longer matches the device it is meant for.
    void SetUp() override { firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16)); }
    // Runs one update to its end. The flash command goes to the simulated UPS, not to the one NUT
    // reports on, so a successful transfer changes nothing in what a NutServer says.
    CliResult Update(const std::string& extraConfig, const std::string& extraArgs)
    {
        // Written anew on each call, so a [NUT] section given to one run does not leak into the
        // next run of the same test.
        work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}, extraConfig));
        return RunCli("--workdir " + Quoted(work.Path()) + " --interface USB --simulate-ups --file " +
                      Quoted(firmware.path) + " " + extraArgs);
    }
};

TEST_F(NutCli, OnBatteryIsRefusedBeforeTheFlashCommandUnlessForced)
{
    // The values stay as set for the server's whole life: on battery before the update and still
    // on battery after it.
    NutServer server({{"ups.status", "OB LB"}, {"battery.charge", "40"}}, "rack1");
    const std::string address = server.Address("rack1");
    const std::string seen = "NUT: " + address + " ups.status OB LB, battery.charge 40 %";
    const std::string refusal = "Update refused: the UPS " + address +
                                " is on battery (ups.status OB LB, battery.charge 40 %)";

    const CliResult refused = Update("", "--nut " + address);
    EXPECT_EQ(refused.exitCode, 3);
    // The refusal is expected twice, once as the log's [ERROR] line and once bare. IsSupersetOf
    // ignores order and lets other lines through.
    EXPECT_THAT(refused.lines, IsSupersetOf(std::vector<std::string>{seen, "[ERROR] " + refusal, refusal,
                                                                     "Nothing was sent to the UPS"}));
    // This line's absence shows that the refusal came before the tool opened the device.
    EXPECT_THAT(refused.lines, Not(Contains("Open The HID Interface!")));

    // The configuration names it just as well.
    const CliResult fromConfig = Update("[NUT]\nUPS=" + address + "\n", "");
    EXPECT_EQ(fromConfig.exitCode, 3);
    EXPECT_THAT(fromConfig.lines, Contains("[ERROR] " + refusal));

    // Sent whole, but this NUT never sees the UPS go away and come back on mains: unverified.
    const CliResult forced = Update("", "--nut " + address + " --force --proof-timeout 1");
    // Neither 3 nor 0: --force gets past the refusal, but the one second for the proof runs out.
    // The printed lines show the tool's output if the check fails.
    EXPECT_EQ(forced.exitCode, 7) << ::testing::PrintToString(forced.lines);
    EXPECT_THAT(forced.lines, IsSupersetOf(std::vector<std::string>{seen + " (--force: updating anyway)",
                                                                    "UPS firmware update successful!"}));
    EXPECT_THAT(forced.lines, Contains(testing::StartsWith("Update not verified: not seen in time: NUT has not shown "
                                                           "the UPS going away since the update")));
}

TEST_F(NutCli, OnLineGoesAheadAndUnknownUpsIsRefused)
{
    // The status holds two words, OL and CHRG; the preflight must accept it with the extra word
    // present.
    NutServer server({{"ups.status", "OL CHRG"}, {"battery.charge", "97"}}, "rack2");
    // The update goes ahead; the UPS this NUT watches never restarts, so nothing proves it.
    const CliResult online = Update("", "--nut " + server.Address("rack2") + " --proof-timeout 1");
    EXPECT_EQ(online.exitCode, 7) << ::testing::PrintToString(online.lines);
    // Both success lines appear although the exit code is 7: the transfer and the proof are judged
    // separately.
    EXPECT_THAT(online.lines, IsSupersetOf(std::vector<std::string>{
                                  "NUT: " + server.Address("rack2") + " ups.status OL CHRG, battery.charge 97 %",
                                  "UPS firmware update successful!", "[korvan] Programming successfully !"}));
    EXPECT_THAT(online.lines, Contains(testing::StartsWith("[korvan] The UPS was not seen running the new firmware")));

    // The same running server is asked for a name it was not given, so this refusal comes from an
    // answer, unlike the one in NoServerIsRefused, where nothing listens.
    const CliResult unknown = Update("", "--nut " + server.Address("rack9"));
    EXPECT_EQ(unknown.exitCode, 3);
    EXPECT_THAT(unknown.lines, Contains("[ERROR] Update refused: the NUT server 127.0.0.1:" +
                                        std::to_string(server.Port()) + " does not know the UPS rack9"));
}

TEST_F(NutCli, DoctorReportsWhatThePreflightWouldSay)
{
    NutServer server({{"ups.status", "OB"}, {"battery.charge", "80"}}, "rack3");
    work.Write("IAPConfigFile.ini",
               ConfigText({FirmwareLayout::Short(16).Device()}, "[NUT]\nUPS=" + server.Address("rack3") + "\n"));
    // Started without Update(), which would add the firmware and the simulated UPS. The doctor
    // takes the NUT address from the configuration just written.
    const CliResult r = RunCli("--doctor --interface COM1 --workdir " + Quoted(work.Path()));
    EXPECT_EQ(r.exitCode, 1);
    // The finding uses the same words as the update's refusal, followed by the advice after the
    // arrow, so a change to the refusal's text must be made here too.
    EXPECT_THAT(r.lines, Contains("FAIL  NUT: the UPS " + server.Address("rack3") +
                                  " is on battery (ups.status OB, battery.charge 80 %) -> wait until the UPS is on "
                                  "mains with a charged battery, and check the NUT server"));
}

// The procedure's box stays where it was; the proof adds its lines and a box of its own after it.
TEST_F(NutCli, TheProofFollowsTheProceduresBoxWithItsOwn)
{
    // The UPS behaves the same in both cases, going from 2.0 to 2.1. Only the expected version
    // differs: 2.1 is met and gives 0, 2.2 is not and gives 7.
    const struct {
        const char* expect;
        int exitCode;
        const char* verdictLine;
        const char* box;
    } cases[] = {
        {"2.1", 0, "Update verified: the UPS is on line power running firmware \"2.1\", as expected",
         "[korvan] The UPS runs the new firmware: the UPS is on line power running firmware \"2.1\", as expected"},
        {"2.2", 7, "Update not verified: the UPS runs firmware \"2.1\", not the \"2.2\" expected",
         "[korvan] The UPS was not seen running the new firmware: the UPS runs firmware \"2.1\", not the \"2.2\" "
         "expected"},
    };
    for (const auto& c : cases) {
        // Made anew for each case so that the scripted restart begins from the start again. It is
        // declared before the server, and so outlives it, and is atomic because the server answers
        // while this thread waits in RunCli.
        std::atomic<int> statusQuestions{0};
        FakeNutServer server(FakeNutServer::RestartingUps(statusQuestions, "2.0", "2.1"));
        const std::string address = server.Address("rack1");
        const CliResult r = Update("", "--nut " + address + " --expect-version " + c.expect);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.expect << ::testing::PrintToString(r.lines);
        // Gives the index of the first line equal to the text, or the number of lines if there is
        // none.
        const auto at = [&](const std::string& line) {
            return std::find(r.lines.begin(), r.lines.end(), line) - r.lines.begin();
        };
        // The chain below proves presence as well as order. With 40 lines a missing one yields 40,
        // which is not less than the next position, as that is at most 40. The last box has no
        // successor, so it is compared with the end itself.
        const auto end = static_cast<long>(r.lines.size());
        EXPECT_LT(at("NUT: the UPS runs firmware \"2.0\""), at("UPS firmware update successful!")) << c.expect;
        EXPECT_LT(at("UPS firmware update successful!"), at("[korvan] Programming successfully !")) << c.expect;
        EXPECT_LT(at("[korvan] Programming successfully !"), at("NUT: NUT's driver for the UPS is not connected"))
            << c.expect;
        EXPECT_LT(at("NUT: NUT's driver for the UPS is not connected"), at(c.verdictLine)) << c.expect;
        EXPECT_LT(at(c.verdictLine), at(c.box)) << c.expect;
        EXPECT_LT(at(c.box), end) << c.expect;
    }
}

// A stop signal ends the wait for the proof at once: the firmware was sent whole, so the update
// is unverified, not cancelled.
TEST_F(NutCli, AStopSignalEndsTheWaitForTheProof)
{
    // Declared before the server, whose handler holds a reference to it, so that it is destroyed
    // after the server.
    std::atomic<int> statusQuestions{0};
    FakeNutServer server([&statusQuestions](const std::string& request) {
        // The first status question is the preflight's and gets OL, so the update starts. Each
        // later one says the driver is gone, so the UPS seems to go away and not come back, and
        // the proof keeps waiting.
        if (request.find(" ups.status") != std::string::npos)
            return ++statusQuestions == 1 ? FakeNutServer::VarLine(request, "OL")
                                          : std::string("ERR DRIVER-NOT-CONNECTED\n");
        // An explicit std::string, as a lambda without a declared return type needs the same type
        // from each return.
        return std::string("ERR VAR-NOT-SUPPORTED\n");
    });
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    const auto start = std::chrono::steady_clock::now();
    // CliProcess, unlike RunCli, lets the test read lines while the tool still runs. With 3600 s
    // for the proof, an end within the 60 s checked below can't be the timeout.
    CliProcess cli({"--workdir", work.Path().string(), "--interface", "USB", "--simulate-ups", "--file",
                    firmware.path.string(), "--nut", server.Address("rack1"), "--proof-timeout", "3600"});
    std::string line;
    // This line marks the wait for the proof, after the transfer. A signal sent earlier could
    // cancel the update itself and give 5 instead of 7. The loop also stops if the output ends
    // without the line.
    while (cli.ReadLine(line) && line != "NUT: NUT's driver for the UPS is not connected") {}
    ::kill(cli.Pid(), SIGTERM);
    EXPECT_EQ(cli.Wait(), 7) << ::testing::PrintToString(cli.Lines());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_THAT(cli.Lines(),
                Contains("Update not verified: the wait for NUT was cancelled: NUT's driver for the UPS is "
                         "not connected"));
}

TEST_F(NutCli, NoServerIsRefused)
{
    // A port that was free a moment ago, so nothing should be listening there and the connection
    // fails.
    const std::string address = "ups@127.0.0.1:" + std::to_string(FreeLocalPort());
    const CliResult r = Update("", "--nut " + address);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_THAT(r.lines, Contains(testing::StartsWith("[ERROR] Update refused: the NUT server 127.0.0.1:")));
}

// A name server that takes every question and never answers: a UDP socket of this process
// that nobody reads, named by a resolv.conf of its own. korvan-cli runs in a private mount
// namespace where that file is /etc/resolv.conf.
class SilentNameServer {
public:
    SilentNameServer()
    {
        // Close-on-exec keeps the socket out of the child processes, so this process alone holds
        // it.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // A nameserver line in resolv.conf carries no port, so the socket has to take the standard
        // one, which normally needs root.
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, kAddress, &address.sin_addr);
        // The bound socket is what makes the silence: the kernel queues the questions. With no
        // socket on the port, the resolver would be told that it is unreachable and could give up
        // early.
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // glibc's own patience would be 5 tries of 30 s.
        m_resolvConf = m_folder.Write("resolv.conf",
                                      std::string("nameserver ") + kAddress + "\noptions timeout:30 attempts:5\n");
    }
    ~SilentNameServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Check this before using CliSpec: without the socket there is no silent name server to test
    // against.
    bool Bound() const { return m_bound; }
    // korvan-cli with `arguments`, seeing only this name server.
    ChildSpec CliSpec(const std::vector<std::string>& arguments) const
    {
        // The && keeps korvan-cli from running with the host's own resolv.conf if the mount fails.
        // The exec makes korvan-cli take the shell's place, so a signal sent to the child reaches
        // the tool itself and the exit code is the tool's own.
        std::string command = "mount --bind '" + m_resolvConf.string() + "' /etc/resolv.conf && exec '" +
                              KORVAN_BINARY_DIR "/cli/korvan-cli'";
        // Each argument is put in single quotes for the shell, so it must not contain a single
        // quote itself.
        for (const std::string& a : arguments)
            command += " '" + a + "'";
        ChildSpec spec;
        spec.argv = {"unshare", "-m", "/bin/sh", "-c", command};
        // unshare is given as a bare name and has to be found through PATH.
        spec.searchPath = true;
        return spec;
    }

private:
    static constexpr const char* kAddress = "127.77.0.53";
    TempFolder m_folder;
    std::filesystem::path m_resolvConf;
    int m_fd = -1;
    bool m_bound = false;
};

// Keep --interface, USB and --simulate-ups next to each other in this order: the fleet case
// further down cuts them out as one range.
std::vector<std::string> UpdateArgs(const TempFolder& work, const Firmware& firmware, std::vector<std::string> extra)
{
    std::vector<std::string> args{"--workdir", work.Path().string(),  "--interface", "USB", "--simulate-ups",
                                  "--file",    firmware.path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST_F(NutCli, ANameServerThatNeverAnswersEndsWithinTheBound)
{
    SilentNameServer names;
    if (!names.Bound())
        GTEST_SKIP() << "needs to bind UDP port 53 (root)";
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    const auto start = std::chrono::steady_clock::now();
    ChildProcess tool(
        names.CliSpec(UpdateArgs(work, firmware, {"--nut", "ups@nut.korvan-test.example", "--nut-timeout", "3"})));
    // The 3 s bound plus 10 s for starting and ending. The resolver alone could wait 5 times 30 s,
    // or 150 s, so ending in time shows that the tool's own bound applies.
    ASSERT_TRUE(tool.EndsBy(start + std::chrono::seconds(3 + 10)));
    EXPECT_EQ(tool.Wait(), 3) << ::testing::PrintToString(tool.Lines());
    // The address names no port, so the message shows NUT's default, 3493.
    EXPECT_THAT(tool.Lines(),
                IsSupersetOf(std::vector<std::string>{
                    "NUT: asking ups@nut.korvan-test.example (at most 3 s)",
                    "Update refused: the NUT server nut.korvan-test.example:3493 did not answer within 3 s",
                    "Nothing was sent to the UPS"}));
    EXPECT_THAT(tool.Lines(), Not(Contains("Open The HID Interface!")));

    // A stop signal ends the wait at once, long before the bound.
    const auto again = std::chrono::steady_clock::now();
    ChildProcess stopped(
        names.CliSpec(UpdateArgs(work, firmware, {"--nut", "ups@nut.korvan-test.example", "--nut-timeout", "600"})));
    // Waiting for this line makes sure that the signal lands during the question to NUT and not
    // while the tool is still starting.
    ASSERT_TRUE(ReadUntilLine(stopped, "NUT: asking"));
    stopped.Signal(SIGTERM);
    ASSERT_TRUE(stopped.EndsBy(again + std::chrono::seconds(30)));
    // A stop asked for by the user is a cancel, 5, and not the refusal, 3, that the same wait
    // gives when its time runs out.
    EXPECT_EQ(stopped.Wait(), 5) << ::testing::PrintToString(stopped.Lines());
    EXPECT_THAT(stopped.Lines(), IsSupersetOf(std::vector<std::string>{"SIGTERM received: Cancel Update",
                                                                       "***User cancel firmware update!!!"}));
}

// A server that answers a byte every 2.9 s: each read of the library would wait on; the one
// deadline ends it, and Ctrl-C ends it sooner.
TEST_F(NutCli, AServerThatTricklesEndsWithinTheBoundOrAtASignal)
{
    // The delay applies to each byte: an answer such as VAR ups ups.status "OL" with its newline
    // is 24 bytes and would take about 70 s, far beyond the 4 s allowed below.
    FakeNutServer server([](const std::string& request) { return FakeNutServer::VarLine(request, "OL"); },
                         std::chrono::milliseconds(2900));
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    const auto start = std::chrono::steady_clock::now();
    CliProcess tool(UpdateArgs(work, firmware, {"--nut", server.Address("ups"), "--nut-timeout", "4"}));
    ASSERT_TRUE(tool.EndsBy(start + std::chrono::seconds(4 + 10)));
    EXPECT_EQ(tool.Wait(), 3) << ::testing::PrintToString(tool.Lines());
    EXPECT_THAT(tool.Lines(), Contains("Update refused: the NUT server 127.0.0.1:" + std::to_string(server.Port()) +
                                       " did not answer within 4 s"));

    const auto again = std::chrono::steady_clock::now();
    // With 600 s allowed, an end within 30 s can only come from the signal.
    CliProcess interrupted(UpdateArgs(work, firmware, {"--nut", server.Address("ups"), "--nut-timeout", "600"}));
    ASSERT_TRUE(ReadUntilLine(interrupted, "NUT: asking"));
    interrupted.Signal(SIGINT);
    ASSERT_TRUE(interrupted.EndsBy(again + std::chrono::seconds(30)));
    EXPECT_EQ(interrupted.Wait(), 5) << ::testing::PrintToString(interrupted.Lines());
}

// A fleet's units waiting for NUT go with their parent, killed outright or asked to stop.
TEST_F(NutCli, FleetUnitsWaitingForNutGoWithTheirParent)
{
    // The slow answers hold both units in the preflight for as long as the test needs. The prctl
    // call below makes this process the one that inherits them when their parent dies.
    FakeNutServer server([](const std::string& request) { return FakeNutServer::VarLine(request, "OL"); },
                         std::chrono::milliseconds(2900));
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    TempFolder reports;
    // Two serial units that never get as far as their ports.
    const std::vector<std::string> args{"--workdir",     work.Path().string(),
                                        "--file",        firmware.path.string(),
                                        "--report",      reports.Path().string(),
                                        "--port",        "/dev/null",
                                        "--port",        "/dev/zero",
                                        "--nut",         server.Address("ups"),
                                        "--nut-timeout", "600"};
    const auto start = std::chrono::steady_clock::now();
    CliProcess fleet(args);
    int asking = 0;
    std::string line;
    // The count is tested first, so no further read blocks once both units are asking. The leading
    // colon matches the lines that carry a unit's name in front.
    while (asking < 2 && fleet.ReadLine(line))
        asking += line.find(": NUT: asking") != std::string::npos;
    // Killing the fleet before both units wait would test something else, so the test stops here
    // if one is missing.
    ASSERT_EQ(asking, 2) << ::testing::PrintToString(fleet.Lines());
    ::kill(fleet.Pid(), SIGKILL);
    EXPECT_EQ(fleet.Wait(), 128 + SIGKILL);
    // Two elements of value 5, not the list 2, 5: each unit ended by cancelling. The fleet was
    // reaped just above, so its own status is not among these.
    EXPECT_EQ(WaitForEveryChild(), std::vector<int>(2, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// An alarm and a host fed by the UPS refuse, each with an override of its own; --force,
// the power state's, overrides neither.
TEST_F(NutCli, AnAlarmAndAHostFedByTheUpsEachNeedTheirOwnOverride)
{
    NutServer server({{"ups.status", "OL"}, {"battery.charge", "100"}, {"ups.alarm", "Replace battery!"}}, "rack4");
    const std::string address = server.Address("rack4");
    TempFolder conf;
    // The number after the address is the power value. With 1, this UPS feeds the host, which is
    // what makes the tool refuse.
    conf.Write("upsmon.conf", "MONITOR " + address + " 1 upsmon secret primary\n");
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    // A fleet's unit (with --port) on a serial port, else the simulated UPS.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"--nut", address};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildSpec spec;
        spec.argv = {KORVAN_BINARY_DIR "/cli/korvan-cli"};
        std::vector<std::string> update = UpdateArgs(work, firmware, args);
        // For a fleet's unit the three simulated-UPS arguments go. The + 1 takes in --simulate-ups
        // itself, as erase stops before its end iterator.
        if (std::find(update.begin(), update.end(), "--port") != update.end())
            update.erase(std::find(update.begin(), update.end(), "--interface"),
                         std::find(update.begin(), update.end(), "--simulate-ups") + 1);
        spec.argv.insert(spec.argv.end(), update.begin(), update.end());
        spec.inputFromNull = true;
        // Points the tool at the test's upsmon.conf, so the result does not depend on the NUT
        // configuration of the host running the tests.
        spec.environment = {"NUT_CONFPATH=" + conf.Path().string()};
        ChildProcess cli(spec);
        CliResult r;
        r.exitCode = cli.Wait();
        r.lines = cli.Lines();
        return r;
    };
    const std::string alarm = "the UPS " + address + " reports an alarm: Replace battery!";
    // The expected text repeats the address and the power value from the MONITOR line, but not its
    // user name or password.
    const std::string fed = "this host is powered by the UPS " + address + " (upsmon.conf: MONITOR " + address +
                            " with power value 1), and may lose its power during the update";
    // Each override removes its own reason and leaves the other. With --force the text is the same
    // as with no override at all.
    const struct {
        std::vector<std::string> overrides;
        int exitCode;
        std::string refusal;
    } cases[] = {
        {{},
         3,
         "Update refused: " + alarm + " (--accept-alarm updates anyway); " + fed +
             " (--accept-power-loss updates anyway)"},
        {{"--force"},
         3,
         "Update refused: " + alarm + " (--accept-alarm updates anyway); " + fed +
             " (--accept-power-loss updates anyway)"},
        {{"--accept-alarm"}, 3, "Update refused: " + fed + " (--accept-power-loss updates anyway)"},
        {{"--accept-power-loss"}, 3, "Update refused: " + alarm + " (--accept-alarm updates anyway)"},
        // Sent whole; dummy-ups, which never restarts, cannot show the new firmware running.
        {{"--accept-alarm", "--accept-power-loss", "--proof-timeout", "1"}, 7, ""},
    };
    for (const auto& c : cases) {
        const CliResult r = run(c.overrides);
        EXPECT_EQ(r.exitCode, c.exitCode) << ::testing::PrintToString(c.overrides) << ::testing::PrintToString(r.lines);
        // The accepted case has no refusal text to look for, so it is judged by the completed
        // transfer instead.
        if (c.exitCode == 7) {
            EXPECT_THAT(r.lines, Contains("UPS firmware update successful!"));
        } else {
            EXPECT_THAT(r.lines, IsSupersetOf(std::vector<std::string>{c.refusal, "Nothing was sent to the UPS"}));
            EXPECT_THAT(r.lines, Not(Contains("Open The HID Interface!")));
        }
    }

    // A fleet's units take the same overrides: the refusal is gone, and the unit goes on to
    // its port (one that is no UPS, so nothing is sent).
    TempFolder reports;
    for (const bool accepted : {false, true}) {
        // Each run gets a report folder of its own, so the second does not meet the first one's
        // reports.
        std::vector<std::string> extra{"--report", reports.Path().string() + (accepted ? "/accepted" : "/plain"),
                                       "--port", "/dev/null"};
        if (accepted)
            extra.insert(extra.end(), {"--accept-alarm", "--accept-power-loss"});
        const CliResult r = run(extra);
        // Both runs end with 6, since /dev/null is no UPS even when the overrides are accepted.
        // The exit code can't tell them apart, so the check below looks for the refusal's text.
        EXPECT_EQ(r.exitCode, 6) << ::testing::PrintToString(r.lines);
        // The text must be there without the overrides and gone with them; comparing with
        // !accepted checks both directions in one statement.
        EXPECT_EQ(!accepted, std::any_of(r.lines.begin(), r.lines.end(), [](const std::string& line) {
                      return line.find("(--accept-alarm updates anyway)") != std::string::npos;
                  })) << ::testing::PrintToString(r.lines);
    }
}

} // namespace
