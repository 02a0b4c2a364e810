// SPDX-License-Identifier: MIT
// What is verified is what is sent: every file is read once per step, the image goes out
// only when the firmware file that passed the signature check is the one it was built
// from, and the bytes sent are the tmp.bin checked before any link was opened.

#include "SignatureSigning.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path Sibling(const std::filesystem::path& firmware, const char* extension)
{
    return std::filesystem::path(firmware).replace_extension(extension);
}

const std::vector<std::string> kFileChanged = {
    "box[ERROR]: The firmware file has changed since it was chosen. Please choose it again with \"File\". (none)",
    "log: The firmware file is not the one prepared, please choose the firmware file again"};
const std::vector<std::string> kImageChanged = {
    "box[ERROR]: The flash image tmp.bin has changed since the firmware file was chosen. Please choose the firmware "
    "file again with \"File\". (none)",
    "log: tmp.bin is not the image prepared, please choose the firmware file again"};

// Nothing reached the UPS and no link was opened.
void ExpectUntouched(const UpdateHarness& s)
{
    EXPECT_EQ(s.Results().flashCommands, 0);
    EXPECT_EQ(s.Results().framesAccepted, 0);
    EXPECT_FALSE(s.LinkOpen());
    EXPECT_THAT(s.Log(), Not(Contains("Open The HID Interface!")));
    EXPECT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_FILE));
}

} // namespace

TEST(ImageBinding, EveryFileIsReadOncePerStep)
{
    WatchingFileReader reader;
    UpdateOptions options;
    options.reader = &reader;
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(16), options);
    EXPECT_EQ(reader.Reads(s.work.Path() / "IAPConfigFile.ini"), 1);
    EXPECT_EQ(reader.AllReads(), 1);

    reader.ClearCounts();
    s.ChooseFirmware();
    EXPECT_EQ(reader.Reads(s.firmware.path), 1);
    EXPECT_EQ(reader.AllReads(), 1);

    reader.ClearCounts();
    s.PressUpdate();
    ASSERT_TRUE(s.Succeeded());
    // The manifest is looked for once too; there is none beside this firmware.
    for (const char* extension : {".S19", ".pub", ".sig", ".manifest"})
        EXPECT_EQ(reader.Reads(Sibling(s.firmware.path, extension)), 1) << extension;
    EXPECT_EQ(reader.Reads(s.work.Path() / "tmp.bin"), 1);
    EXPECT_EQ(reader.AllReads(), 5);
    EXPECT_TRUE(s.FlashMatchesFirmware());
}

TEST(ImageBinding, FirmwareSwappedBetweenFileAndUpdateFirmwareIsCaughtBeforeTheLink)
{
    // An unsigned image at "File" and the signed file again at "Update Firmware", or the
    // other way round: the signature passes on one read, the image comes from another.
    UpdateHarness probe(Link::Hid, FirmwareLayout::Short(16));
    FirmwareLayout other = FirmwareLayout::Short(16);
    other.seed = 7;
    const Firmware unsigned_ = MakeSignedFirmware(probe.work.Path(), "other", other);
    const std::string signedText = ReadAll(probe.firmware.path);
    const std::string unsignedText = ReadAll(unsigned_.path);

    const std::vector<std::string> kNotSigned = {"box[ERROR]: Firmware signature verification failed! (none)",
                                                 "log: Firmware signature verification failed!"};
    struct Case {
        const char* name;
        std::string atFile;
        std::string atUpdate;
        std::vector<std::string> seen;
    };
    for (const Case& c : {Case{"unsigned image prepared, signed file checked", unsignedText, signedText, kFileChanged},
                          Case{"signed image prepared, unsigned file checked", signedText, unsignedText, kNotSigned}}) {
        WatchingFileReader reader;
        UpdateOptions options;
        options.reader = &reader;
        UpdateHarness s(Link::Hid, FirmwareLayout::Short(16), options);
        reader.Substitute(s.firmware.path, 1, c.atFile);
        reader.ClearCounts();
        s.ChooseFirmware();
        ASSERT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE)) << c.name;
        reader.Substitute(s.firmware.path, 2, c.atUpdate);
        s.h->backend.ClearTranscript();
        s.PressUpdate();
        EXPECT_EQ(s.h->backend.LogAndBoxes(), c.seen) << c.name;
        EXPECT_EQ(reader.Reads(s.firmware.path), 2) << c.name;
        ExpectUntouched(s);
    }
}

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
    EXPECT_EQ(s.h->backend.LogAndBoxes(), kFileChanged);
    ExpectUntouched(s);
    EXPECT_FALSE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));

    // Choosing it again builds the image from the new bytes, which then go out.
    s.h->backend.ClearTranscript();
    s.RunUpdate();
    EXPECT_TRUE(s.Succeeded());
}

