// SPDX-License-Identifier: MIT
// Whole updates over the simulated HID bus, and how the HID link differs from RS232 when
// the UPS misbehaves.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

// Runs updates through UpdateHarness and compares the simulator's counters and flash with the log
// and the dialog's state. The parameterized test covers updates that succeed, after which the link
// stays open; the last test covers a handshake that fails, after which it is closed.
struct HidCase {
    const char* name;
    FirmwareLayout layout;
    std::string programRate;
};
// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const HidCase& c, std::ostream* os) { *os << c.name; }

class HidUpdate : public ::testing::TestWithParam<HidCase> {};

} // namespace

TEST_P(HidUpdate, FlashEqualsFirmwareAndTheLinkStaysOpen)
{
    UpdateOptions options;
    options.programRate = GetParam().programRate;
    UpdateHarness s(Link::Hid, GetParam().layout, options);
    s.RunUpdate();
    ASSERT_TRUE(s.Succeeded()) << ::testing::PrintToString(s.Log());
    EXPECT_TRUE(s.FlashMatchesFirmware());
    const auto lines = s.Log();
    EXPECT_THAT(lines,
                IsSupersetOf({"Open The HID Interface!", "Find the HID Device OK!", "UPS ready for firmware update",
                              "Map bin file OK", "Send EOF Command OK", "Update finished 100 %!"}));
    // The baud rate command goes out only for 9600.
    const bool fast = GetParam().programRate == "9600";
    // The log line and the simulator's counter are both checked, so a command that is logged but
    // never arrives fails the test, as does one sent at 2400.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Send Baud Rate Command OK"), fast ? 1 : 0);
    EXPECT_EQ(s.Results().baudCommands, fast ? 1 : 0);
    EXPECT_TRUE(s.LinkOpen());
    EXPECT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
    EXPECT_FALSE(s.h->backend.IsWindowEnabled(IDC_BUTTON_CANCEL));
}

// Four cases are enough for each pair of settings to meet once: both address forms run with 16 and
// 32 and at both rates, and each size runs at both rates.
INSTANTIATE_TEST_SUITE_P(AddressFormsAndRates, HidUpdate,
                         ::testing::Values(HidCase{"Short16At9600", FirmwareLayout::Short(16), "9600"},
                                           HidCase{"Short32At2400", FirmwareLayout::Short(32), "2400"},
                                           HidCase{"Long16At2400", FirmwareLayout::Long(16), "2400"},
                                           HidCase{"Long32At9600", FirmwareLayout::Long(32), "9600"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HidTransfer, OneFrameLogsItsLinesInOrder)
{
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16));
    s.RunUpdate();
    // The seven lines compared below end with the next frame's "3 Wr", so an extra line logged
    // within frame 2 would fail the match.
    ASSERT_TRUE(s.Succeeded());
    // "%d Wr", the link's byte count of the report, the count again, the answer, "%d Rd",
    // the answer once more.
    EXPECT_THAT(LinesFrom(s.Log(), "2 Wr", 7), ElementsAre("2 Wr", "65", "65", "A\\r", "2 Rd", "A\\r", "3 Wr"));
}

TEST(HidHandshake, BaudRateCommandUnansweredThreeTimes)
{
    UpsFaults faults;
    faults.baudCommandUnanswered = true;
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16), faults);
    s.h->dlg->m_HidDevice.SetTimeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(300));
    s.RunUpdate();
    // Log lines and boxes come in one sequence here, which lets the test check that the box
    // directly follows the log line.
    const auto all = s.h->backend.LogAndBoxes();
    EXPECT_THAT(LinesFrom(all, "log: UPS no ready for firmware update", 2),
                ElementsAre("log: UPS no ready for firmware update",
                            "box[korvan]: Firmware update check ready error (warning)"));
    EXPECT_THAT(s.Log(), Not(Contains("Send Baud Rate Command OK")));
    // Three flash commands show that each attempt starts the handshake over, not just the baud
    // rate command.
    EXPECT_EQ(s.Results().flashCommands, 3);
    EXPECT_EQ(s.Results().framesAccepted, 0);
    EXPECT_FALSE(s.LinkOpen());
}
