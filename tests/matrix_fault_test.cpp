// SPDX-License-Identifier: MIT
// The fault matrix: every fault the simulated UPS offers, on both links, in both address
// forms and with both record sizes. Whatever the UPS does, the operator is told the truth:
// success only when every record was acknowledged, otherwise the cause, in order, and the
// controls and the link as the procedure leaves them after a failure.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using ::testing::Contains;
using ::testing::Not;

namespace {

// Each value is turned into UPS settings by FaultsFor and into a verdict by Expected. A new value
// also needs a case in Name and a place in the list in AllCells, or no test runs it.
enum class Fault {
    Silent,
    NoHandshake,
    RefuseOnce,
    RefuseThrice,
    Garbage,
    HangUpFirst,
    HangUpMiddle,
    HangUpLast,
    SlowAnswers,
    BaudUnanswered,
};

const char* Name(Fault f)
{
    switch (f) {
    case Fault::Silent: return "Silent";
    case Fault::NoHandshake: return "NoHandshake";
    case Fault::RefuseOnce: return "RefuseOnce";
    case Fault::RefuseThrice: return "RefuseThrice";
    case Fault::Garbage: return "Garbage";
    case Fault::HangUpFirst: return "HangUpFirst";
    case Fault::HangUpMiddle: return "HangUpMiddle";
    case Fault::HangUpLast: return "HangUpLast";
    case Fault::SlowAnswers: return "SlowAnswers";
    case Fault::BaudUnanswered: return "BaudUnanswered";
    }
    return "?";
}

// Kept in the unnamed namespace because matrix_rerun_test.cpp defines a different Cell, with its
// own CellName and AllCells.
struct Cell {
    Fault fault;
    Link link;
    bool longForm;
    int recordSize;
};

// Serves as the test's name, so it must be unique per cell and use only letters, digits and
// underscores: RefuseOnce, serial, short form, 16 gives "RefuseOnce_Com_Short16".
std::string CellName(const Cell& c)
{
    return std::string(Name(c.fault)) + (c.link == Link::Serial ? "_Com" : "_Usb") + (c.longForm ? "_Long" : "_Short") +
           std::to_string(c.recordSize);
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Cell.
void PrintTo(const Cell& c, std::ostream* os) { *os << CellName(c); }

FirmwareLayout LayoutOf(const Cell& c)
{
    return c.longForm ? FirmwareLayout::Long(c.recordSize) : FirmwareLayout::Short(c.recordSize);
}

// Frames count from 1, so the last is number `records`. The middle is rounded down: 5 records give
// frame 2.
UpsFaults FaultsFor(Fault f, int records)
{
    UpsFaults u;
    switch (f) {
    case Fault::Silent: u.silent = true; break;
    case Fault::NoHandshake: u.noHandshake = true; break;
    case Fault::RefuseOnce:
        u.refuseFrame = 3;
        u.refuseTimes = 1;
        break;
    case Fault::RefuseThrice:
        u.refuseFrame = 3;
        u.refuseTimes = 3;
        break;
    case Fault::Garbage: u.garbageFromFrame = 2; break;
    case Fault::HangUpFirst: u.hangUpAtFrame = 1; break;
    case Fault::HangUpMiddle: u.hangUpAtFrame = records / 2; break;
    case Fault::HangUpLast: u.hangUpAtFrame = records; break;
    // Expected calls this a success, so the delay must stay shorter than the tool's wait for an
    // answer.
    case Fault::SlowAnswers: u.answerDelay = std::chrono::milliseconds(100); break;
    case Fault::BaudUnanswered: u.baudCommandUnanswered = true; break;
    }
    return u;
}

enum class Outcome { Success, HandshakeFailure, TransferFailure };

// Two faults depend on the link: the serial update survives a single refusal and an unanswered
// baud command, the HID update neither. The default takes in RefuseThrice, Garbage and the three
// hang-ups, and would silently take in a new fault too.
Outcome Expected(const Cell& c)
{
    switch (c.fault) {
    case Fault::SlowAnswers: return Outcome::Success;
    case Fault::RefuseOnce: return c.link == Link::Serial ? Outcome::Success : Outcome::TransferFailure;
    case Fault::BaudUnanswered: return c.link == Link::Serial ? Outcome::Success : Outcome::HandshakeFailure;
    case Fault::Silent:
    case Fault::NoHandshake: return Outcome::HandshakeFailure;
    default: return Outcome::TransferFailure;
    }
}

// After every failure in update mode, whatever the link: what the UPS is left as, and the way out.
const std::vector<std::string> kRerunAdvice = {
    "The UPS is now in update mode without working firmware: do not power it off",
    "Run the update again: choose the firmware file with \"File\", then press \"Update Firmware\""};

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

} // namespace

TEST_P(FaultMatrix, OperatorIsToldTheTruth)
{
    const Cell c = GetParam();
    const FirmwareLayout layout = LayoutOf(c);
    const int records = RecordCount(layout);
    UpdateHarness s(c.link, layout, FaultsFor(c.fault, records));
    s.RunUpdate();

    const auto lines = s.Log();
    // Holds log lines and message boxes in one sequence, prefixed "log: " or "box[...]", so their
    // relative order can be checked; `lines` has the log alone, without prefix.
    const auto seen = s.h->backend.LogAndBoxes();
    const Outcome outcome = Expected(c);
    auto& b = s.h->backend;
    const bool serial = c.link == Link::Serial;

    if (outcome == Outcome::Success) {
        EXPECT_TRUE(s.Succeeded()) << ::testing::PrintToString(seen);
        EXPECT_TRUE(s.FlashMatchesFirmware());
        EXPECT_EQ(s.Results().updatesCompleted, 1);
        EXPECT_TRUE(b.IsWindowEnabled(IDC_BUTTON_UPDATE));
        EXPECT_EQ(b.GetWindowText(IDC_STATIC_PERCENT), "");
        EXPECT_EQ(s.LinkOpen(), !serial); // the HID link stays open after success
        return;
    }

    // From here to the branch below, the checks hold for both kinds of failure.
    EXPECT_THAT(lines, Not(Contains("UPS firmware update successful!")));
    EXPECT_THAT(seen, Not(Contains("box[korvan]: Programming successfully ! (information)")));
    EXPECT_EQ(s.Results().updatesCompleted, 0);
    EXPECT_FALSE(s.LinkOpen());
    EXPECT_TRUE(b.IsWindowEnabled(IDC_BUTTON_FILE));

    if (outcome == Outcome::HandshakeFailure) {
        std::vector<std::string> expected =
            serial
                ? std::vector<std::string>{"log: Can't communicate with UPS, please check the RS232 cable connection.",
                                           "box[ERROR]: Firmware update check ready error (none)",
                                           "log: UPS firmware update fault"}
                : std::vector<std::string>{"log: UPS no ready for firmware update",
                                           "box[korvan]: Firmware update check ready error (warning)"};
        // Then what the UPS said to the flash command, unless it was the ready answer (the
        // baud rate command went unanswered).
        if (c.fault == Fault::Silent)
            expected.push_back("log: No answer came to the flash command");
        // The log shows the carriage return escaped, as a backslash and an r, hence the doubled
        // backslash.
        if (c.fault == Fault::NoHandshake)
            expected.push_back(
                "log: The UPS answered the flash command with \"#FH?\\r\", which is not the ready answer");
        // Stops the test before the subtraction below could reach in front of the first entry; a
        // silent serial UPS needs four.
        ASSERT_GE(seen.size(), expected.size());
        // Comparing the tail allows earlier messages but none after the expected ones.
        EXPECT_EQ(std::vector<std::string>(seen.end() - expected.size(), seen.end()), expected);
        EXPECT_THAT(lines, Not(Contains("Map bin file OK")));
        EXPECT_EQ(s.Results().framesAccepted, 0);
        // The image is still good: the operator may try again at once.
        EXPECT_TRUE(b.IsWindowEnabled(IDC_BUTTON_UPDATE));
        return;
    }

    // A transfer failure: its cause, then (RS232 only) the help lines; the reset after it.
    auto cause = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l == "read data Err" || l == "WriteUPS error" || l == "Send the UPS firmware data Err";
    });
    // Must be fatal: the lines below dereference `cause` and step past it.
    ASSERT_NE(cause, lines.end()) << ::testing::PrintToString(seen);
    const bool refused = *cause == "Send the UPS firmware data Err";
    // RefuseOnce gets here only over HID, since over serial it ended as a success above. The
    // hang-ups must show one of the other two causes.
    if (c.fault == Fault::RefuseThrice || c.fault == Fault::Garbage || c.fault == Fault::RefuseOnce)
        EXPECT_TRUE(refused) << *cause;
    else
        EXPECT_FALSE(refused) << *cause;
    // Everything logged after the cause has to match exactly; over HID that is just the two lines
    // of advice.
    std::vector<std::string> after(cause + 1, lines.end());
    std::vector<std::string> expectedAfter = serial ? kTransferHelpLines : std::vector<std::string>{};
    expectedAfter.insert(expectedAfter.end(), kRerunAdvice.begin(), kRerunAdvice.end());
    EXPECT_EQ(after, expectedAfter);
    // Counted rather than searched for, so that a box repeated for each refusal would fail the
    // test.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "box[korvan]: Receive Error ! (warning)"), refused ? 1 : 0);
    EXPECT_EQ(b.GetPos(IDC_PROGRESS), 0);
    EXPECT_EQ(b.GetWindowText(IDC_STATIC_PERCENT), "0 %");
    // Unlike after a failed handshake, the file has to be chosen again before another update, as
    // the advice says.
    EXPECT_FALSE(b.IsWindowEnabled(IDC_BUTTON_UPDATE));
    // Strictly fewer: even a hang-up at the last record must leave that one unaccepted.
    EXPECT_LT(s.Results().framesAccepted, records);
}

namespace {
// Full product: 10 faults, 2 links, 2 address forms and 2 record sizes make 80 cells.
std::vector<Cell> AllCells()
{
    std::vector<Cell> cells;
    for (Fault f :
         {Fault::Silent, Fault::NoHandshake, Fault::RefuseOnce, Fault::RefuseThrice, Fault::Garbage, Fault::HangUpFirst,
          Fault::HangUpMiddle, Fault::HangUpLast, Fault::SlowAnswers, Fault::BaudUnanswered})
        for (Link link : {Link::Serial, Link::Hid})
            for (bool longForm : {false, true})
                for (int size : {16, 32})
                    cells.push_back({f, link, longForm, size});
    return cells;
}
} // namespace

// Named cells instead of bare indexes let a test filter such as *_Usb_* pick one link.
INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(AllCells()),
                         [](const auto& info) { return CellName(info.param); });
