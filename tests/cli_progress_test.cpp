// SPDX-License-Identifier: MIT
// korvan-cli on a terminal: the per-frame lines folded into one progress line, every other
// line still shown, in order, failures included.

#include "FrameLineFolder.h"
#include "ProgressLine.h"
#include "TerminalProgress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAreArray;

namespace {

struct Folded {
    std::vector<std::string> printed;
    int accepted = 0;
    int resends = 0;
};

Folded Fold(const std::vector<std::string>& lines)
{
    CFrameLineFolder folder;
    Folded result;
    for (const std::string& line : lines) {
        CFrameLineFolder::Step step = folder.Take(line);
        result.printed.insert(result.printed.end(), step.print.begin(), step.print.end());
    }
    for (const std::string& line : folder.Flush())
        result.printed.push_back(line);
    result.accepted = folder.AcceptedFrames();
    result.resends = folder.Resends();
    return result;
}

TEST(FrameLineFolder, KeepsEveryLineThatIsNotAnAcknowledgedFrame)
{
    const std::vector<std::string> help = {"1. Please do not disconnect UPS AC input & battery pack",
                                           "2. Please re-connect the communication cable between UPS and PC"};
    const struct {
        const char* name;
        std::vector<std::string> log;
        std::vector<std::string> printed;
        int accepted;
        int resends;
    } cases[] = {
        {"a whole transfer",
         {"Map bin file OK", "1 Wr", "A", "1 Rd", "A", "2 Wr", "A", "2 Rd", "A", "Send EOF Command OK",
          "Update finished 100 %!", "UPS firmware update successful!"},
         {"Map bin file OK", "Send EOF Command OK", "Update finished 100 %!", "UPS firmware update successful!"},
         2,
         0},
        {"no answer: the failure where the answer would be",
         {"1 Wr", "A", "1 Rd", "A", "2 Wr", "read data Err", help[0], help[1]},
         {"2 Wr", "read data Err", help[0], help[1]},
         1,
         0},
        {"HID: the byte counts before the answer", {"1 Wr", "65", "65", "A", "1 Rd", "A"}, {}, 1, 0},
        {"a write that failed, last line of the log", {"1 Wr", "WriteUPS error"}, {"1 Wr", "WriteUPS error"}, 0, 0},
        {"refused and sent again", {"3 Wr", "N", "3 Rd", "4 Wr", "A", "4 Rd", "A"}, {}, 1, 1},
        {"refused, given up",
         {"3 Wr", "N", "3 Rd", "Send the UPS firmware data Err"},
         {"3 Wr", "N", "3 Rd", "Send the UPS firmware data Err"},
         0,
         0},
        {"cancelled between frames",
         {"1 Wr", "A", "1 Rd", "A", "***User cancel firmware update!!!"},
         {"***User cancel firmware update!!!"},
         1,
         0},
        {"a Rd that does not belong to the frame", {"5 Wr", "A", "6 Rd", "A"}, {"5 Wr", "A", "6 Rd", "A"}, 0, 0},
        {"look-alikes are not frames", {"x Wr", " Wr", "12 Wrong", "7 Rd"}, {"x Wr", " Wr", "12 Wrong", "7 Rd"}, 0, 0},
    };
    for (const auto& c : cases) {
        const Folded folded = Fold(c.log);
        EXPECT_THAT(folded.printed, ElementsAreArray(c.printed)) << c.name;
        EXPECT_EQ(folded.accepted, c.accepted) << c.name;
        EXPECT_EQ(folded.resends, c.resends) << c.name;
    }
}

TEST(ProgressLine, ShowsWhatIsKnown)
{
    const struct {
        ProgressFigures figures;
        const char* expected;
    } cases[] = {
        {{42, 433, 1030, 433 * 16, 1030 * 16, 11.2, 0},
         " 42 %  frame 433 of 1030  6.8 of 16.1 KiB  0.6 KiB/s  0:11  ETA 0:15"},
        // Under a second there is no rate to go by, so no estimate either.
        {{0, 1, 1030, 16, 1030 * 16, 0.02, 0}, "  0 %  frame 1 of 1030  0.0 of 16.1 KiB  0:00"},
        {{7, 20, 0, 600, 0, 3, 2}, "  7 %  frame 20  0.6 KiB  0.2 KiB/s  0:03  2 re-sent"},
        {{100, 1030, 1030, 1030 * 16, 1030 * 16, 26.6, 0},
         "100 %  frame 1030 of 1030  16.1 of 16.1 KiB  0.6 KiB/s  0:27"},
        {{50, 4096, 8192, 4096 * 64, 8192 * 64, 3725, 0},
         " 50 %  frame 4096 of 8192  256.0 of 512.0 KiB  0.1 KiB/s  1:02:05  ETA 1:02:05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgressLine(c.figures), c.expected);
}

TEST(TerminalProgress, RewritesOneLineAndKeepsItAboveWhatFollows)
{
    std::string screen;
    auto now = std::chrono::steady_clock::time_point{};
    CTerminalProgress progress([&](const std::string& text) { return screen += text, true; }, [&] { return now; });
    progress.SetImage(2, 16);
    for (const char* line : {"Map bin file OK", "1 Wr", "A", "1 Rd"})
        progress.Line(line);
    progress.Percent(50);
    progress.Line("A");
    now += std::chrono::seconds(2);
    progress.Percent(100);
    for (const char* line : {"2 Wr", "A", "2 Rd", "A", "Send EOF Command OK"})
        progress.Line(line);
    progress.Finish();
    EXPECT_EQ(screen, "Map bin file OK\n"
                      "\r\033[K 50 %  frame 1 of 2  0.0 of 0.0 KiB  0:00"
                      "\r\033[K100 %  frame 2 of 2  0.0 of 0.0 KiB  0.0 KiB/s  0:02\n"
                      "Send EOF Command OK\n");
}

} // namespace
