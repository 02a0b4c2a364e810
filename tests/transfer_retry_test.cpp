// SPDX-License-Identifier: MIT
// Attempts that must be able to succeed: a handshake answered only at the second attempt
// (on HID the first attempt's read time-out closes the read side), and one answer lost
// or garbled on its way back, after which the frame goes out again or the update is run
// again. A frame the UPS takes twice does no harm: the flash ends equal to the image.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

void ShortenHidWaits(UpdateHarness& s)
{
    if (s.link == Link::Hid)
        s.h->dlg->m_HidDevice.SetTimeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(400));
}

std::vector<int> SendsPerRecord(const UpsResults& r)
{
    std::vector<int> sends;
    for (const UpsMessage& m : r.messages) {
        if (m.kind != UpsMessage::Kind::DataFrame)
            continue;
        if (sends.size() < static_cast<std::size_t>(m.record))
            sends.resize(static_cast<std::size_t>(m.record));
        ++sends[static_cast<std::size_t>(m.record - 1)];
    }
    return sends;
}

class SecondAttempt : public ::testing::TestWithParam<Link> {};

} // namespace

TEST_P(SecondAttempt, HandshakeAnsweredOnlyTheSecondTimeStartsTheUpdate)
{
    UpsFaults faults;
    faults.unansweredFlashCommands = 1;
    UpdateHarness s(GetParam(), FirmwareLayout::Short(16), faults);
    ShortenHidWaits(s);
    s.RunUpdate();
    EXPECT_TRUE(s.Succeeded()) << ::testing::PrintToString(s.Log());
    EXPECT_TRUE(s.FlashMatchesFirmware());
    EXPECT_EQ(s.Results().flashCommands, 2);
    const auto lines = s.Log();
    const auto first = std::find(lines.begin(), lines.end(), "Waiting for the UPS (attempt 1 of 3)");
    const auto second = std::find(lines.begin(), lines.end(), "Waiting for the UPS (attempt 2 of 3)");
    const auto ready = std::find(lines.begin(), lines.end(), "UPS ready for firmware update");
    ASSERT_NE(second, lines.end());
    EXPECT_TRUE(first < second && second < ready);
    EXPECT_THAT(lines, Not(Contains("Waiting for the UPS (attempt 3 of 3)")));
    // On HID the first attempt's time-out is the link's own line.
    if (GetParam() == Link::Hid) {
        EXPECT_NE(std::find(first, second, std::to_string(ETIMEDOUT)), second);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SecondAttempt, ::testing::Values(Link::Serial, Link::Hid),
                         [](const auto& info) { return info.param == Link::Serial ? "Com" : "Usb"; });

namespace {

struct LostAnswer {
    Link link;
    bool garbled; // arrives as noise; otherwise never arrives
    const char* name;
};

class OneAnswerLost : public ::testing::TestWithParam<LostAnswer> {};

} // namespace

TEST_P(OneAnswerLost, ReSentFrameIsHarmlessAndARunAgainCompletes)
{
    const LostAnswer c = GetParam();
    constexpr int kRecord = 3;
    UpsFaults faults;
    (c.garbled ? faults.garbleAnswerTo : faults.loseAnswerTo) = kRecord;
    UpdateHarness s(c.link, FirmwareLayout::Short(16), faults);
    ShortenHidWaits(s);
    s.RunUpdate();

    if (c.link == Link::Serial && c.garbled) {
        // The noise is a refusal: the same frame goes again, the UPS programs the same
        // bytes a second time, and the update completes with nothing to run again.
        EXPECT_TRUE(s.Succeeded());
        const std::vector<int> sends = SendsPerRecord(s.Results());
        ASSERT_GE(sends.size(), static_cast<std::size_t>(kRecord));
        EXPECT_EQ(sends[kRecord - 1], 2);
        EXPECT_EQ(s.Results().framesAccepted, static_cast<int>(sends.size()) + 1);
        EXPECT_TRUE(s.FlashMatchesFirmware());
        EXPECT_EQ(s.Flash().Conflicts(), 0);
        return;
    }

    ExpectFailedTransferState(s);
    EXPECT_THAT(s.Log(), Contains(c.garbled ? "Send the UPS firmware data Err" : "read data Err"));
    const UpsResults first = s.Results();
    s.h->backend.ClearTranscript();
    if (s.ups)
        s.ups->SetFaults({});
    else
        s.hidUps->SetFaults({});
    s.RunUpdate();
    EXPECT_TRUE(s.Succeeded());
    EXPECT_TRUE(s.FlashMatchesFirmware());
    EXPECT_EQ(s.Flash().Conflicts(), 0);
    EXPECT_EQ(s.Results().updatesRestarted, first.updatesRestarted + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneAnswerLost,
                         ::testing::Values(LostAnswer{Link::Serial, true, "ComGarbled"},
                                           LostAnswer{Link::Serial, false, "ComLost"},
                                           LostAnswer{Link::Hid, true, "UsbGarbled"},
                                           LostAnswer{Link::Hid, false, "UsbLost"}),
                         [](const auto& info) { return info.param.name; });

// With no update running, every termination signal ends the program at once; while one
// runs, a hang-up changes nothing and the update completes.
TEST(TerminationSignal, EndsAtOnceOnlyWithoutAnUpdate)
{
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16));
    CKorvanDlg& dlg = *s.h->dlg;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        EXPECT_EQ(dlg.OnTerminationSignal(signo), CKorvanDlg::SignalOutcome::EndNow) << signo;

    s.hidUps->SetObserver([&](const UpsMessage& m) {
        if (m.kind == UpsMessage::Kind::DataFrame && m.record == 2)
            s.h->backend.Ui().Post(
                [&] { EXPECT_EQ(dlg.OnTerminationSignal(SIGHUP), CKorvanDlg::SignalOutcome::Continue); });
    });
    s.RunUpdate();
    EXPECT_TRUE(s.Succeeded());
    EXPECT_THAT(s.Log(), IsSupersetOf({"SIGHUP received: the update goes on to its end"}));
    EXPECT_EQ(dlg.m_bCancelUpdate.load(), 0);
}
