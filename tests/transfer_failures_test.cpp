// SPDX-License-Identifier: MIT
// A transfer that fails on either link, refused by the UPS or cut by the line: what the
// operator is told, in order, and the state the dialog is left in. RS232 re-sends a refused
// frame and ends with the help lines; HID ends at the first refusal and gives none.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

using ::testing::Contains;
using ::testing::Not;

namespace {

UpsFaults Refuse(int frame, int times)
{
    UpsFaults f;
    f.refuseFrame = frame;
    f.refuseTimes = times;
    return f;
}

UpsFaults SilentFrom(int frame)
{
    UpsFaults f;
    f.silentFromFrame = frame;
    return f;
}

UpsFaults HangUpAt(int frame)
{
    UpsFaults f;
    f.hangUpAtFrame = frame;
    return f;
}

struct FailureCase {
    const char* name;
    Link link;
    UpsFaults faults;
    // The log and boxes from the failure on; on RS232 the help lines follow them.
    std::vector<std::string> ending;
    // The ending may begin with this line instead: a hung-up line fails the write or the read.
    std::string otherFirst;
    std::vector<std::string> absent; // log lines
    int framesRefused;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"SerialThreeRefusals",
     Link::Serial,
     Refuse(3, 3),
     {"log: Send the UPS firmware data Err", "box[korvan]: Receive Error ! (warning)"},
     {},
     {"6 Wr"}, // record 3 went out as frames 3, 4 and 5
     3},
    {"SerialSilenceAfterAFrame", Link::Serial, SilentFrom(3), {"log: read data Err"}, {}, {"4 Wr"}, 0},
    {"SerialHangUpMidTransfer", Link::Serial, HangUpAt(5), {"log: read data Err"}, "log: WriteUPS error", {}, 0},
    {"HidOneRefusal",
     Link::Hid,
     Refuse(3, 1),
     {"log: Send the UPS firmware data Err", "box[korvan]: Receive Error ! (warning)"},
     {},
     {"4 Wr"},
     1},
    // The read's error code is logged before the cause.
    {"HidNoAnswer",
     Link::Hid,
     SilentFrom(2),
     {"log: 2 Wr", "log: " + std::to_string(ETIMEDOUT), "log: read data Err"},
     {},
     {"3 Wr"},
     0},
};

class TransferFailure : public ::testing::TestWithParam<FailureCase> {};

} // namespace

TEST_P(TransferFailure, TellsTheOperatorInOrderAndResetsTheDialog)
{
    const FailureCase& c = GetParam();
    UpdateHarness s(c.link, FirmwareLayout::Short(16), c.faults);
    s.RunUpdate();
    const auto all = s.h->backend.LogAndBoxes();

    std::vector<std::string> ending = c.ending;
    const bool serial = c.link == Link::Serial;
    if (serial)
        for (const std::string& help : kTransferHelpLines)
            ending.push_back("log: " + help);
    auto first = std::find_if(all.begin(), all.end(), [&](const std::string& line) {
        return line == ending.front() || (!c.otherFirst.empty() && line == c.otherFirst);
    });
    ASSERT_NE(first, all.end()) << ::testing::PrintToString(all);
    ending.front() = *first;
    EXPECT_EQ(std::vector<std::string>(first, std::min(all.end(), first + static_cast<std::ptrdiff_t>(ending.size()))),
              ending);

    std::vector<std::string> boxes;
    std::copy_if(ending.begin(), ending.end(), std::back_inserter(boxes),
                 [](const std::string& line) { return line.rfind("box[", 0) == 0; });
    EXPECT_EQ(s.h->backend.Lines({TranscriptEvent::Kind::Box}), boxes);
    if (!serial)
        EXPECT_THAT(s.Log(), Not(Contains(kTransferHelpLines.front())));
    for (const std::string& line : c.absent)
        EXPECT_THAT(s.Log(), Not(Contains(line)));
    EXPECT_EQ(s.Results().framesRefused, c.framesRefused);
    ExpectFailedTransferState(s);
}

INSTANTIATE_TEST_SUITE_P(BothLinks, TransferFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });
