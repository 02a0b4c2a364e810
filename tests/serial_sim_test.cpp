// SPDX-License-Identifier: MIT
// The simulated UPS on a real pseudo-terminal, driven through CSerialPort as the tool
// drives it: handshake at one speed, close, reopen at the programming speed, frames.

#include "ChildProcess.h"
#include "PtyUpsServer.h"
#include "ReflashFrame.h"
#include "SerialPort.h"
#include "UpdateHarness.h"
#include "UpsSimProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Bytes = std::vector<std::uint8_t>;

// k records of N data bytes from `base`, laid out as tmp.bin holds them.
Bytes Image(int n, std::uint32_t base, int k)
{
    // Each record takes n + 5 bytes: a length byte of n + 4, the address in three bytes with the
    // highest first, n itself, then the data. For n = 16 and base 0x8000, record 1 starts at
    // offset 21 with 14 00 80 10 10, followed by the data 07 14 21 and so on. Tests find record r
    // at r * (n + 5) and its data five bytes further.
    Bytes image;
    for (int r = 0; r < k; ++r) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(r * n);
        image.insert(image.end(), {static_cast<std::uint8_t>(n + 4), static_cast<std::uint8_t>(address >> 16),
                                   static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                                   static_cast<std::uint8_t>(n)});
        // The pattern depends on both record and position, so swapped records or shifted bytes
        // show up when the flash is compared with the image.
        for (int i = 0; i < n; ++i)
            image.push_back(static_cast<std::uint8_t>(r * 7 + i * 13));
    }
    return image;
}

// The tool's side of the line.
class Tool {
public:
    explicit Tool(const std::string& device)
    {
        m_map.Set(1, device);
        m_port.SetPortMap(&m_map);
    }
    CSerialPort& Port() { return m_port; }

    // The port must be closed beforehand, since Open on an open port keeps the old speed. Once the
    // command has gone out, the port is closed whether or not the answer came, so the caller opens
    // it again at the speed for the frames.
    bool Handshake(int baud = 2400)
    {
        if (!m_port.Open(1, baud) || m_port.Send("IAP\r", 4) != 4)
            return false;
        char answer[30];
        // The buffer is looked at only after ReadLine has succeeded; before that its contents are
        // not set.
        const bool ok = m_port.ReadLine(answer, 30, '\r', 2) && std::string(answer, 4) == "#FH\r";
        m_port.Close();
        return ok;
    }
    // The answer to one frame, "" when none came.
    std::string SendFrame(const Bytes& frame, int timeoutSeconds = 8)
    {
        // A failed send gets a text of its own, so that a test expecting "" for a silent UPS
        // cannot pass because the frame never left.
        if (m_port.Send(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size())) !=
            static_cast<int>(frame.size()))
            return "<short write>";
        char answer[2];
        return m_port.ReadBlock(answer, 2, timeoutSeconds) ? std::string(answer, 2) : "";
    }
    // Nothing answers the end frame, so true means only that the port took all the bytes. Tests
    // must wait on the server to learn that it arrived.
    bool SendEnd(bool longForm)
    {
        const Bytes eof = EndFrame(longForm);
        return m_port.Send(reinterpret_cast<const char*>(eof.data()), static_cast<int>(eof.size())) ==
               static_cast<int>(eof.size());
    }

private:
    // Declared before the port, which holds a pointer to it, and therefore destroyed after it.
    CComPortMap m_map;
    CSerialPort m_port;
};

