// SPDX-License-Identifier: MIT
// korvan-cli and the signals an operator's session sends it: a closed pipe, a terminal
// that hangs up, a stop request once and twice, Ctrl-C in the handshake, and a second
// program on the same port. Whatever happens, the port gets its settings back and the
// UPS is never told "done" when it is not.

#include "CliRunner.h"
#include "SerialPortLock.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

const char* const kSuccess = "UPS firmware update successful!";
const char* const kCancelLine = "***User cancel firmware update!!!";

// A line's settings as a program opening it would find them.
struct LineSettings {
    termios tio{};
    bool read = false;
};

LineSettings SettingsOf(const std::string& path)
{
    LineSettings s;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        s.read = ::tcgetattr(fd, &s.tio) == 0;
        ::close(fd);
    }
    return s;
}

::testing::AssertionResult SameSettings(const LineSettings& a, const LineSettings& b)
{
    if (!a.read || !b.read)
        return ::testing::AssertionFailure() << "settings not read";
    if (a.tio.c_iflag != b.tio.c_iflag || a.tio.c_oflag != b.tio.c_oflag || a.tio.c_cflag != b.tio.c_cflag ||
        a.tio.c_lflag != b.tio.c_lflag || cfgetispeed(&a.tio) != cfgetispeed(&b.tio) ||
        cfgetospeed(&a.tio) != cfgetospeed(&b.tio) || std::memcmp(a.tio.c_cc, b.tio.c_cc, sizeof a.tio.c_cc) != 0)
        return ::testing::AssertionFailure() << "the line's settings were not given back";
    return ::testing::AssertionSuccess();
}

int DataFrames(const UpsResults& r)
{
    int n = 0;
    for (const UpsMessage& m : r.messages)
        n += m.kind == UpsMessage::Kind::DataFrame;
    return n;
}

bool IsRecord(const UpsMessage& m, int record) { return m.kind == UpsMessage::Kind::DataFrame && m.record == record; }

// korvan-cli updating a simulated UPS on COM1, a pseudo-terminal.
struct SignalRun : ::testing::Test {
    FirmwareLayout layout = FirmwareLayout::Short(16);
    TempFolder work;
    Firmware firmware;
    std::unique_ptr<CPtyUpsServer> ups;
    LineSettings before;
    std::atomic<int> toolPid{0};

    void Start(const UpsFaults& faults = {})
    {
        firmware = MakeSignedFirmware(work.Path(), "fw", layout);
        PtyUpsOptions options;
        options.device.recordSize = layout.recordSize;
        options.device.faults = faults;
        ups = std::make_unique<CPtyUpsServer>(options);
        ups->Start();
        work.Write("IAPConfigFile.ini",
                   ConfigText({layout.Device()},
                              "[SECURITY]\nKEYPIN1=" + TestKeyPin() + "\n[PORTS]\nCOM1=" + ups->SlavePath() + "\n"));
        before = SettingsOf(ups->SlavePath());
    }
    std::vector<std::string> Args() const
    {
        return {"--workdir", work.Path().string(), "--interface", "COM1", "--file", firmware.path.string()};
    }
    // The tool gets `signo` when the UPS has taken the first message for which `when`
    // holds (before the UPS answers it).
    void SignalWhen(std::function<bool(const UpsMessage&)> when, int signo)
    {
        auto fired = std::make_shared<bool>(false);
        ups->SetObserver([this, when, signo, fired](const UpsMessage& m) {
            if (*fired || !when(m))
                return;
            *fired = true;
            ::kill(toolPid.load(), signo);
        });
    }
    std::unique_ptr<CliProcess> Launch()
    {
        auto tool = std::make_unique<CliProcess>(Args());
        toolPid = tool->Pid();
        return tool;
    }
    ::testing::AssertionResult FlashMatchesFirmware() const { return FlashMatches(ups->Flash(), firmware); }
};

} // namespace