TEST(ImageBinding, TmpBinThatIsNotTheImageWrittenIsCaughtBeforeTheLink)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& tmpBin)> change;
        std::vector<std::string> extra;
    };
    auto flipByte = [](const std::filesystem::path& tmpBin) {
        std::string image = ReadAll(tmpBin);
        image[25] ^= 0x5A; // a data byte of the second record
        std::ofstream(tmpBin, std::ios::binary | std::ios::trunc) << image;
    };
    // The same bytes behind a link are still not read: the image is ours, not a link's.
    auto linkToCopy = [](const std::filesystem::path& tmpBin) {
        const auto copy = tmpBin.parent_path() / "copy.bin";
        std::filesystem::copy_file(tmpBin, copy);
        std::filesystem::remove(tmpBin);
        std::filesystem::create_symlink(copy, tmpBin);
    };
    auto removeIt = [](const std::filesystem::path& tmpBin) { std::filesystem::remove(tmpBin); };
    for (const Case& c :
         {Case{"a data byte changed", flipByte, {}},
          Case{"a link to the same bytes", linkToCopy, {"log: tmp.bin cannot be read: not a regular file"}},
          Case{"removed", removeIt, {"log: tmp.bin cannot be read: no such file"}}}) {
        UpdateHarness s(Link::Hid, FirmwareLayout::Short(16));
        s.ChooseFirmware();
        c.change(s.work.Path() / "tmp.bin");
        s.h->backend.ClearTranscript();
        s.PressUpdate();
        std::vector<std::string> expected = kImageChanged;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(s.h->backend.LogAndBoxes(), expected) << c.name;
        ExpectUntouched(s);
        EXPECT_FALSE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE)) << c.name;
    }
}

TEST(ImageBinding, MapBinFileErrorFreesTheLinkAndGivesFileBack)
{
    // An image the worker cannot step through (here: a record size changed under it) is
    // not sent; the UPS waits in update mode, and the operator can start again.
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(32));
    s.ChooseFirmware();
    g_IapParams.RAWDATASIZE = 48;
    s.PressUpdate();
    EXPECT_THAT(s.Log(), Contains("Map bin file Error"));
    EXPECT_THAT(s.Log(), Not(Contains("1 Wr")));
    EXPECT_EQ(s.Results().flashCommands, 1);
    EXPECT_EQ(s.Results().framesAccepted, 0);
    EXPECT_FALSE(s.LinkOpen());
    EXPECT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_FILE));
    EXPECT_FALSE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
}

TEST(ImageBinding, WithRecordsOf64TheMarkRecordIsTheLastFrameOnTheWire)
{
    for (Link link : {Link::Hid, Link::Serial}) {
        const FirmwareLayout layout = FirmwareLayout::Short(64);
        UpdateHarness s(link, layout);
        s.RunUpdate();
        ASSERT_TRUE(s.Succeeded()) << testing::PrintToString(s.Log());
        EXPECT_TRUE(s.FlashMatchesFirmware());
        std::vector<std::uint32_t> frames;
        for (const UpsMessage& m : s.Results().messages)
            if (m.kind == UpsMessage::Kind::DataFrame)
                frames.push_back(m.address);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames.back(), layout.iapMark);
        EXPECT_EQ(frames[frames.size() - 2], layout.iapMark + 32);
    }
}

TEST(ImageBinding, UpdateCutShortBeforeTheMarkRecordLeavesTheMarkUnwritten)
{
    // With records of 64 the mark block goes out as two frames; the UPS goes away at the
    // last one. Everything else is programmed, the mark is not: the programmer still
    // knows the image is incomplete and takes an update again.
    UpdateHarness probe(Link::Hid, FirmwareLayout::Short(64));
    probe.RunUpdate();
    ASSERT_TRUE(probe.Succeeded());
    const int frames = probe.Results().framesAccepted;

    UpsFaults faults;
    faults.hangUpAtFrame = frames;
    UpdateHarness s(Link::Hid, FirmwareLayout::Short(64), faults);
    s.RunUpdate();
    EXPECT_FALSE(s.Succeeded());
    const CUpsFlash flash = s.Flash();
    const std::uint32_t mark = s.layout.iapMark;
    for (std::uint32_t a = mark; a < mark + 32; ++a)
        EXPECT_EQ(flash.At(a), 0xFF) << std::hex << a;
    for (std::uint32_t a = mark + 32; a < mark + 64; ++a)
        EXPECT_EQ(flash.At(a), s.firmware.bytes.at(a)) << std::hex << a;
}
