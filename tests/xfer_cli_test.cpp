// SPDX-License-Identifier: MIT
// korvan-cli --prepare-only: the "File" step without a window.

#include "CliRunner.h"
#include "XferFixture.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using xfersrec::Record;

namespace {

struct CliFixture : ::testing::Test {
    TempFolder work;
    TempFolder elsewhere;
    void SetUp() override { work.Write("IAPConfigFile.ini", ConfigText({DeviceSection{}})); }
    std::string Arguments(const std::string& firmware) const
    {
        return "--workdir '" + work.Path().string() + "' --interface COM1 --file '" + firmware + "' --prepare-only";
    }
};

const std::string kSeparator = "------------------------------------";

} // namespace

TEST_F(CliFixture, PrepareOnlyWritesBothFilesIntoTheWorkingFolder)
{
    std::string text = "S00600004844521B\r\n";
    for (std::uint32_t a = 0x8000; a < 0x8100; a += 16)
        text += Record("S1", a, Counting(16)) + "\r\n";
    text += Record("S1", 0xFE00, Counting(16)) + "\r\nS9030000FC\r\n";
    const std::string firmware = elsewhere.Write("fw.S19", text).string();

    const CliResult run = RunCli(Arguments(firmware));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.lines, ElementsAre(kSeparator, "The UPS firmware file name is", firmware, "Build S19 block list OK",
                                       "Build Raw block list OK", "Write to tmp.txt file OK",
                                       "Write to tmp.bin file OK", kSeparator));
    EXPECT_TRUE(std::filesystem::exists(work.Path() / "tmp.txt"));
    EXPECT_GT(std::filesystem::file_size(work.Path() / "tmp.bin"), 0u);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "tmp.bin"));
}

TEST_F(CliFixture, FailingFileExitsThreeAfterItsBoxAndErrorLine)
{
    const std::string firmware = elsewhere
                                     .Write("wrong.S19", "S00600004844521B\r\n" + Record("S1", 0x9000, Counting(16)) +
                                                             "\r\nS9030000FC\r\n")
                                     .string();
    const CliResult run = RunCli(Arguments(firmware));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_THAT(run.lines, ElementsAre(kSeparator, "The UPS firmware file name is", firmware,
                                       "[korvan] Flash File doesn't match the config file !",
                                       "Build S19 block list error", kSeparator));
    EXPECT_FALSE(std::filesystem::exists(work.Path() / "tmp.bin"));
}
