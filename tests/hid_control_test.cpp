// SPDX-License-Identifier: MIT
// CHIDControl on the simulated HID bus.
#include "DeviceConfig.h"
#include "HIDControl.h"
#include "HidUpsRule.h"
#include "HidUpsSim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using namespace std::chrono_literals;

// Plain int, as OpenDevice takes them, so that a test can also pass values that no 16-bit
// identifier holds.
constexpr int kVid = 0x0665;
constexpr int kPid = 0x5161;

// Each test gets a fresh bus and a link already tied to it, but no device: a test adds its own and
// then calls OpenDevice. Devices are named in the order they are added, from sim:hidraw0 on.
class HidControlTest : public ::testing::Test {
protected:
    HidControlTest()
    {
        // A global that outlives the test, and HidWritePacing changes it, so it is set anew here
        // for each one.
        g_IapParams.PROGRAMBDRATE = 9600;
        hid.SetBus(&bus);
        // The lock lets the link log from one thread while the test reads the lines from another.
        hid.SetLog([this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        });
        // The link's own waits are seconds long, as HidControlTimeOuts shows, and many tests here
        // run into a time-out on purpose.
        hid.SetTimeouts(kShortWait, kShortWait);
    }

    CSimHidDevice& AddUpsDevice(std::uint16_t release = 0x0200) { return bus.AddDevice(kVid, kPid, release); }
    std::vector<std::string> Log()
    {
        std::lock_guard lock(logMutex);
        return log;
    }
    // Lets a test check only the lines that come after this point, when an earlier step has
    // already logged some.
    void ClearLog()
    {
        std::lock_guard lock(logMutex);
        log.clear();
    }
    // Builds the whole report as the device sees it: a zero first byte, the data from index 1 and
    // zeros up to the length. Report("G", 4) is 00 47 00 00. The data must be at least one byte
    // shorter than the length, or the copy runs past the vector.
    static std::vector<std::uint8_t> Report(const std::string& data, std::size_t length = 65)
    {
        std::vector<std::uint8_t> report(length, 0);
        std::copy(data.begin(), data.end(), report.begin() + 1);
        return report;
    }

    static constexpr std::chrono::milliseconds kShortWait{100};
    // Declared before the link that points to it, so it is destroyed after the link.
    CHidUpsSim bus;
    CHIDControl hid;
    std::mutex logMutex;
    std::vector<std::string> log;
};

// ---- OpenDevice -----------------------------------------------------------------------

TEST_F(HidControlTest, ReleaseNumberMustBeAboveOne)
{
    // Four near misses: the right identifiers with a release number of 1 and of 0, then a wrong
    // product and a wrong vendor with a good release number.
    bus.AddDevice(kVid, kPid, 1);
    bus.AddDevice(kVid, kPid, 0);
    bus.AddDevice(kVid, kPid + 1, 0x0200);
    bus.AddDevice(kVid + 1, kPid, 0x0200);
    EXPECT_FALSE(hid.OpenDevice(kVid, kPid));
    EXPECT_FALSE(hid.IsAttached());
    EXPECT_FALSE(hid.WriteData("IAP\r", 4));

    CSimHidDevice& two = bus.AddDevice(kVid, kPid, 2);
    EXPECT_TRUE(hid.OpenDevice(kVid, kPid));
    EXPECT_TRUE(hid.IsAttached());
    EXPECT_EQ(two.OpenHandles(), 3u); // lengths, write, read
    // A release number that is too low is passed over silently, unlike report lengths that do not
    // fit, which are logged.
    EXPECT_THAT(Log(), IsEmpty());

    // --list, --doctor and the fleet judge by the same rule: only the device the link took
    // is the UPS, and the others of its VID and PID say why not.
    std::vector<std::string> judged;
    for (const HidUpsCandidate& candidate : JudgeUpsCandidates(bus, {kVid, kPid}))
        judged.push_back(candidate.path + ": " + (candidate.IsUps() ? "the UPS" : candidate.whyNot));
    // Three of the five devices are judged. sim:hidraw2 and sim:hidraw3 have another product or
    // vendor, so they are no candidates and get no reason.
    EXPECT_THAT(judged, ElementsAre("sim:hidraw0: its release number is 0001; the UPS's is above 0001",
                                    "sim:hidraw1: its release number is 0000; the UPS's is above 0001",
                                    "sim:hidraw4: the UPS"));
    EXPECT_EQ(hid.OpenedPath(), "sim:hidraw4");
}

