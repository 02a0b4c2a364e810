// SPDX-License-Identifier: MIT
// What is verified is what is sent: the image goes out only when the firmware file that
// passed the signature check is the one it was built from, and tmp.bin is the one written.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

TEST(ImageBinding, FileChangedAndResignedAfterFileIsRefused)
{
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16));
    s.ChooseFirmware();
    ASSERT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
    // Someone swaps in another validly signed file after the image was built from the first.
    std::ofstream(s.firmware.path, std::ios::app | std::ios::binary) << "S5030001FB\r\n";
    SignWithTestKey(s.firmware.path);
    s.h->backend.ClearTranscript();
    s.PressUpdate();
    EXPECT_THAT(
        s.h->backend.LogAndBoxes(),
        ElementsAre("box[ERROR]: The firmware file has changed since it was chosen. Please choose it again with "
                    "\"File\". (none)",
                    "log: The firmware file is not the one prepared, please choose the firmware file again"));
    EXPECT_FALSE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
    EXPECT_EQ(s.Results().flashCommands, 0);

    // Choosing it again builds the image from the new bytes, which then go out.
    s.h->backend.ClearTranscript();
    s.RunUpdate();
    EXPECT_TRUE(s.Succeeded());
}

TEST(ImageBinding, ReplacedTmpBinIsNotSent)
{
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16));
    s.ChooseFirmware();
    const auto tmpBin = s.work.Path() / "tmp.bin";
    std::string image;
    {
        std::ifstream in(tmpBin, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(image.size(), 30u);
    image[25] ^= 0x5A; // a data byte of the second record
    std::ofstream(tmpBin, std::ios::binary | std::ios::trunc) << image;
    s.PressUpdate();
    EXPECT_THAT(s.Log(), Contains("Map bin file Error"));
    EXPECT_THAT(s.Log(), Not(Contains("1 Wr")));
    EXPECT_FALSE(s.Succeeded());
    EXPECT_EQ(s.Results().framesAccepted, 0);
}
