// SPDX-License-Identifier: MIT
// korvan-cli as the operator's script would run it: exit status and what it prints.

#include "CliRunner.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

struct CliUpdate : ::testing::Test {
    TempFolder work;
    Firmware firmware;
    void SetUp() override { firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16)); }
    void Configure(const std::string& extra = {})
    {
        work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}, extra));
    }
    std::string Args(const std::string& interface) const
    {
        return "--workdir " + Quoted(work.Path()) + " --interface " + interface + " --file " + Quoted(firmware.path);
    }
};
} // namespace

TEST(Cli, EmptyWorkingFolderNeedsAConfiguration)
{
    TempFolder empty;
    CliResult r = RunCli("--workdir " + Quoted(empty.Path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.lines,
                ElementsAre("[korvan] IAP Config File is not exist", "A config file is needed for IAP progress"));
}

TEST(Cli, BadArgumentsExitTwo)
{
    for (const char* args :
         {"--interface COM31", "--interface usb", "--no-such-option", "--prepare-only", "--simulate-ups=refuse=x"})
        EXPECT_EQ(RunCli(args).exitCode, 2) << args;
}

TEST_F(CliUpdate, WholeUpdateOverCom1)
{
    struct Case {
        const char* name;
        const char* redirections;
        bool printed;
    };
    // Closed, descriptors 0 and 1 would go to the next files opened, the serial port among
    // them, and the log lines with it: to the UPS, between the frames.
    for (const Case& c :
         {Case{"as usual", "", true}, Case{"started with standard input and output closed", " 0<&- 1>&-", false}}) {
        PtyUpsOptions options;
        options.device.recordSize = 16;
        CPtyUpsServer ups(options);
        ups.Start();
        Configure("[PORTS]\nCOM1=" + ups.SlavePath() + "\n");
        CliResult r = RunProgram("{ " KORVAN_BINARY_DIR "/cli/korvan-cli", Args("COM1") + c.redirections + " ; }");
        EXPECT_EQ(r.exitCode, 0) << c.name << ::testing::PrintToString(r.lines);
        if (c.printed) {
            EXPECT_THAT(r.lines,
                        IsSupersetOf({"Com1 Is Finded", "UPS ready for firmware update",
                                      "UPS firmware update successful!", "[korvan] Programming successfully !"}));
        }
        ASSERT_TRUE(ups.WaitForEnd(std::chrono::seconds(5))) << c.name;
        EXPECT_EQ(ups.Results().framesRefused, 0) << c.name;
        EXPECT_TRUE(ups.Results().protocolErrors.empty()) << ::testing::PrintToString(ups.Results().protocolErrors);
        for (auto [address, byte] : firmware.bytes)
            ASSERT_EQ(ups.Flash().At(address), byte) << c.name << " " << address;
    }
}

TEST_F(CliUpdate, SimulatedUsbUpdateAndItsFaults)
{
    Configure();
    CliResult good = RunCli(Args("USB") + " --simulate-ups");
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_THAT(good.lines, Contains("UPS firmware update successful!"));

    CliResult refused = RunCli(Args("USB") + " --simulate-ups=refuse=4");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.lines, IsSupersetOf({"Send the UPS firmware data Err", "[korvan] Receive Error !"}));
    EXPECT_THAT(refused.lines, Not(Contains("UPS firmware update successful!")));
}

TEST_F(CliUpdate, SignedFileGetsPastTheCheckWithoutAUps)
{
    Configure();
    CliResult r = RunProgram(KORVAN_BINARY_DIR "/cli/korvan-cli", Args("USB"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.lines, Not(Contains("[ERROR] Firmware signature verification failed!")));
    EXPECT_THAT(r.lines, Contains("Can not find the HID Device!"));
}

TEST_F(CliUpdate, TamperedFileIsRefusedBeforeAnyLink)
{
    Configure();
    // Prepared from the tampered bytes: the image builds, the signature does not hold.
    std::ofstream(firmware.path, std::ios::app | std::ios::binary) << "S5030001FB\r\n";
    CliResult r = RunCli(Args("USB"));
    EXPECT_EQ(r.exitCode, 1);
    auto box = std::find(r.lines.begin(), r.lines.end(), "[ERROR] Firmware signature verification failed!");
    ASSERT_NE(box, r.lines.end()) << ::testing::PrintToString(r.lines);
    ASSERT_NE(box + 1, r.lines.end());
    EXPECT_EQ(*(box + 1), "Firmware signature verification failed!");
    EXPECT_THAT(r.lines, Not(Contains("Open The HID Interface!")));
}