TEST_F(HidControlTest, TheFirstUpsIsTakenAndTheOthersThatMatchAreNamed)
{
    AddUpsDevice(1); // passed over: not the UPS
    CSimHidDevice& first = AddUpsDevice();
    bus.AddDevice(kVid, kPid, 0x0200, 129, 65); // passed over: its reports do not fit
    CSimHidDevice& second = AddUpsDevice();
    second.RefuseOpen("Permission denied"); // still the UPS: the operator must be told of it
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    EXPECT_EQ(first.OpenHandles(), 3u);
    EXPECT_EQ(hid.OpenedPath(), "sim:hidraw1");
    // Only sim:hidraw3 counts as another match: sim:hidraw0 fails on its release number and
    // sim:hidraw2 on its input reports of 129 bytes. That sim:hidraw3 refuses to open does not
    // matter, since the rule judges what a device is.
    EXPECT_THAT(hid.OtherMatches(), ElementsAre("sim:hidraw3"));
    EXPECT_EQ(CountUps(JudgeUpsCandidates(bus, {kVid, kPid})), 2u);

    hid.CloseDevice();
    first.Unplug();
    // With the first one gone, the only UPS left refuses to open. The failed call must also clear
    // the path and the other matches of the earlier one, or they would name devices of a link that
    // no longer exists.
    ASSERT_FALSE(hid.OpenDevice(kVid, kPid));
    EXPECT_THAT(hid.OtherMatches(), IsEmpty());
    EXPECT_EQ(hid.OpenedPath(), "");
}

TEST_F(HidControlTest, AnIdentifierOutsideSixteenBitsMatchesNoDevice)
{
    AddUpsDevice();
    // Cut to 16 bits, 0x10665 would be 0x0665 again and match the device, so the range has to be
    // checked before any narrowing.
    EXPECT_FALSE(hid.OpenDevice(kVid + 0x10000, kPid));
    EXPECT_FALSE(hid.OpenDevice(kVid, -1));
    EXPECT_TRUE(hid.OpenDevice(kVid, kPid));
}

TEST_F(HidControlTest, FirstMatchingDeviceInEnumerationOrderWins)
{
    CSimHidDevice& first = AddUpsDevice(0x0100);
    CSimHidDevice& second = AddUpsDevice(0x0300);
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ASSERT_TRUE(hid.WriteData("IAP\r", 4));
    EXPECT_EQ(first.OutputReports().size(), 1u);
    EXPECT_EQ(second.OutputReports().size(), 0u);
    // The second device is not even opened for a look: the search stops at the first that fits,
    // though the other has the higher release number.
    EXPECT_EQ(second.OpensInAll(), 0u);
}

TEST_F(HidControlTest, OpenDeviceAgainClosesTheEarlierHandles)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    EXPECT_EQ(ups.OpenHandles(), 3u);
    // Two opens of three handles each make six, yet three are open now: the first three were
    // closed, not leaked.
    EXPECT_EQ(ups.OpensInAll(), 6u);

    ups.Unplug();
    // A failed reopen does not fall back on the handles of the earlier one; the link ends up
    // detached with none open.
    EXPECT_FALSE(hid.OpenDevice(kVid, kPid));
    EXPECT_FALSE(hid.IsAttached());
    EXPECT_EQ(ups.OpenHandles(), 0u);
}

TEST_F(HidControlTest, CloseDeviceClosesEveryHandle)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    hid.CloseDevice();
    EXPECT_EQ(ups.OpenHandles(), 0u);
    EXPECT_FALSE(hid.WriteData("IAP\r", 4));
    hid.CloseDevice(); // twice is harmless
}

// The lengths count the leading report number byte, so 65 means 64 data bytes and 1 means none. An
// empty logLine doubles as the expected verdict: the device fits.
struct ReportSizeCase {
    const char* name;
    std::size_t input, output;
    const char* logLine; // empty when the device is used
};

// GoogleTest finds this by the type's namespace and prints the name when a case fails, in place of
// the raw bytes of the struct.
void PrintTo(const ReportSizeCase& c, std::ostream* os) { *os << c.name; }

// The rows sit on both sides of each limit: input reports pass at 2 and 65 and fail at 1 and 66,
// output reports pass at 2 and 128 and fail at 1 and 129. Zero stands for a device without output
// reports.
const ReportSizeCase kReportSizes[] = {
    {"Usual", 65, 65, ""},
    {"LargestThatFit", 65, 128, ""},
    {"SmallestThatFit", 2, 2, ""},
    {"InputTooLong", 66, 65,
     "The HID device sim:hidraw0 is not used: its input reports are 66 bytes long, not 2 to 65"},
    {"NoInputData", 1, 65, "The HID device sim:hidraw0 is not used: its input reports are 1 bytes long, not 2 to 65"},
    {"OutputTooLong", 65, 129,
     "The HID device sim:hidraw0 is not used: its output reports are 129 bytes long, not 2 to 128"},
    {"NoOutputData", 65, 1,
     "The HID device sim:hidraw0 is not used: its output reports are 1 bytes long, not 2 to 128"},
    {"NoOutputReports", 65, 0,
     "The HID device sim:hidraw0 is not used: its output reports are 0 bytes long, not 2 to 128"},
};

class HidReportSizes : public HidControlTest, public ::testing::WithParamInterface<ReportSizeCase> {};

