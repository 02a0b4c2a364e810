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

using K = UpdateEvent::Kind;

// What the procedure reported, in order: a log line or an event.
struct Item {
    // Implicit, so a plain string in a braced log becomes a line item. It takes a C string, which
    // is why the help lines below go in through c_str().
    Item(const char* line) : line(line) {} // NOLINT: most items are lines
    // Each event belongs to a two-frame image of 16-byte records, so the terminal test below
    // stands at 16 of 32 bytes after frame 1.
    Item(K kind, int frame, bool resent = false) : isEvent(true)
    {
        event.kind = kind;
        event.frame = frame;
        event.frames = 2;
        event.recordSize = 16;
        event.resent = resent;
    }
    std::string line;
    bool isEvent = false;
    UpdateEvent event;
};

struct Folded {
    std::vector<std::string> printed;
    int accepted = 0;
    int resends = 0;
};

// Feeds one log to a new folder item by item and gathers what each step lets out, so printed keeps
// the order a terminal would get.
Folded Fold(const std::vector<Item>& items)
{
    CFrameLineFolder folder;
    Folded result;
    for (const Item& item : items) {
        CFrameLineFolder::Step step = item.isEvent ? folder.Event(item.event) : folder.Line(item.line);
        result.printed.insert(result.printed.end(), step.print.begin(), step.print.end());
    }
    // A log can end with a frame still unanswered, as in "a write that failed"; what the folder
    // still holds then comes out here and belongs to the result.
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
    // Each row gives a log, the exact lines left to print and both counters. A refusal with resent
    // set folds the frame's lines, so "refused and sent again" prints nothing and ends at 1 and 1;
    // with resent false "3 Wr", "N" and "3 Rd" are printed and both counters stay 0.
    const struct {
        const char* name;
        std::vector<Item> log;
        std::vector<std::string> printed;
        int accepted;
        int resends;
    } cases[] = {
        {"a whole transfer",
         {"Map bin file OK",
          {K::FrameSent, 1},
          "1 Wr",
          "A",
          "1 Rd",
          "A",
          {K::FrameAccepted, 1},
          {K::FrameSent, 2},
          "2 Wr",
          "A",
          "2 Rd",
          "A",
          {K::FrameAccepted, 2},
          {K::EndFrameSent, 2},
          "Send EOF Command OK",
          "Update finished 100 %!",
          "UPS firmware update successful!"},
         {"Map bin file OK", "Send EOF Command OK", "Update finished 100 %!", "UPS firmware update successful!"},
         2,
         0},
        {"no answer: the frame's lines with the failure",
         {{K::FrameSent, 1},
          "1 Wr",
          "A",
          "1 Rd",
          "A",
          {K::FrameAccepted, 1},
          {K::FrameSent, 2},
          "2 Wr",
          "read data Err",
          help[0].c_str(),
          help[1].c_str(),
          {K::Outcome, 0}},
         {"2 Wr", "read data Err", help[0], help[1]},
         1,
         0},
        {"HID: the byte counts before the answer",
         {{K::FrameSent, 1}, "1 Wr", "65", "65", "A", "1 Rd", "A", {K::FrameAccepted, 1}},
         {},
         1,
         0},
        {"a write that failed, last line of the log",
         {{K::FrameSent, 1}, "1 Wr", "WriteUPS error"},
         {"1 Wr", "WriteUPS error"},
         0,
         0},
        {"refused and sent again",
         {{K::FrameSent, 1},
          "3 Wr",
          "N",
          "3 Rd",
          {K::FrameRefused, 1, true},
          {K::FrameSent, 1},
          "4 Wr",
          "A",
          "4 Rd",
          "A",
          {K::FrameAccepted, 1}},
         {},
         1,
         1},
        {"refused, given up",
         {{K::FrameSent, 1}, "3 Wr", "N", "3 Rd", {K::FrameRefused, 1, false}, "Send the UPS firmware data Err"},
         {"3 Wr", "N", "3 Rd", "Send the UPS firmware data Err"},
         0,
         0},
        {"cancelled between frames",
         {{K::FrameSent, 1}, "1 Wr", "A", "1 Rd", "A", {K::FrameAccepted, 1}, "***User cancel firmware update!!!"},
         {"***User cancel firmware update!!!"},
         1,
         0},
        // Only the events tell a frame's lines: a UPS answering with frame lines or the
        // procedure's own success line has that text printed like any other, once refused.
        {"answers that read like the procedure's lines",
         {{K::FrameSent, 1}, "1 Wr", "2 Rd", "1 Rd", {K::FrameRefused, 1, false}, "UPS firmware update successful!"},
         {"1 Wr", "2 Rd", "1 Rd", "UPS firmware update successful!"},
         0,
         0},
        {"frame lines with no frame reported are not folded",
         {"5 Wr", "A", "5 Rd", "A"},
         {"5 Wr", "A", "5 Rd", "A"},
         0,
         0},
    };
    for (const auto& c : cases) {
        const Folded folded = Fold(c.log);
        // Order and number count too, so a line printed twice or too late fails the row.
        EXPECT_THAT(folded.printed, ElementsAreArray(c.printed)) << c.name;
        EXPECT_EQ(folded.accepted, c.accepted) << c.name;
        EXPECT_EQ(folded.resends, c.resends) << c.name;
    }
}

