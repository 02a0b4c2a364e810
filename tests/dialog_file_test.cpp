// SPDX-License-Identifier: MIT
// The "File" button: what the operator sees around the preparation, and the state of
// "Update Firmware" after each choice.

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using ::testing::ElementsAre;

namespace {

const std::string kSeparator = "log: ------------------------------------";

// The members depend on their order: the harness is built from the path of work, so work must come
// before it.
struct FileFixture : ::testing::Test {
    TempFolder work;
    TempFolder elsewhere;
    DialogHarness h{work.Path()};
    std::filesystem::path good;

    void SetUp() override
    {
        std::filesystem::copy_file(std::filesystem::path(KORVAN_SOURCE_DIR) / "samples/IAPConfigFile.ini",
                                   work.Path() / "IAPConfigFile.ini");
        // The name holds a space and "%d", so a path used as a format string anywhere would show.
        // It lies outside the working folder to tell where the output goes.
        good = elsewhere.Path() / "fw 100%d.S19";
        std::filesystem::copy_file(std::filesystem::path(KORVAN_SOURCE_DIR) / "samples/ups-fw.S19", good);
        h.dlg->OnInitDialog();
        // Drops what starting the dialog logged, so the transcripts hold just what the button
        // caused.
        h.backend.ClearTranscript();
    }
    // The answer is queued first because the dialog asks for it during the click; an empty
    // optional stands for Cancel.
    void Choose(std::optional<std::string> path)
    {
        h.backend.QueueFileAnswer(std::move(path));
        h.dlg->OnBnClickedFile();
    }
    bool UpdateEnabled() { return h.backend.IsWindowEnabled(IDC_BUTTON_UPDATE); }
};

} // namespace

TEST_F(FileFixture, GoodFileLogsItsPathAndPreparesInTheWorkingFolder)
{
    Choose(good.string());
    EXPECT_THAT(h.backend.LogAndBoxes(),
                ElementsAre(kSeparator, "log: The UPS firmware file name is", "log: " + good.string(),
                            "log: Build S19 block list OK", "log: Build Raw block list OK",
                            "log: Write to tmp.txt file OK", "log: Write to tmp.bin file OK", kSeparator));
    EXPECT_EQ(h.backend.GetWindowText(IDC_STATIC_FILENAME), good.string()); // the percent sign stays
    EXPECT_TRUE(UpdateEnabled());
    EXPECT_TRUE(std::filesystem::exists(work.Path() / "tmp.bin"));
    EXPECT_TRUE(std::filesystem::exists(work.Path() / "tmp.txt"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "tmp.bin"));
    EXPECT_EQ(h.backend.LastFileRequest().filter, "Firmware Files (*.S19;*.mot)|*.S19;*.mot|All Files (*.*)|*.*||");
    EXPECT_TRUE(h.backend.LastFileRequest().createPrompt);
}

TEST_F(FileFixture, CancelLeavesOnlyTheSeparatorAndKeepsAnEarlierChoice)
{
    Choose(good.string());
    h.backend.ClearTranscript();
    Choose(std::nullopt);
    // One separator, where a completed choice logs two: cancelling stops before the closing one.
    EXPECT_THAT(h.backend.LogAndBoxes(), ElementsAre(kSeparator));
    EXPECT_TRUE(UpdateEnabled());
    EXPECT_EQ(h.backend.GetWindowText(IDC_STATIC_FILENAME), good.string());
}

TEST_F(FileFixture, FailingSecondChoiceDisablesUpdate)
{
    Choose(good.string());
    // Without this the later check for a disabled button could pass on a button that was never
    // enabled.
    ASSERT_TRUE(UpdateEnabled());
    const std::string missing = (elsewhere.Path() / "created-by-the-dialog.S19").string();
    Choose(missing); // the dialog offered to create it; nothing did
    EXPECT_FALSE(UpdateEnabled());
    EXPECT_EQ(h.backend.GetWindowText(IDC_STATIC_FILENAME), missing);
    // The digest of the earlier file must not outlive the failed choice, or it would describe a
    // file no longer selected.
    EXPECT_TRUE(h.dlg->m_preparedFirmwareDigest.empty());
}