TEST_P(HidReportSizes, DevicesWhoseReportsDoNotFitAreRefusedWithAReason)
{
    const ReportSizeCase& c = GetParam();
    CSimHidDevice& device = bus.AddDevice(kVid, kPid, 0x0200, c.input, c.output);
    const bool fits = std::string(c.logLine).empty();
    const std::vector<HidUpsCandidate> judged = JudgeUpsCandidates(bus, {kVid, kPid});
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(judged.front().IsUps(), fits);
    // The rule and the link must give the same reason: whyNot with this prefix is exactly the line
    // that OpenDevice logs below.
    if (!fits)
        EXPECT_EQ("The HID device sim:hidraw0 is not used: " + judged.front().whyNot, c.logLine);
    EXPECT_EQ(hid.OpenDevice(kVid, kPid), fits);
    if (fits) {
        EXPECT_THAT(Log(), IsEmpty());
        EXPECT_EQ(device.OpenHandles(), 3u);
    } else {
        EXPECT_THAT(Log(), ElementsAre(c.logLine));
        EXPECT_EQ(device.OpenHandles(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(HidControl, HidReportSizes, ::testing::ValuesIn(kReportSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidControlTest, AnUnfitDeviceDoesNotHideAFittingOneBehindIt)
{
    bus.AddDevice(kVid, kPid, 0x0200, 129, 65);
    CSimHidDevice& fitting = AddUpsDevice();
    EXPECT_TRUE(hid.OpenDevice(kVid, kPid));
    EXPECT_EQ(fitting.OpenHandles(), 3u);
    // The one line is about the unfit device; the search logs it and goes on instead of giving up.
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(HidControlTest, ADeviceThatCannotBeOpenedIsNamedInTheLog)
{
    AddUpsDevice().RefuseOpen("Permission denied");
    EXPECT_FALSE(hid.OpenDevice(kVid, kPid));
    EXPECT_THAT(Log(), ElementsAre("Can not open the HID device sim:hidraw0: Permission denied"));
}

TEST_F(HidControlTest, NoBusNoDevice)
{
    // Neither SetBus nor SetLog is called, so opening has to fail without using either.
    CHIDControl lonely;
    EXPECT_FALSE(lonely.OpenDevice(kVid, kPid));
    EXPECT_FALSE(lonely.IsAttached());
}

// ---- WriteData ------------------------------------------------------------------------

TEST_F(HidControlTest, EightBytesGoOutAsOneZeroPaddedReport)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    // The length has to be given on both sides: taken as a C string, this literal would end after
    // three bytes. Its trailing zeros look the same as the padding behind them.
    ASSERT_TRUE(hid.WriteData("\x03\x42\x01\0\0\0\0\0", 8));
    const auto reports = ups.OutputReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report, Report(std::string("\x03\x42\x01\0\0\0\0\0", 8)));
}

TEST_F(HidControlTest, ReportsCarryOneByteFewerThanTheirLength)
{
    // Output reports of 4 bytes leave 3 for data, so 7 bytes go out as 3, 3 and 1, and only the
    // last report is padded.
    CSimHidDevice& ups = bus.AddDevice(kVid, kPid, 0x0200, 65, 4);
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ASSERT_TRUE(hid.WriteData("ABCDEFG", 7));
    const auto reports = ups.OutputReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].report, Report("ABC", 4));
    EXPECT_EQ(reports[1].report, Report("DEF", 4));
    EXPECT_EQ(reports[2].report, Report("G", 4));
}

TEST_F(HidControlTest, NothingToWriteSendsNothingAndFails)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    // The device is open and takes writes, so these calls fail on their arguments alone, and none
    // may send even an empty report.
    EXPECT_FALSE(hid.WriteData("IAP\r", 0));
    EXPECT_FALSE(hid.WriteData("IAP\r", -4));
    EXPECT_FALSE(hid.WriteData(nullptr, 4));
    EXPECT_TRUE(ups.OutputReports().empty());
}

// Both times are lower limits for the gap between two reports. The second also serves as the upper
// limit for the time from the last report to the return.
struct PacingCase {
    int programBaudRate;
    std::chrono::milliseconds afterFirst, afterSecond;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.programBaudRate; }

class HidWritePacing : public HidControlTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(HidWritePacing, PausesBetweenReportsButNotAfterTheLast)
{
    const PacingCase& c = GetParam();
    g_IapParams.PROGRAMBDRATE = c.programBaudRate;
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));

    // With 64 data bytes in a report, 130 bytes make three: 64, 64 and 2. Three is the least that
    // shows both gaps.
    std::string data(130, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Counts from 1, so that no byte is zero and none occurs twice: a lost, repeated or
        // swapped piece cannot pass for padding or for another piece. Values above 127 only wrap
        // where char is signed.
        data[i] = static_cast<char>(i + 1);
    }
    ASSERT_TRUE(hid.WriteData(data.data(), static_cast<int>(data.size())));
    // Taken before anything else, since the last check measures from the third report to this
    // moment.
    const auto returned = std::chrono::steady_clock::now();

    const auto reports = ups.OutputReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].report, Report(data.substr(0, 64)));
    EXPECT_EQ(reports[1].report, Report(data.substr(64, 64)));
    EXPECT_EQ(reports[2].report, Report(data.substr(128, 2)));
    EXPECT_GE(reports[1].time - reports[0].time, c.afterFirst);
    EXPECT_GE(reports[2].time - reports[1].time, c.afterSecond);
    // A pause after the last report would hold the caller at least this long.
    EXPECT_LT(returned - reports[2].time, c.afterSecond);
}

// Only at 9600 do the two gaps differ, 16 ms and then 11 ms; the two lower rates expect 35 ms for
// both.
INSTANTIATE_TEST_SUITE_P(HidControl, HidWritePacing,
                         ::testing::Values(PacingCase{9600, 16ms, 11ms}, PacingCase{2400, 35ms, 35ms},
                                           PacingCase{4800, 35ms, 35ms}),
                         [](const auto& info) { return std::to_string(info.param.programBaudRate); });

TEST_F(HidControlTest, WriteTimeOutClosesOnlyTheWriteSide)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ups.SetWritesStall(true);
    EXPECT_FALSE(hid.WriteData("IAP\r", 4));
    // The link logs the bare error number as its text.
    EXPECT_THAT(Log(), ElementsAre(std::to_string(ETIMEDOUT)));
    // Of the three handles only the one for writing is closed, which leaves those for the lengths
    // and for reading.
    EXPECT_EQ(ups.OpenHandles(), 2u);

    ups.SetWritesStall(false);
    // The device would take this write now, so the failure comes from the closed write side, and
    // nothing reaches the device.
    EXPECT_FALSE(hid.WriteData("IAP\r", 4)); // until OpenDevice
    EXPECT_TRUE(ups.OutputReports().empty());

    ups.SendInput("#FH\r");
    char reply[65];
    std::uint32_t count = 0;
    EXPECT_TRUE(hid.ReadData(reply, sizeof reply, &count)); // the read side still works

    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    EXPECT_TRUE(hid.WriteData("IAP\r", 4));
}

