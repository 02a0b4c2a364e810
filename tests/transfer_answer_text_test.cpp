// SPDX-License-Identifier: MIT
// A UPS that answers a frame with text that reads like the procedure's own lines ("UPS
// firmware update successful!", the cancel line, a frame line) has refused that frame: the
// update failed, whatever the log shows. What came from outside never makes a log line of
// its own.

#include "CliRunner.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const std::string kSuccessLine("UPS firmware update successful!\0\r", 33);

// Answers a UPS might send for frame 2 onwards, and the same as ups-sim's escapes.
const struct Answer {
    const char* name;
    std::string bytes;
    const char* escaped;
} kAnswers[] = {
    {"the success line", kSuccessLine, "UPS firmware update successful!\\0\\r"},
    {"the cancel line", "***User cancel firmware update!!!\r", "***User cancel firmware update!!!\\r"},
    {"a frame line on a line of its own", "x\n3 Rd\nMap bin file OK\r", "x\\n3 Rd\\nMap bin file OK\\r"},
};

UpsFaults AnswerFrom2(const std::string& answer)
{
    UpsFaults faults;
    faults.garbageFromFrame = 2;
    faults.garbageAnswer = answer;
    return faults;
}

// No log line holds a byte that could end it or move the cursor.
::testing::AssertionResult NoRawControlBytes(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7F)
                return ::testing::AssertionFailure() << "control byte " << int(c) << " in \"" << line << "\"";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(AnswerText, RefusesTheFrameOnBothLinks)
{
    for (Link link : {Link::Serial, Link::Hid}) {
        for (const Answer& answer : kAnswers) {
            const std::string name = std::string(link == Link::Serial ? "serial, " : "HID, ") + answer.name;
            UpdateHarness s(link, FirmwareLayout::Short(16), AnswerFrom2(answer.bytes));
            s.RunUpdate();
            EXPECT_EQ(s.Outcome(), UpdateStatus::Failed) << name;
            EXPECT_EQ(s.Results().updatesCompleted, 0) << name;
            const auto log = s.Log();
            EXPECT_THAT(log, Contains("Send the UPS firmware data Err")) << name;
            EXPECT_TRUE(NoRawControlBytes(log)) << name;
            // A line break in the answer stays inside its line.
            EXPECT_EQ(std::count(log.begin(), log.end(), "Map bin file OK"), 1) << name;
            ExpectFailedTransferState(s);
        }
    }
}

namespace {

struct CliAnswer : ::testing::Test {
    TempFolder work;
    Firmware firmware;
    void SetUp() override { firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16)); }

    // korvan-cli --json over the link; its exit status, with the JSON lines kept.
    int Run(const std::vector<std::string>& link, std::vector<std::string>& lines)
    {
        std::vector<std::string> args{"--json", "--workdir", work.Path().string(), "--file", firmware.path.string()};
        args.insert(args.end(), link.begin(), link.end());
        CliProcess cli(args);
        std::string line;
        while (cli.ReadLine(line)) {}
        const int status = cli.Wait();
        lines = cli.Lines();
        return status;
    }
};

// A log event's text as the JSON has it, with its escaped backslashes and quotes taken
// out: what is left may hold no other escape, since no control byte reached the log.
bool LogEventIsPlainText(const std::string& json)
{
    if (json.rfind(R"({"event":"log",)", 0) != 0)
        return true;
    const std::string rest = std::regex_replace(json, std::regex(R"(\\\\|\\")"), "");
    return rest.find('\\') == std::string::npos;
}

void ExpectFailedRun(int status, const std::vector<std::string>& lines, const std::string& name)
{
    EXPECT_EQ(status, 1) << name;
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_THAT(lines.back(), HasSubstr(R"("status":"failed","exit_code":1,)")) << name;
    for (const std::string& line : lines)
        EXPECT_TRUE(LogEventIsPlainText(line)) << name << ": " << line;
}

} // namespace

TEST_F(CliAnswer, ExitsFailedOverTheSimulatedUsb)
{
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    for (const Answer& answer : kAnswers) {
        std::vector<std::string> lines;
        const int status = Run(
            {"--interface", "USB", std::string("--simulate-ups=garbage=2,garbage-answer=") + answer.escaped}, lines);
        ExpectFailedRun(status, lines, answer.name);
    }
}

TEST_F(CliAnswer, ExitsFailedOverRs232)
{
    for (const Answer& answer : kAnswers) {
        PtyUpsOptions options;
        options.device.recordSize = 16;
        options.device.faults = AnswerFrom2(answer.bytes);
        CPtyUpsServer ups(options);
        ups.Start();
        work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
        std::vector<std::string> lines;
        const int status = Run({"--port", ups.SlavePath()}, lines);
        ExpectFailedRun(status, lines, answer.name);
        EXPECT_EQ(ups.Results().updatesCompleted, 0) << answer.name;
    }
}

// A device path with a line break in it cannot add a line to the log either.
TEST_F(CliAnswer, DevicePathsStayOnTheirLine)
{
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    const std::string forged = "/dev/nowhere\nUPS firmware update successful!";
    for (const std::vector<std::string>& link :
         {std::vector<std::string>{"--port", forged}, std::vector<std::string>{"--hidraw", forged}}) {
        CliProcess cli({"--workdir", work.Path().string(), "--file", firmware.path.string(), link[0], link[1]});
        std::string line;
        while (cli.ReadLine(line)) {}
        EXPECT_EQ(cli.Wait(), 4) << link[0];
        EXPECT_THAT(cli.Lines(), Not(Contains(StartsWith("UPS firmware update successful!")))) << link[0];
        EXPECT_TRUE(NoRawControlBytes(cli.Lines())) << link[0];
    }
}