// "korvan-cli ... | head -20": the reader goes, the update does not.
TEST_F(SignalRun, ClosedOutputPipeDoesNotStopTheUpdate)
{
    Start();
    auto tool = Launch();
    std::string line;
    for (int i = 0; i < 20 && tool->ReadLine(line); ++i) {}
    tool->CloseOutput();
    EXPECT_EQ(tool->Wait(), 0) << ::testing::PrintToString(tool->Lines());
    ASSERT_TRUE(ups->WaitForEnd(std::chrono::seconds(5)));
    EXPECT_EQ(ups->Results().updatesCompleted, 1);
    EXPECT_TRUE(FlashMatchesFirmware());
    EXPECT_TRUE(SameSettings(before, SettingsOf(ups->SlavePath())));
}

namespace {

enum class When { FlashCommand, Record3 };

struct SignalCase {
    std::string name;
    UpsFaults faults;
    When when; // the UPS has taken this message, and not answered it yet
    int signo;
    bool twice; // sent again once the first was served
    int exitCode;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
    int minDataFrames; // sent in all
    int maxDataFrames;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

UpsFaults AnswerDelay(int ms)
{
    UpsFaults f;
    f.answerDelay = std::chrono::milliseconds(ms);
    return f;
}

UpsFaults LoseAnswerTo(int record)
{
    UpsFaults f;
    f.loseAnswerTo = record;
    return f;
}

UpsFaults UnansweredFlashCommands(int count)
{
    UpsFaults f;
    f.unansweredFlashCommands = count;
    return f;
}

constexpr int kAllFrames = -1; // every record of the image, once

// A signal that would otherwise kill the tool, while it waits for the handshake's answer:
// a cancel at once, and no second flash command.
SignalCase HandshakeCancelledBy(int signo, const std::string& signal, const std::string& name)
{
    return {name,
            UnansweredFlashCommands(3),
            When::FlashCommand,
            signo,
            false,
            5,
            {signal + " received: Cancel Update", kCancelLine},
            {"UPS ready for firmware update", "Can't communicate with UPS, please check the RS232 cable connection."},
            0,
            0};
}

// Every signal gives the port its settings back and leaves no lock file, and the UPS hears
// "done" only when the update completed.
std::vector<SignalCase> SignalCases()
{
    std::vector<SignalCase> cases = {
        // The terminal went away (an SSH session dropped); the UPS is still there.
        {"HangUpInTheTransferLetsItRunToItsEnd",
         {},
         When::Record3,
         SIGHUP,
         false,
         0,
         {"SIGHUP received: the update goes on to its end", kSuccess},
         {},
         kAllFrames,
         kAllFrames},
        // "Cancel Update": the frame on the line gets its answer read, and at most the frame
        // whose cancel check had passed when the signal was served follows it.
        {"TerminationOnceCancels",
         AnswerDelay(50),
         When::Record3,
         SIGTERM,
         false,
         5,
         {"SIGTERM received: Cancel Update", kCancelLine, "3 Rd"},
         {kSuccess, "5 Wr"},
         3,
         4},
        // Ctrl-\ in the middle of a transfer: cancelled like Ctrl-C, never a dead process with
        // the port raw and its lock file left behind.
        {"QuitInTheTransferCancels",
         AnswerDelay(50),
         When::Record3,
         SIGQUIT,
         false,
         5,
         {"SIGQUIT received: Cancel Update", kCancelLine},
         {kSuccess},
         3,
         4},
        // Asked again, the tool stops waiting for an answer that does not come: a cancel, not
        // a read error.
        {"TerminationTwiceStopsWaiting",
         LoseAnswerTo(3),
         When::Record3,
         SIGTERM,
         true,
         5,
         {"SIGTERM received: Cancel Update", "SIGTERM received again: stopping now", kCancelLine},
         {kSuccess, "read data Err", "3 Rd"},
         3,
         3},
        // Ctrl-C while the tool waits for the handshake's answer ends the waiting at once.
        HandshakeCancelledBy(SIGINT, "SIGINT", "InterruptInTheHandshakeCancelsIt"),
    };
    const struct {
        int signo;
        std::string name;
    } stops[] = {{SIGQUIT, "SIGQUIT"},
                 {SIGUSR1, "SIGUSR1"},
                 {SIGUSR2, "SIGUSR2"},
                 {SIGXCPU, "SIGXCPU"},
                 {SIGXFSZ, "SIGXFSZ"},
                 {SIGVTALRM, "SIGVTALRM"},
                 {SIGPROF, "SIGPROF"},
                 {SIGPWR, "SIGPWR"},
                 {SIGIO, "SIGIO"},
                 {SIGRTMIN, "SIGRTMIN"},
                 {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)}};
    for (const auto& stop : stops) {
        std::string name = stop.name;
        name.erase(std::remove(name.begin(), name.end(), '+'), name.end());
        cases.push_back(HandshakeCancelledBy(stop.signo, stop.name, name + "InTheHandshakeCancelsIt"));
    }
    return cases;
}

class SignalTable : public SignalRun, public ::testing::WithParamInterface<SignalCase> {};

} // namespace