TEST_F(HidControlTest, LaterReportsAreNotSentAfterAFailedOne)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    // Pulls the device out as soon as it has received the first report. The 100 bytes need two, so
    // the second must be the one that fails, and only the first is recorded.
    ups.OnOutput([&ups](std::span<const std::uint8_t>, CSimHidDevice::Clock::time_point) { ups.Unplug(); });
    EXPECT_FALSE(hid.WriteData(std::string(100, 'x').data(), 100));
    ups.OnOutput(nullptr);
    EXPECT_EQ(ups.OutputReports().size(), 1u);
    EXPECT_THAT(Log(), ElementsAre(std::to_string(ENODEV)));
}

// ---- ReadData -------------------------------------------------------------------------

TEST_F(HidControlTest, ReplyEndsAtTheFirstCrAndTheRestOfTheReportIsDropped)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ups.SendInput("#FH?\rXYZ");

    char reply[65];
    // A filler other than zero shows how far the read writes: five reply bytes and a zero at index
    // 5, with index 6 untouched. The XYZ after the CR never gets into the buffer.
    std::fill(std::begin(reply), std::end(reply), '\x55');
    std::uint32_t count = 0;
    ASSERT_TRUE(hid.ReadData(reply, sizeof reply, &count));
    EXPECT_EQ(std::string(reply, 6), std::string("#FH?\r\0", 6));
    EXPECT_EQ(reply[6], '\x55');
    // The count is the length of the whole input report with its number byte, not that of the
    // five-byte reply, and the same number is logged.
    EXPECT_EQ(count, 65u);
    EXPECT_THAT(Log(), ElementsAre("65"));
}

TEST_F(HidControlTest, AReplyOverTwoReportsKeepsTheFirstReportsPadding)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ups.SendInput("AB");
    ups.SendInput("C\r");

    char reply[128];
    std::uint32_t count = 0;
    ASSERT_TRUE(hid.ReadData(reply, sizeof reply, &count));
    // The first report has no CR, so all its 64 data bytes are kept: AB and 62 zeros. The C then
    // lands at index 64, the CR at 65 and the closing zero at 66. Read as a C string, this reply
    // would end after AB.
    std::string expected = "AB" + std::string(62, '\0') + "C\r" + std::string(1, '\0');
    EXPECT_EQ(std::string(reply, expected.size()), expected);
    // The count is that of the last report, not the sum of 130, while the log gets one line for
    // each report.
    EXPECT_EQ(count, 65u);
    EXPECT_THAT(Log(), ElementsAre("65", "65"));
}

TEST_F(HidControlTest, NoReplyClosesTheReadSideUntilOpenDevice)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    char reply[65];
    std::uint32_t count = 0;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hid.ReadData(reply, sizeof reply, &count));
    // The read must use up its whole wait; an early failure would miss a UPS that is slow to
    // answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kShortWait);
    EXPECT_THAT(Log(), ElementsAre(std::to_string(ETIMEDOUT)));
    EXPECT_EQ(ups.OpenHandles(), 2u);

    // The UPS answers now, but the read side stays closed: each later read fails after
    // its wait, with one error-code line.
    ups.SendInput("#FH\r");
    ClearLog();
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(hid.ReadData(reply, sizeof reply, &count));
    EXPECT_GE(std::chrono::steady_clock::now() - again, kShortWait);
    // A different code from the first failure: EBADF says that the read side was already closed,
    // ETIMEDOUT that the UPS was silent.
    EXPECT_THAT(Log(), ElementsAre(std::to_string(EBADF)));

    EXPECT_TRUE(hid.WriteData("IAP\r", 4)); // the write side still works

    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ups.SendInput("#FH\r");
    EXPECT_TRUE(hid.ReadData(reply, sizeof reply, &count));
    EXPECT_STREQ(reply, "#FH\r");
}

