// SPDX-License-Identifier: MIT
// One way to cancel, on both links: a stop that may not wait (the handshake's cancel, a
// second stop signal, closing the dialog) ends the wait for the UPS at once and is
// reported as a cancel, not as a cable that gave no answer; and a cancel belongs to the
// press of "Update Firmware" it follows, however late the worker starts.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kCancelLine = "***User cancel firmware update!!!";
// A cancel in update mode leaves the UPS without working firmware: the log ends saying so.
const std::vector<std::string> kRerunAdvice = {
    "The UPS is now in update mode without working firmware: do not power it off",
    "Run the update again: choose the firmware file with \"File\", then press \"Update Firmware\""};
// Far below every wait it must cut short: the HID read's 3 s, the serial handshake's
// 1.5 s pause and 2 s read, the serial answer's 8 s; and far above what sanitizers add.
constexpr auto kPromptly = std::chrono::milliseconds(1000);

void Observe(UpdateHarness& s, std::function<void(const UpsMessage&)> observer)
{
    if (s.link == Link::Serial)
        s.ups->SetObserver(std::move(observer));
    else
        s.hidUps->SetObserver(std::move(observer));
}

int DataFrames(const UpsResults& r)
{
    int n = 0;
    for (const UpsMessage& m : r.messages)
        n += m.kind == UpsMessage::Kind::DataFrame;
    return n;
}

// How the operator stops, once the UPS has taken the message it will not answer.
enum class Stop { OneSignal, TwoSignals, Close };

struct InterruptCase {
    const char* name;
    Link link;
    bool inTransfer; // waiting for a frame's answer; otherwise for the flash command's
    Stop stop;
    std::vector<std::string> lines; // besides the cancel line
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class WaitInterrupted : public ::testing::TestWithParam<InterruptCase> {};

} // namespace