TEST_P(SignalTable, EndsAsTheOperatorAskedAndRestoresThePort)
{
    const SignalCase& c = GetParam();
    Start(c.faults);
    SignalWhen(
        [when = c.when](const UpsMessage& m) {
            return when == When::Record3 ? IsRecord(m, 3) : m.kind == UpsMessage::Kind::FlashCommand;
        },
        c.signo);
    auto tool = Launch();
    if (c.twice) {
        // The second only once the first was served: two pending ones would be one.
        std::string line;
        while (tool->ReadLine(line) && line != c.lines.front()) {}
        ::kill(tool->Pid(), c.signo);
    }
    EXPECT_EQ(tool->Wait(), c.exitCode) << ::testing::PrintToString(tool->Lines());
    const auto& lines = tool->Lines();
    EXPECT_THAT(lines, IsSupersetOf(c.lines));
    for (const std::string& line : c.absent)
        EXPECT_THAT(lines, Not(Contains(line)));
    const bool completes = c.exitCode == 0;
    if (completes)
        ASSERT_TRUE(ups->WaitForEnd(std::chrono::seconds(5)));
    const UpsResults results = ups->Results();
    const int all = RecordCount(layout);
    EXPECT_EQ(results.flashCommands, 1);
    EXPECT_GE(DataFrames(results), c.minDataFrames == kAllFrames ? all : c.minDataFrames);
    EXPECT_LE(DataFrames(results), c.maxDataFrames == kAllFrames ? all : c.maxDataFrames);
    EXPECT_EQ(results.updatesCompleted, completes ? 1 : 0);
    if (completes)
        EXPECT_TRUE(FlashMatchesFirmware());
    EXPECT_TRUE(SameSettings(before, SettingsOf(ups->SlavePath())));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(CSerialPortLock::kDefaultFolder) /
                                         CSerialPortLock::LockFileName(ups->SlavePath())));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTable, ::testing::ValuesIn(SignalCases()),
                         [](const auto& info) { return info.param.name; });

// A second program on a port in use fails before it sends anything, and names the owner,
// also when both run as root (whom an exclusive tty does not stop).
TEST_F(SignalRun, SecondInstanceOnABusyPortNamesTheHolder)
{
    Start();
    auto first = Launch();
    const int firstPid = first->Pid();
    // Frozen with the port open, so that the second one surely finds it in use.
    SignalWhen([](const UpsMessage& m) { return IsRecord(m, 2); }, SIGSTOP);
    ASSERT_TRUE(ups->WaitUntil([](const UpsResults& r) { return DataFrames(r) >= 2; }, std::chrono::seconds(20)));

    std::string args;
    for (const std::string& a : Args())
        args += "'" + a + "' ";
    const CliResult second = RunCli(args);
    ::kill(firstPid, SIGCONT);

    EXPECT_EQ(second.exitCode, 4);
    EXPECT_THAT(second.lines, IsSupersetOf(std::vector<std::string>{
                                  "[korvan] Can Not Open Com1,Please Choose the right Com Port", "Can Not Open Com1 !",
                                  "Com1 is in use by process " + std::to_string(firstPid)}));
    EXPECT_EQ(first->Wait(), 0) << ::testing::PrintToString(first->Lines());
    ASSERT_TRUE(ups->WaitForEnd(std::chrono::seconds(5)));
    EXPECT_EQ(ups->Results().flashCommands, 1);
    EXPECT_TRUE(ups->Results().protocolErrors.empty()) << ::testing::PrintToString(ups->Results().protocolErrors);
    EXPECT_TRUE(FlashMatchesFirmware());
    EXPECT_TRUE(SameSettings(before, SettingsOf(ups->SlavePath())));
}