TEST_F(HidControlTest, AnUnpluggedDeviceFailsTheReadWithItsErrorCode)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ups.Unplug();
    char reply[65];
    // A null count is allowed. The code logged is ENODEV, so a device that is gone can be told
    // from one that is silent.
    EXPECT_FALSE(hid.ReadData(reply, sizeof reply, nullptr));
    EXPECT_THAT(Log(), ElementsAre(std::to_string(ENODEV)));
}

TEST_F(HidControlTest, ALateReplyWithinTheWaitIsRead)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    // Arrives after 50 ms of the 100 ms wait, when the read is normally already waiting for it.
    ups.SendInput("A\r", kShortWait / 2);
    char reply[65];
    std::uint32_t count = 0;
    EXPECT_TRUE(hid.ReadData(reply, sizeof reply, &count));
    EXPECT_STREQ(reply, "A\r");
}

// The capacity must hold the reply with its CR and a closing zero, so a reply of n bytes needs n +
// 1.
struct FitCase {
    const char* name;
    std::string reply; // sent as input reports of 64 data bytes
    std::size_t capacity;
    bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

// In the 65-byte buffer, 63 characters and the CR take 64 bytes and leave one for the zero. One
// character more pushes the CR into a second report at index 64, the last place, with none left
// for the zero. The row with 320 characters has to fail long before its CR arrives.
const FitCase kFits[] = {
    {"ExactFit", "AB\r", 4, true},
    {"NoRoomForTheZero", "ABC\r", 4, false},
    {"NoRoomForTheCr", "ABCD\r", 4, false},
    {"OneReportInTheDialogsBuffer", std::string(63, 'x') + "\r", 65, true},
    {"TwoReportsInTheDialogsBuffer", std::string(64, 'x') + "\r", 65, false},
    {"ManyReportsWithoutCr", std::string(64 * 5, 'x') + "\r", 65, false},
    {"OneByteBuffer", "\r", 1, false},
};

class HidReplyFit : public HidControlTest, public ::testing::WithParamInterface<FitCase> {};

// The buffer is exactly `capacity` bytes on the heap, so the address sanitizer catches any
// write past it.
TEST_P(HidReplyFit, AReplyThatDoesNotFitFailsWithoutWritingPastTheBuffer)
{
    const FitCase& c = GetParam();
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ups.SendInput(c.reply);

    // The array starts out all zeros, so what a refused read leaves behind is defined and can be
    // checked.
    auto buffer = std::make_unique<char[]>(c.capacity);
    std::uint32_t count = 0;
    EXPECT_EQ(hid.ReadData(buffer.get(), c.capacity, &count), c.fits);
    // Each reply that fits fills its buffer exactly, so this is the closing zero. For the others
    // it shows that the last place was not given to reply data.
    EXPECT_EQ(buffer[c.capacity - 1], '\0');
    if (c.fits) {
        EXPECT_EQ(std::string(buffer.get()), c.reply);
    } else {
        // Only the last line is checked, because the reports read before the failure may have
        // logged their counts.
        EXPECT_EQ(Log().back(), "The UPS reply does not fit in " + std::to_string(c.capacity) + " bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(HidControl, HidReplyFit, ::testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidControlTest, NoBufferNoRead)
{
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    ups.SendInput("A\r");
    char reply[4];
    // Both calls are turned down before they take a report. Had either one consumed the reply, the
    // third read would find nothing and time out.
    EXPECT_FALSE(hid.ReadData(nullptr, 4, nullptr));
    EXPECT_FALSE(hid.ReadData(reply, 0, nullptr));
    EXPECT_TRUE(hid.ReadData(reply, sizeof reply, nullptr)); // the reply is still there
}

// ---- Interrupt ------------------------------------------------------------------------

// A wait of the link that nothing would end before its (long) time-out.
struct InterruptCase {
    const char* name;
    // Brings the device or the link into the state in which the wait would block. It runs after
    // OpenDevice and may log or close a side, which the test allows for.
    std::function<void(CSimHidDevice&, CHIDControl&)> arrange;
    std::function<bool(CHIDControl&)> wait;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

// Tells only whether a reply came; its text is dropped.
bool ReadReply(CHIDControl& hid)
{
    char reply[65];
    return hid.ReadData(reply, sizeof reply, nullptr);
}

bool WriteCommand(CHIDControl& hid) { return hid.WriteData("IAP\r", 4); }

const InterruptCase kInterruptCases[] = {
    {"ReadOfASilentUps", [](CSimHidDevice&, CHIDControl&) {}, ReadReply},
    {"WriteNotTakenByTheDevice", [](CSimHidDevice& ups, CHIDControl&) { ups.SetWritesStall(true); }, WriteCommand},
    // The read side closed by an earlier time-out: its read stands for one that never ends.
    {"ReadOnAClosedReadSide",
     [](CSimHidDevice&, CHIDControl& hid) {
         // A short time-out makes the first read fail soon and close the read side. The long one
         // is then put back, or the wait under test would end by itself before the interrupt is
         // proved to have ended it.
         hid.SetTimeouts(10ms, 10ms);
         ReadReply(hid);
         hid.SetTimeouts(10s, 10s);
     },
     ReadReply},
};

class HidInterrupt : public HidControlTest, public ::testing::WithParamInterface<InterruptCase> {};

// Another thread's Interrupt ends the wait now, as a failure that logs nothing and closes
// nothing, and every later wait too, until OpenDevice.
TEST_P(HidInterrupt, EndsTheWaitAtOnceUntilTheNextOpen)
{
    const InterruptCase& c = GetParam();
    CSimHidDevice& ups = AddUpsDevice();
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    // Ten seconds against the limit of one below: only the interrupt can end the wait in time.
    hid.SetTimeouts(10s, 10s);
    c.arrange(ups, hid);
    ClearLog();
    // Counted after arrange, since the case with the closed read side starts with two handles
    // instead of three.
    const std::size_t handles = ups.OpenHandles();

    const auto start = std::chrono::steady_clock::now();
    // The interrupt may come before the wait begins or in the middle of it; both orders must give
    // the same result, so it has to be remembered and not just wake a waiter.
    std::thread other([&] { hid.Interrupt(); });
    // An ASSERT here would leave the function on failure with the thread not yet joined, and its
    // destructor would then end the whole program.
    EXPECT_FALSE(c.wait(hid));
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(hid.Interrupted());
    EXPECT_THAT(Log(), IsEmpty());
    EXPECT_EQ(ups.OpenHandles(), handles);

    // The device now takes writes and has a reply ready, so the two failures below can only come
    // from the interrupt that still holds.
    ups.SetWritesStall(false);
    ups.SendInput("A\r");
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(WriteCommand(hid));
    EXPECT_FALSE(ReadReply(hid));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);

    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    // OpenDevice alone lifts the interrupt. It also brings back the read side that one of the
    // cases had closed.
    EXPECT_FALSE(hid.Interrupted());
    EXPECT_TRUE(WriteCommand(hid));
    ups.SendInput("A\r");
    EXPECT_TRUE(ReadReply(hid));
}

INSTANTIATE_TEST_SUITE_P(HidControl, HidInterrupt, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the real time-outs ---------------------------------------------------------------

TEST(HidControlTimeOuts, WriteWaitsTwoSecondsAndReadThree)
{
    // Builds its own bus and link, because the fixture would replace the time-outs that are
    // measured here. The upper limits leave 1.5 seconds for a slow machine.
    CHidUpsSim bus;
    CSimHidDevice& ups = bus.AddDevice(kVid, kPid, 0x0200);
    CHIDControl hid;
    hid.SetBus(&bus);
    ASSERT_TRUE(hid.OpenDevice(kVid, kPid));
    char reply[65];

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hid.ReadData(reply, sizeof reply, nullptr));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 3000ms);
    EXPECT_LT(waited, 4500ms);

    // The read above has timed out and closed its own side only, so this write still gets to the
    // device and waits there.
    ups.SetWritesStall(true);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hid.WriteData("IAP\r", 4));
    waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 2000ms);
    EXPECT_LT(waited, 3500ms);
}

} // namespace
