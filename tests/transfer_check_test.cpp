// SPDX-License-Identifier: MIT
// The rehearsal of "Update Firmware" on both links: it opens the link, sends nothing, closes
// it again, and plans the frames the transfer would send.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(Rehearsal, OnBothLinksPlansTheTransferAndSendsNothing)
{
    for (const Link link : {Link::Serial, Link::Hid}) {
        const char* name = link == Link::Serial ? "serial" : "hid";
        const FirmwareLayout layout = FirmwareLayout::Short(16);
        // Counted by a dialog of its own, before the one under test is made the main one.
        const int records = RecordCount(layout);
        UpdateHarness s(link, layout);
        s.ChooseFirmware();
        s.h->dlg->CheckUpdateFirmware();
        EXPECT_EQ(s.Outcome(), UpdateStatus::Checked) << name << ::testing::PrintToString(s.Log());
        EXPECT_TRUE(s.Results().messages.empty()) << name;
        EXPECT_EQ(s.Results().bytesGarbledIn, 0) << name;
        EXPECT_FALSE(s.LinkOpen()) << name;
        // The operator may still go on with the update itself.
        EXPECT_TRUE(s.h->dlg->CanUpdate()) << name;

        const UpdatePlan& plan = s.h->dlg->LastPlan();
        EXPECT_TRUE(plan.linkOpened) << name;
        EXPECT_EQ(plan.frames, records) << name;
        EXPECT_EQ(plan.recordSize, 16) << name;
        ASSERT_TRUE(plan.wireSeconds) << name;
        EXPECT_GT(*plan.wireSeconds, 0) << name;
        if (link == Link::Hid) {
            EXPECT_FALSE(plan.device.empty());
            EXPECT_GT(plan.reportBytes, 1);
        } else {
            EXPECT_EQ(plan.lineBaud, 9600);
        }

        // The update that follows the rehearsal is whole.
        s.PressUpdate();
        EXPECT_TRUE(s.Succeeded()) << name << ::testing::PrintToString(s.Log());
        EXPECT_TRUE(s.FlashMatchesFirmware()) << name;
    }
}