// Ctrl-\ in the middle of a transfer over USB, on the simulated HID bus.
TEST(SignalRunUsb, QuitDuringTheTransferCancels)
{
    const FirmwareLayout layout = FirmwareLayout::Short(16);
    TempFolder work;
    const Firmware firmware = MakeSignedFirmware(work.Path(), "fw", layout);
    work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}, "[SECURITY]\nKEYPIN1=" + TestKeyPin() + "\n"));
    CliProcess tool({"--workdir", work.Path().string(), "--interface", "USB", "--simulate-ups=delay=50", "--file",
                     firmware.path.string()});
    std::string line;
    while (tool.ReadLine(line) && line != "3 Wr") {}
    tool.Signal(SIGQUIT);
    EXPECT_EQ(tool.Wait(), 5) << ::testing::PrintToString(tool.Lines());
    EXPECT_THAT(tool.Lines(), IsSupersetOf({"SIGQUIT received: Cancel Update", kCancelLine}));
    EXPECT_THAT(tool.Lines(), Not(Contains(kSuccess)));
}

// As root, an exclusive tty does not stop an open(): the kernel is asked whether someone
// else holds it (as ModemManager does, with TIOCEXCL alone), and the holder is named.
TEST_F(SignalRun, ATtyHeldExclusivelyIsRefusedToRootToo)
{
    Start();
    const int held = ::open(ups->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
    auto tool = Launch();
    const int status = tool->Wait();
    ::ioctl(held, TIOCNXCL);
    ::close(held);
    EXPECT_EQ(status, 4) << ::testing::PrintToString(tool->Lines());
    EXPECT_THAT(tool->Lines(), Contains("Com1 is in use by process " + std::to_string(::getpid())));
    EXPECT_EQ(ups->Results().flashCommands, 0);
}

// A lock file naming a live process that does not hold the port (PID 1): the message says
// it is the lock file, and the one hint is about that process, not about whatever else a
// scan of the port's holders finds.
TEST_F(SignalRun, ALockFileNamesItselfAndTheHintNamesItsProcessOnce)
{
    Start();
    const std::filesystem::path lockFile = std::filesystem::path(CSerialPortLock::kDefaultFolder) /
                                           CSerialPortLock::LockFileName(ups->SlavePath());
    {
        std::ofstream(lockFile) << "         1\n";
    }
    auto tool = Launch();
    const int status = tool->Wait();
    std::filesystem::remove(lockFile);
    EXPECT_EQ(status, 4) << ::testing::PrintToString(tool->Lines());
    EXPECT_THAT(tool->Lines(),
                Contains("Com1 is in use by process 1, as its lock file " + lockFile.string() + " says"));
    const auto hints = std::count_if(tool->Lines().begin(), tool->Lines().end(),
                                     [](const std::string& line) { return line.rfind("Hint: ", 0) == 0; });
    EXPECT_EQ(hints, 1) << ::testing::PrintToString(tool->Lines());
    EXPECT_THAT(tool->Lines(), Contains(::testing::StartsWith("Hint: process 1 is ")));
    EXPECT_EQ(ups->Results().flashCommands, 0);
}