PtyUpsOptions Options(int n = 16, bool longForm = false, UpsFaults faults = {}, int paceBaud = 0)
{
    // Record size, address form and faults belong to the simulated device; the pacing belongs to
    // the line in front of it.
    PtyUpsOptions o;
    o.device.recordSize = n;
    o.device.longAddresses = longForm;
    o.device.faults = faults;
    o.paceBaud = paceBaud;
    return o;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

TEST(PtyUpsServer, WholeUpdateSurvivesTheReopenBetweenHandshakeAndTransfer)
{
    struct Case {
        int n;
        bool longForm;
        // The short-form bases and their twelve records stay below 0x10000, while the long-form
        // ones need more than 16 address bits. The highest short case ends at 0xC000 + 12 * 32 =
        // 0xC180.
        std::uint32_t base;
    } cases[] = {{16, false, 0x8000}, {32, false, 0xC000}, {16, true, 0x01F000}, {32, true, 0x020000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N=" << c.n << (c.longForm ? " long" : " short"));
        CPtyUpsServer ups(Options(c.n, c.longForm));
        ups.Start();
        Tool tool(ups.SlavePath());
        ASSERT_TRUE(tool.Handshake(2400));
        ASSERT_TRUE(tool.Port().Open(1, 9600));

        const int records = 12;
        const Bytes image = Image(c.n, c.base, records);
        for (int r = 0; r < records; ++r)
            ASSERT_EQ(tool.SendFrame(BuildDataFrame(c.n, c.longForm, &image[r * (c.n + 5)])), "A\r") << r;
        ASSERT_TRUE(tool.SendEnd(c.longForm));
        tool.Port().Close();
        // The end frame has no answer to wait for, so without this the results and flash could be
        // read before the server has handled it.
        ASSERT_TRUE(ups.WaitForEnd(5s));

        const UpsResults results = ups.Results();
        EXPECT_EQ(results.framesAccepted, records);
        EXPECT_TRUE(results.protocolErrors.empty());
        const CUpsFlash flash = ups.Flash();
        for (int r = 0; r < records; ++r)
            for (int i = 0; i < c.n; ++i)
                ASSERT_EQ(flash.At(c.base + r * c.n + i), image[r * (c.n + 5) + 5 + i]) << r << "/" << i;
        // The loop above checks only the addresses that should be written; the total, 12 * 16 =
        // 192 bytes for the small records, also rules out writes elsewhere.
        EXPECT_EQ(flash.BytesWritten(), static_cast<std::size_t>(records * c.n));
    }
}

TEST(PtyUpsServer, HangUpEndsTheLineAtThatFrame)
{
    UpsFaults faults;
    // Frames count from 1: the first is still answered, and the line drops at the second.
    faults.hangUpAtFrame = 2;
    CPtyUpsServer ups(Options(16, false, faults));
    ups.Start();
    Tool tool(ups.SlavePath());
    ASSERT_TRUE(tool.Handshake());
    ASSERT_TRUE(tool.Port().Open(1, 9600));
    const Bytes image = Image(16, 0x8000, 2);
    EXPECT_EQ(tool.SendFrame(BuildDataFrame(16, false, &image[0])), "A\r");
    const auto start = Clock::now();
    // Offset 21 is the second record: 5 header bytes and 16 data bytes come before it.
    EXPECT_EQ(tool.SendFrame(BuildDataFrame(16, false, &image[21])), "");
    EXPECT_LT(SecondsSince(start), 2.0); // a hang-up, not an 8 s silence
    ups.WaitUntilFinished();
    EXPECT_TRUE(ups.Results().hungUp);
    tool.Port().Close();
    // The slave path may have vanished or may refuse to open, and either is accepted; && skips the
    // opening when the path is gone.
    EXPECT_FALSE(std::filesystem::exists(ups.SlavePath()) && tool.Port().Open(1, 9600));
}

TEST(PtyUpsServer, PacingMakesEveryByteTakeTenBitTimes)
{
    PtyUpsOptions options = Options(16, false, {}, 9600);
    options.realTime = true; // where allowed: steadier on a busy machine
    CPtyUpsServer ups(options);
    ups.Start();
    Tool tool(ups.SlavePath());
    ASSERT_TRUE(tool.Handshake(9600));
    ASSERT_TRUE(tool.Port().Open(1, 9600));
    const int records = 20;
    const Bytes image = Image(16, 0x8000, records);
    // The clock starts after the handshake, so only frames and their answers are measured.
    const auto start = Clock::now();
    for (int r = 0; r < records; ++r)
        ASSERT_EQ(tool.SendFrame(BuildDataFrame(16, false, &image[r * 21])), "A\r");
    const double elapsed = SecondsSince(start);
    // 20 frames of 21 bytes with answers of 2 make 460 bytes, or 4600 bits: about 0.48 s at 9600,
    // which puts the upper limit at about 0.77 s.
    const double wire = records * (21 + 2) * 10 / 9600.0; // frame and answer, 10 bits a byte
    EXPECT_GE(elapsed, wire);
    // Far enough above to tell ten bit times from sixteen or twenty (pacing applied twice, or
    // per bit pair), far enough for a busy machine's scheduling delays over 40 messages.
    EXPECT_LT(elapsed, wire * 1.6);
}

TEST(PtyUpsServer, SlowAnswersComeAfterTheirDelay)
{
    UpsFaults faults;
    // Long enough to measure, yet well inside the 2 s that Handshake waits for its answer.
    faults.answerDelay = 300ms;
    CPtyUpsServer ups(Options(16, false, faults));
    ups.Start();
    Tool tool(ups.SlavePath());
    const auto start = Clock::now();
    ASSERT_TRUE(tool.Handshake());
    EXPECT_GE(SecondsSince(start), 0.3);
}

TEST(PtyUpsServer, StopEndsAServerThatIsWaitingToAnswer)
{
    UpsFaults faults;
    faults.answerDelay = 60s;
    CPtyUpsServer ups(Options(16, false, faults));
    ups.Start();
    Tool tool(ups.SlavePath());
    ASSERT_TRUE(tool.Port().Open(1, 2400));
    ASSERT_EQ(tool.Port().Send("IAP\r", 4), 4);
    // Once the command is counted, the server has read it and owes the answer. Stopping sooner
    // could catch it still waiting for input, which is not the case under test.
    ASSERT_TRUE(ups.WaitUntil([](const UpsResults& r) { return r.flashCommands == 1; }, 2s));
    const auto start = Clock::now();
    ups.Stop();
    EXPECT_LT(SecondsSince(start), 1.0);
    ups.Stop(); // twice is harmless
}

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing dump fails the
    // comparison instead of throwing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(UpsSimProgram, ServesOneUpdateThroughItsLinkAndDumpsTheFlash)
{
    // The process id keeps test programs running at the same time out of each other's folders.
    const auto folder = std::filesystem::temp_directory_path() / ("ups-sim-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto link = folder / "ttyUPS";
    const auto dump = folder / "flash.bin";
    {
        // The inner block ends the simulator's lifetime before the folder holding its link and
        // dump is removed. The dump range covers 0x80 bytes, twice what the two records fill, so
        // the dump must show unwritten flash as well.
        UpsSimProcess sim({"--long", "--record-size", "32", "--exit-after-update", "--link", link.string(), "--dump",
                           dump.string(), "--dump-range", "0x10000:0x10080"});
        ASSERT_FALSE(sim.Slave().empty());
        EXPECT_EQ(std::filesystem::read_symlink(link), sim.Slave());

        Tool tool(link.string()); // through the link, as a [PORTS] entry would name it
        ASSERT_TRUE(tool.Handshake());
        ASSERT_TRUE(tool.Port().Open(1, 9600));
        const Bytes image = Image(32, 0x10000, 2);
        EXPECT_EQ(tool.SendFrame(BuildDataFrame(32, true, &image[0])), "A\r");
        EXPECT_EQ(tool.SendFrame(BuildDataFrame(32, true, &image[37])), "A\r");
        ASSERT_TRUE(tool.SendEnd(true));
        tool.Port().Close();
        // Waiting for the exit comes before reading the dump, which would otherwise be a race with
        // the program still writing it.
        EXPECT_EQ(sim.Wait(), 0);

        // Records are 37 bytes long here: bytes 5 to 36 are the first one's data, and the second
        // one's start at 37 + 5 = 42.
        std::string expected(image.begin() + 5, image.begin() + 37);
        expected.append(image.begin() + 42, image.end());
        // Two records of 32 bytes fill 0x40 of the 0x80 dumped; the other 0x40 were never written
        // and read as FF.
        expected.append(0x40, '\xFF');
        EXPECT_EQ(ReadFile(dump), expected);
        EXPECT_FALSE(std::filesystem::is_symlink(link));
    }
    std::filesystem::remove_all(folder);
}

TEST(UpsSimProgram, EndsOnSigtermAndStillDumps)
{
    const auto dump = std::filesystem::temp_directory_path() / ("ups-sim-dump-" + std::to_string(::getpid()));
    UpsSimProcess sim({"--dump", dump.string(), "--dump-format", "srec"});
    ASSERT_FALSE(sim.Slave().empty());
    // The slave path has been reported by now, so the signal meets a program that is already
    // serving.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    // Only the S0 header and the S8 end record are there, with no data record between them.
    EXPECT_EQ(ReadFile(dump), "S00A00007570732D73696D27\nS804000000FB\n"); // nothing was written
    std::filesystem::remove(dump);
}

TEST(UpsSimProgram, RejectsBadArguments)
{
    // Only the first list names its type: the loop's element type is deduced from it, and the
    // other braces convert to that.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--record-size", "64"}, {"--dump-range", "0x200:0x100"}, {"--no-such-option"}}) {
        UpsSimProcess sim(args);
        EXPECT_TRUE(sim.Slave().empty());
        EXPECT_NE(sim.Wait(), 0) << args[0];
    }
}

TEST(UpsSimProgram, FaultOptionsReachTheDevice)
{
    // The doubled backslashes hand the program the escapes as text, and it turns them into the two
    // bytes "?\r" itself.
    UpsSimProcess sim({"--refuse", "1", "--garbage", "2", "--garbage-answer", "\\x3F\\r", "--exit-after-update"});
    ASSERT_FALSE(sim.Slave().empty());
    Tool tool(sim.Slave());
    ASSERT_TRUE(tool.Handshake());
    ASSERT_TRUE(tool.Port().Open(1, 9600));
    const Bytes image = Image(16, 0x8000, 2);
    EXPECT_EQ(tool.SendFrame(BuildDataFrame(16, false, &image[0])), "N\r");
    // The repeat of a refused frame still counts as frame 1: it is accepted, and the garbage set
    // for frame 2 comes only with the next record.
    EXPECT_EQ(tool.SendFrame(BuildDataFrame(16, false, &image[0])), "A\r");
    EXPECT_EQ(tool.SendFrame(BuildDataFrame(16, false, &image[21])), "?\r");
    ASSERT_TRUE(tool.SendEnd(false));
    tool.Port().Close();
    EXPECT_EQ(sim.Wait(), 0);
}

// --- A UPS with firmware of its own, on a line with a speed ---

namespace {

PtyUpsOptions Modelled(int n, bool longForm, int programBaud = 9600, bool resumeAtCommunication = false)
{
    // With the line speed modelled, bytes sent at one speed and received at another arrive
    // garbled, so these tests also check that both sides change speed at the right moment.
    PtyUpsOptions o = Options(n, longForm);
    o.modelLineSpeed = true;
    o.device.programBaud = programBaud;
    o.device.resumeAtCommunicationBaud = resumeAtCommunication;
    return o;
}

// The version mark at the start of the first record's data, ended by NUL.
Bytes VersionedImage(int n, std::uint32_t base, int k, const std::string& version)
{
    // Only data bytes are overwritten, so length and addresses stay valid. The mark and its
    // closing zero must fit in one record: with n = 16 that leaves ten characters for the version,
    // and more would run into the next record's header.
    Bytes image = Image(n, base, k);
    const std::string mark = "KVER:" + version;
    std::copy(mark.begin(), mark.end(), image.begin() + 5);
    image[5 + mark.size()] = 0;
    return image;
}

// The answer to a monitoring query, sent on a port already open; "" when none came.
std::string Ask(CSerialPort& port, const std::string& query)
{
    // Unlike Handshake, this neither opens nor closes the port, so several queries can follow one
    // another on one opening.
    const std::string line = query + "\r";
    if (port.Send(line.data(), static_cast<int>(line.size())) != static_cast<int>(line.size()))
        return "<short write>";
    char answer[64] = {};
    if (!port.ReadLine(answer, sizeof answer, '\r', 2))
        return "";
    // ReadLine keeps the end character and adds no zero, so the length has to come from the '\r',
    // which is certain to be found after a successful read.
    const char* end = static_cast<const char*>(std::memchr(answer, '\r', sizeof answer));
    return std::string(static_cast<const char*>(answer), end + 1);
}

} // namespace

// The end frame must reach the UPS although the port gets its earlier settings (another
// speed) back right after it: the update ends with the new firmware running.
TEST(LineSpeed, WholeUpdateStartsTheApplicationWithTheNewVersion)
{
    struct Case {
        int n;
        bool longForm;
        std::uint32_t base;
        int programBaud;
    } cases[] = {{16, false, 0x8000, 9600}, {16, false, 0x8000, 2400}, {32, true, 0x010000, 9600},
                 {32, true, 0x010000, 2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N=" << c.n << (c.longForm ? " long" : " short") << " at "
                                        << c.programBaud);
        PtyUpsOptions options = Modelled(c.n, c.longForm, c.programBaud);
        // The old mark lies 0x100 above the base, beyond the 64 or 128 bytes the update writes, so
        // no frame overwrites it. The new version must be the one reported all the same.
        options.device.firmware = FlashWithVersion(c.base + 0x100, "1.0");
        CPtyUpsServer ups(options);
        ups.Start();
        EXPECT_EQ(ups.Results().version, "1.0");
        Tool tool(ups.SlavePath());
        ASSERT_TRUE(tool.Handshake(2400));
        ASSERT_TRUE(tool.Port().Open(1, c.programBaud));
        const int records = 4;
        const Bytes image = VersionedImage(c.n, c.base, records, "2.0");
        for (int r = 0; r < records; ++r)
            ASSERT_EQ(tool.SendFrame(BuildDataFrame(c.n, c.longForm, &image[r * (c.n + 5)])), "A\r") << r;
        ASSERT_TRUE(tool.SendEnd(c.longForm));
        tool.Port().Close();

        // The first start was at power-up with the firmware set above; the second can only follow
        // the completed update.
        ASSERT_TRUE(ups.WaitUntil([](const UpsResults& r) { return r.applicationStarts == 2; }, 5s))
            << ups.Results().bytesGarbledIn << " bytes came garbled";
        const UpsResults results = ups.Results();
        EXPECT_EQ(results.bytesGarbledIn, 0);
        EXPECT_EQ(results.version, "2.0");
        ASSERT_TRUE(tool.Port().Open(1, 2400));
        // Company, model and version are padded to 15, 10 and 10 characters with a space between
        // them, which makes 39 bytes with '#' and '\r'.
        EXPECT_EQ(Ask(tool.Port(), "I"), "#Korvan Demo     SIM-1      2.0       \r");
        tool.Port().Close();
    }
}

TEST(LineSpeed, BytesAtAnotherSpeedArriveGarbledBothWays)
{
    UpsFaults slow;
    // The delay leaves time to switch the port's speed after the query has arrived and before its
    // answer goes out.
    slow.answerDelay = 300ms;
    PtyUpsOptions options = Modelled(16, false);
    options.device.faults = slow;
    CPtyUpsServer ups(options);
    ups.Start();

    // The application listens at 2400: a flash command at 9600 is noise to it.
    Tool tool(ups.SlavePath());
    ASSERT_TRUE(tool.Port().Open(1, 9600));
    ASSERT_EQ(tool.Port().Send("IAP\r", 4), 4);
    char answer[30];
    EXPECT_FALSE(tool.Port().ReadLine(answer, sizeof answer, '\r', 1));
    tool.Port().Close();
    EXPECT_EQ(ups.Results().bytesGarbledIn, 4);
    EXPECT_EQ(ups.Results().flashCommands, 0);

    // Its answer at 2400 reaches a port set to 9600 by then as noise too.
    const int fd = ::open(ups.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::cfmakeraw(&tio);
    // With VMIN 0 and VTIME 10, a read returns 0 after one second without data, which ends the
    // loop below instead of blocking for good.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 10;
    ::cfsetspeed(&tio, B2400);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    ASSERT_EQ(::write(fd, "F\r", 2), 2);
    // The query must have been received at 2400 before the speed changes, or it would itself count
    // as garbled.
    ASSERT_TRUE(ups.WaitUntil([](const UpsResults& r) { return !r.messages.empty(); }, 2s));
    ::cfsetspeed(&tio, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    std::string received;
    char buffer[64];
    // The answer may come in several pieces, so reading goes on until all 22 bytes are there, or
    // until a time-out or error.
    for (ssize_t n; received.size() < 22 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    ASSERT_EQ(received.size(), 22u); // "#230.0 004 12.00 50.0\r"
    // The top bit is set in each garbled byte and in no ASCII character, so noise cannot pass for
    // part of an answer.
    for (char c : received)
        EXPECT_NE(static_cast<unsigned char>(c) & 0x80, 0);
    EXPECT_EQ(ups.Results().bytesGarbledOut, 22);
}

TEST(LineSpeed, ApplicationAnswersTheMegatecQueriesInTheirShapes)
{
    // Atomic because the test changes it while the server is running and calling the function that
    // reads it. It is declared before the server and so outlives it.
    std::atomic<int> power{0}; // 0 on mains, 1 on battery, 2 and low
    PtyUpsOptions options = Modelled(16, false);
    options.device.firmware = FlashWithVersion(0x8000, "03.14-beta9"); // cut to 10 characters
    options.device.company = "A company with a long name";
    options.device.model = "X";
    options.device.power = [&power] { return UpsPower{power.load() > 0, power.load() > 1}; };
    CPtyUpsServer ups(options);
    ups.Start();
    Tool tool(ups.SlavePath());
    ASSERT_TRUE(tool.Port().Open(1, 2400));
    // The company is cut to 15 characters, which here end in a space, and the separator adds the
    // second one.
    EXPECT_EQ(Ask(tool.Port(), "I"), "#A company with  X          03.14-beta\r");
    EXPECT_EQ(Ask(tool.Port(), "F"), "#230.0 004 12.00 50.0\r");
    EXPECT_EQ(Ask(tool.Port(), "Q1"), "(230.0 195.0 230.0 014 50.0 13.6 30.0 00001000\r");
    power = 1;
    // On battery the input voltage drops to 000.0 and the first status digit turns to 1; the
    // second digit follows when the battery is low.
    EXPECT_EQ(Ask(tool.Port(), "Q1"), "(000.0 195.0 230.0 014 50.0 13.6 30.0 10001000\r");
    power = 2;
    EXPECT_EQ(Ask(tool.Port(), "Q1"), "(000.0 195.0 230.0 014 50.0 13.6 30.0 11001000\r");

    // In its bootloader the UPS knows no monitoring query, and does not take one for the
    // flash command either.
    EXPECT_EQ(Ask(tool.Port(), "IAP"), "#FH\r");
    tool.Port().Close();
    ASSERT_TRUE(tool.Port().Open(1, 9600));
    // The port is at the bootloader's own speed here, so the silence means an unknown query and
    // not garbled bytes.
    EXPECT_EQ(Ask(tool.Port(), "Q1"), "");
    tool.Port().Close();
    EXPECT_EQ(ups.Results().flashCommands, 1);
    // "I", "F" and three times "Q1"; the flash command is counted apart, and the "Q1" sent to the
    // bootloader got no answer.
    EXPECT_EQ(ups.Results().queriesAnswered, 5);
}

TEST(LineSpeed, BootloaderLeftByABrokenOffUpdateListensAtTheChosenSpeed)
{
    for (bool resumeAtCommunication : {false, true}) {
        SCOPED_TRACE(resumeAtCommunication ? "resume at COMMUNICATBDRATE" : "resume at PROGRAMBDRATE");
        CPtyUpsServer ups(Modelled(16, false, 9600, resumeAtCommunication));
        ups.Start();
        Tool tool(ups.SlavePath());
        ASSERT_TRUE(tool.Handshake(2400));
        ASSERT_TRUE(tool.Port().Open(1, 9600));
        const Bytes image = Image(16, 0x8000, 2);
        ASSERT_EQ(tool.SendFrame(BuildDataFrame(16, false, &image[0])), "A\r");
        tool.Port().Close(); // no end frame: the update is broken off
        // The bootloader's own time-out, not a guess: after it the update counts as broken off.
        std::this_thread::sleep_for(CUpsDevice::kBrokenOffAfter + 100ms);

        // A handshake at 2400 succeeds only if the bootloader went back to that speed. Otherwise
        // its bytes arrive garbled, no answer comes, and the port is closed again, ready for the
        // try at 9600.
        EXPECT_EQ(tool.Handshake(2400), resumeAtCommunication);
        if (!resumeAtCommunication) {
            EXPECT_TRUE(tool.Handshake(9600));
        }
        const UpsResults results = ups.Results();
        EXPECT_EQ(results.updatesBrokenOff, 1);
        // One restart in both runs: the failed handshake at 2400 does not count, only the one that
        // was answered.
        EXPECT_EQ(results.updatesRestarted, 1);
        EXPECT_EQ(results.applicationStarts, 1); // still in its bootloader
    }
}

// ./run's simulated UPS: the sample firmware's version from the start, and the power from a
// file that can change while it runs.
TEST(UpsSimProgram, StartsWithItsFirmwareAndReadsItsPowerAtEachQuery)
{
    TempFolder folder;
    // The file does not exist yet when the program starts; the first "Q1" below is still answered,
    // as on mains.
    const std::string status = (folder.Path() / "status").string();
    UpsSimProcess sim({"--firmware", KORVAN_SOURCE_DIR "/samples/ups-fw-2.0.S19", "--rom-head", "0x8000",
                       "--rom-tail", "0xFFFF", "--model", "Demo", "--status-file", status});
    ASSERT_FALSE(sim.Slave().empty());
    Tool tool(sim.Slave());
    ASSERT_TRUE(tool.Port().Open(1, 2400));
    EXPECT_EQ(Ask(tool.Port(), "I"), "#Korvan Demo     Demo       2.0       \r");
    // The status digits start at offset 38, after "(230.0 195.0 230.0 014 50.0 13.6 30.0 ". If no
    // answer came, substr throws on the empty string and the test fails.
    EXPECT_EQ(Ask(tool.Port(), "Q1").substr(38), "00001000\r");
    // Written while the simulator runs: the next query must show both battery digits set, which a
    // status read once at the start would miss.
    folder.Write("status", "OB LB\n");
    EXPECT_EQ(Ask(tool.Port(), "Q1").substr(38), "11001000\r");
    tool.Port().Close();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}