TEST_P(WaitInterrupted, EndsAtOnceAsACancel)
{
    const InterruptCase& c = GetParam();
    UpsFaults faults;
    if (c.inTransfer)
        faults.loseAnswerTo = 3;
    else
        faults.silent = true;
    UpdateHarness s(c.link, FirmwareLayout::Short(16), faults);
    CKorvanDlg& dlg = *s.h->dlg;

    std::atomic<bool> fired{false};
    Clock::time_point stopped{};
    Observe(s, [&](const UpsMessage& m) {
        const bool unanswered = c.inTransfer ? m.kind == UpsMessage::Kind::DataFrame && m.record == 3
                                             : m.kind == UpsMessage::Kind::FlashCommand;
        if (!unanswered || fired.exchange(true))
            return;
        // Served on the UI thread, as the faces serve a signal or the window's close.
        s.h->backend.Ui().Post([&] {
            switch (c.stop) {
            case Stop::OneSignal: dlg.OnTerminationSignal(SIGTERM); break;
            case Stop::TwoSignals:
                dlg.OnTerminationSignal(SIGTERM);
                dlg.OnTerminationSignal(SIGTERM);
                break;
            case Stop::Close:
                s.h->backend.QueueBoxAnswer(MsgResult::Yes);
                stopped = Clock::now();
                EXPECT_TRUE(dlg.QueryClose());
                return;
            }
            stopped = Clock::now();
        });
    });
    s.RunUpdate();
    const auto took = Clock::now() - stopped;

    ASSERT_TRUE(fired);
    EXPECT_LT(took, kPromptly) << "the wait ran to its time-out";
    const auto log = s.Log();
    EXPECT_THAT(log, Contains(kCancelLine));
    EXPECT_THAT(log, IsSupersetOf(c.lines));
    // Cancelled before the UPS answered the flash command, it is unchanged: nothing to add.
    const auto cancel = std::find(log.begin(), log.end(), kCancelLine);
    if (cancel != log.end()) {
        EXPECT_EQ(std::vector<std::string>(cancel + 1, log.end()),
                  c.inTransfer ? kRerunAdvice : std::vector<std::string>{});
    }
    // What a wait that timed out would have said instead.
    for (const char* timedOut :
         {"read data Err", "110", "UPS no ready for firmware update",
          "Can't communicate with UPS, please check the RS232 cable connection.", "UPS firmware update fault",
          "2. Please re-connect the communication cable between UPS and PC"})
        EXPECT_THAT(log, Not(Contains(timedOut)));
    EXPECT_FALSE(s.h->dlg->IsTransferRunning());
    EXPECT_FALSE(s.LinkOpen());
    EXPECT_EQ(s.Results().flashCommands, 1);
    EXPECT_EQ(DataFrames(s.Results()), c.inTransfer ? 3 : 0);
    if (c.inTransfer)
        ExpectFailedTransferState(s);
    EXPECT_EQ(s.Results().updatesCompleted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, WaitInterrupted,
    ::testing::Values(
        // In the handshake nothing needs an answer: the first stop ends the wait.
        InterruptCase{"ComHandshakeSignal", Link::Serial, false, Stop::OneSignal, {"SIGTERM received: Cancel Update"}},
        InterruptCase{"UsbHandshakeSignal", Link::Hid, false, Stop::OneSignal, {"SIGTERM received: Cancel Update"}},
        // In the transfer the first lets the pending answer come; the second stops waiting.
        InterruptCase{"ComTransferSecondSignal",
                      Link::Serial,
                      true,
                      Stop::TwoSignals,
                      {"3 Wr", "SIGTERM received: Cancel Update", "SIGTERM received again: stopping now"}},
        InterruptCase{"UsbTransferSecondSignal",
                      Link::Hid,
                      true,
                      Stop::TwoSignals,
                      {"3 Wr", "SIGTERM received: Cancel Update", "SIGTERM received again: stopping now"}},
        // Closing the window, once the operator has said yes, does not wait either.
        InterruptCase{"ComTransferClose", Link::Serial, true, Stop::Close, {"3 Wr"}},
        InterruptCase{"UsbTransferClose", Link::Hid, true, Stop::Close, {"3 Wr"}}),
    [](const auto& info) { return info.param.name; });

namespace {
class CancelAndPress : public ::testing::TestWithParam<Link> {};
} // namespace

// The worker is slow to start: the operator's cancel is served between the worker's start
// and its first step. It must stop the update before its first frame.
TEST_P(CancelAndPress, ACancelServedBeforeTheWorkerRunsIsNotLost)
{
    UpdateHarness s(GetParam(), FirmwareLayout::Short(16));
    CKorvanDlg& dlg = *s.h->dlg;
    const auto cancelFirst = [&] {
        std::promise<void> served;
        s.h->backend.Ui().Post([&] {
            dlg.OnBnClickedCancelUpdate();
            served.set_value();
        });
        served.get_future().wait();
    };
    dlg.m_hSerialThread.SetBeforeBody(cancelFirst);
    dlg.m_hHidThread.SetBeforeBody(cancelFirst);
    s.RunUpdate();

    const auto log = s.Log();
    EXPECT_THAT(log, IsSupersetOf({"UPS ready for firmware update", "Map bin file OK", kCancelLine}));
    EXPECT_THAT(log, Not(Contains("1 Wr")));
    EXPECT_EQ(DataFrames(s.Results()), 0);
    ExpectFailedTransferState(s);
    EXPECT_EQ(dlg.m_bCancelUpdate.load(), 0);
}

// A cancel from before the press belongs to no update: the press starts afresh.
TEST_P(CancelAndPress, ACancelBeforeThePressDoesNotCancelIt)
{
    UpdateHarness s(GetParam(), FirmwareLayout::Short(16));
    s.ChooseFirmware();
    s.h->dlg->OnBnClickedCancelUpdate();
    s.PressUpdate();
    EXPECT_TRUE(s.Succeeded()) << ::testing::PrintToString(s.Log());
    EXPECT_THAT(s.Log(), Not(Contains(kCancelLine)));
    EXPECT_TRUE(s.FlashMatchesFirmware());
}

INSTANTIATE_TEST_SUITE_P(Links, CancelAndPress, ::testing::Values(Link::Serial, Link::Hid),
                         [](const auto& info) { return info.param == Link::Serial ? "Com" : "Usb"; });
