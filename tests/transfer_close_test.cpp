// SPDX-License-Identifier: MIT
// Closing the dialog while a transfer runs: the operator is asked; on yes the transfer is
// cancelled and waited for, and the dialog can go without a worker left behind.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;
using ::testing::Not;

namespace {
const std::string kQuestion =
    "box[korvan]: A firmware update is running. Closing now cancels it and may leave the UPS without working "
    "firmware.\nCancel the update and close? (question)";

// Starts the transfer and serves the UI thread until the UPS has taken a few frames.
void StartAndLetItRun(UpdateHarness& s)
{
    s.ChooseFirmware();
    s.h->dlg->OnBnClickedUpdateFirmware();
    ASSERT_TRUE(s.h->dlg->IsTransferRunning());
    s.h->backend.MemoryUi().PumpUntil(
        [&] { return s.Results().framesAccepted >= 5 || !s.h->dlg->IsTransferRunning(); });
}
} // namespace

TEST(CloseDuringTransfer, YesCancelsWaitsAndLeavesNothingRunning)
{
    UpsFaults faults;
    faults.answerDelay = std::chrono::milliseconds(20);
    UpdateHarness s(Link::Serial, FirmwareLayout::Short(16), faults);
    StartAndLetItRun(s);

    s.h->backend.QueueBoxAnswer(MsgResult::Yes);
    EXPECT_TRUE(s.h->dlg->QueryClose());
    EXPECT_FALSE(s.h->dlg->IsTransferRunning());
    EXPECT_THAT(s.h->backend.LogAndBoxes(), Contains(kQuestion));
    EXPECT_THAT(s.Log(), Contains("***User cancel firmware update!!!"));
    s.h->dlg.reset(); // the dialog goes; no worker may touch it afterwards
    EXPECT_EQ(g_pMainDlg, nullptr);
    EXPECT_FALSE(s.Results().endFrameSeen);
}

// The question's default button is "No": a box answered without a choice keeps updating.
TEST(CloseDuringTransfer, NoKeepsTheDialogAndTheTransfer)
{
    UpsFaults faults;
    faults.answerDelay = std::chrono::milliseconds(5);
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16), faults);
    StartAndLetItRun(s);

    EXPECT_FALSE(s.h->dlg->QueryClose());
    s.h->dlg->WaitForTransfer();
    EXPECT_TRUE(s.Succeeded());
    EXPECT_THAT(s.Log(), Not(Contains("***User cancel firmware update!!!")));
}

TEST(CloseDuringTransfer, NoTransferClosesAtOnce)
{
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16));
    EXPECT_TRUE(s.h->dlg->QueryClose());
    EXPECT_THAT(s.h->backend.LogAndBoxes(), Not(Contains(kQuestion)));
}

// Closing while the handshake waits for a silent UPS: the question, then the handshake
// ends at once, nothing more is sent, and the link is closed.
TEST(CloseDuringTransfer, YesDuringTheHandshakeEndsItAtOnce)
{
    UpsFaults faults;
    faults.silent = true;
    UpdateHarness s(Link::Serial, FirmwareLayout::Short(16), faults);
    bool closed = false;
    s.ups->SetObserver([&](const UpsMessage& m) {
        if (m.kind == UpsMessage::Kind::FlashCommand)
            s.h->backend.Ui().Post([&] {
                s.h->backend.QueueBoxAnswer(MsgResult::Yes);
                closed = s.h->dlg->QueryClose();
            });
    });
    s.ChooseFirmware();
    s.PressUpdate();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(s.h->dlg->IsTransferRunning());
    EXPECT_THAT(s.h->backend.LogAndBoxes(), Contains(kQuestion));
    EXPECT_THAT(s.Log(), Contains("***User cancel firmware update!!!"));
    EXPECT_THAT(s.Log(), Not(Contains("Waiting for the UPS (attempt 2 of 3)")));
    EXPECT_THAT(s.h->backend.LogAndBoxes(), Not(Contains("box[ERROR]: Firmware update check ready error (none)")));
    EXPECT_EQ(s.Results().flashCommands, 1);
    EXPECT_FALSE(s.LinkOpen());
    EXPECT_FALSE(s.h->backend.IsWindowVisible(IDC_BUTTON_CANCEL));
}

// "Open configuration..." would change the device table under the running update: refused
// in the handshake and in the transfer, and nothing of the configuration changes.
TEST(OpenConfigurationDuringUpdate, IsRefusedAndChangesNothing)
{
    for (bool inTransfer : {false, true}) {
        UpsFaults faults;
        faults.silent = !inTransfer;
        // Slow answers keep the transfer running until the cancel, however late the test's
        // thread gets the processor back.
        if (inTransfer)
            faults.answerDelay = std::chrono::milliseconds(50);
        UpdateHarness s(Link::Serial, FirmwareLayout::Short(16), faults);
        const auto other = s.work.Write("other.ini", ConfigText({FirmwareLayout::Long(32).Device()}));
        const std::filesystem::path before = s.h->dlg->ConfigurationFile();
        std::optional<bool> taken;
        auto tryToOpen = [&] {
            taken = s.h->dlg->OpenConfiguration(other);
            s.h->dlg->OnBnClickedCancelUpdate();
        };
        if (inTransfer) {
            StartAndLetItRun(s);
            tryToOpen();
        } else {
            // Served while the handshake waits for the silent UPS.
            s.ChooseFirmware();
            s.h->backend.Ui().Post(tryToOpen);
            s.h->dlg->OnBnClickedUpdateFirmware();
        }
        s.h->dlg->WaitForTransfer();
        ASSERT_TRUE(taken.has_value()) << inTransfer;
        EXPECT_FALSE(*taken) << inTransfer;
        EXPECT_EQ(s.h->dlg->ConfigurationFile(), before);
        EXPECT_EQ(CKorvanDlg::ActiveParams().RAWDATASIZE, 16);
        EXPECT_EQ(s.Outcome(), UpdateStatus::Cancelled) << inTransfer;
    }
}