TEST(ProgressLine, ShowsWhatIsKnown)
{
    // Row one: 433 * 16 = 6928 bytes is 6.8 KiB, over 11.2 s about 619 bytes or 0.6 KiB a second,
    // and the 9552 bytes left take about 15 s, hence ETA 0:15.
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
    // Zero totals leave out "of" and the ETA. 26.6 s rounds to 0:27, and 3725 s is 3600 + 2 * 60 +
    // 5, shown as 1:02:05; half the bytes are left there, so the ETA is the same.
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgressLine(c.figures), c.expected);
}

TEST(TerminalProgress, RewritesOneLineAndKeepsItAboveWhatFollows)
{
    std::string screen;
    auto now = std::chrono::steady_clock::time_point{};
    // The writer appends and, through the comma operator, returns true for a successful write. The
    // clock reads now, so time passes just where the test moves it.
    CTerminalProgress progress([&](const std::string& text) { return screen += text, true; }, [&] { return now; });
    auto take = [&](const std::vector<Item>& items) {
        for (const Item& item : items)
            item.isEvent ? progress.Event(item.event) : progress.Line(item.line);
    };
    // The percent arrives before the event that accepts the frame, yet the screen is expected to
    // hold a single draw at 0:00 with both 50 % and frame 1.
    take({"Map bin file OK", {K::FrameSent, 1}, "1 Wr", "A", "1 Rd", "A"});
    progress.Percent(50);
    take({{K::FrameAccepted, 1}});
    // Past one second the rate appears: 32 bytes in 2 s is 16 bytes a second, which rounds to 0.0
    // KiB/s.
    now += std::chrono::seconds(2);
    progress.Percent(100);
    take({{K::FrameSent, 2}, "2 Wr", "A", "2 Rd", "A", {K::FrameAccepted, 2}, {K::EndFrameSent, 2}});
    // Saying something first ends the progress line with a newline, so the next text does not
    // overwrite it; Finish then has nothing to add.
    progress.Say("[korvan] Programming successfully !");
    progress.Finish();
    // Each draw returns to the first column and erases to the end of the line, so a shorter text
    // leaves no remains of a longer one.
    EXPECT_EQ(screen, "Map bin file OK\n"
                      "\r\033[K 50 %  frame 1 of 2  0.0 of 0.0 KiB  0:00"
                      "\r\033[K100 %  frame 2 of 2  0.0 of 0.0 KiB  0.0 KiB/s  0:02\n"
                      "[korvan] Programming successfully !\n");
}

} // namespace
