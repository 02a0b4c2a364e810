// SPDX-License-Identifier: MIT
// One unit of a fleet judged from what its korvan-cli printed and how its process ended: a
// success needs the result, the exit status that goes with it and the firmware checked.

#include "FleetReport.h"
#include "FleetUnitWatch.h"
#include "UpdateOutcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Stands for the firmware that was checked. Result puts it into its line by default and Ended is
// given it too, so the two hashes agree unless a row passes another, as the one with 64 times b
// does.
const std::string kSha(64, 'a');

// The status and the hash go into the JSON unescaped, so neither may hold a quote or a backslash.
// The exit code here is only what the process claims; the one it really ended with goes to Ended
// separately.
std::string Result(const char* status, int exitCode, const std::string& sha = kSha)
{
    return R"({"event":"result","status":")" + std::string(status) + R"(","exit_code":)" + std::to_string(exitCode) +
           R"(,"frames_sent":12,"resends":1,"duration_s":3.5,"firmware_sha256":")" + sha +
           R"(","key_fingerprint":null,"t":"x"})";
}

// Every row takes the same path: Take for each printed line, Stop where the row asks for it, then
// Ended, which settles the outcome. Rows that differ in one input show what decides: the same
// success line gives Success with exit status 0 but Failed with exit status 1.
TEST(FleetWatch, AUnitIsJudgedByItsResultAndItsEndTogether)
{
    const std::string box = R"({"event":"box","caption":"ERROR","text":"Firmware update check ready error","t":"x"})";
    const std::string line = R"({"event":"log","text":"UPS no ready for firmware update","t":"x"})";
    const struct {
        const char* name;
        std::vector<std::string> printed;
        // In the raw form that waitpid fills in, not a plain exit status: W_EXITCODE(4, 0) is 4
        // shifted left by 8 bits, while a bare SIGKILL means ended by that signal.
        int waitStatus;
        bool stopped; // the fleet passed the operator's stop on
        UpdateStatus status;
        std::string reason;
        UpsState state;
    } cases[] = {
        {"success", {Result("success", 0)}, W_EXITCODE(0, 0), false, UpdateStatus::Success, "", UpsState::Updated},
        {"success with another firmware",
         {Result("success", 0, std::string(64, 'b'))},
         W_EXITCODE(0, 0),
         false,
         UpdateStatus::Failed,
         "the unit was sent another firmware than the one checked",
         UpsState::UpdateMode},
        {"success said, failure ended",
         {Result("success", 0)},
         W_EXITCODE(1, 0),
         false,
         UpdateStatus::Failed,
         "korvan-cli said success but ended with exit status 1",
         UpsState::UpdateMode},
        {"a status no row has",
         {Result("successful", 0)},
         W_EXITCODE(0, 0),
         false,
         UpdateStatus::Failed,
         "korvan-cli said successful but ended with exit status 0",
         UpsState::Unknown},
        {"no link, the box says why",
         {line, box, Result("failed", 4)},
         W_EXITCODE(4, 0),
         false,
         UpdateStatus::NoLink,
         "[ERROR] Firmware update check ready error (after: UPS no ready for firmware update)",
         UpsState::Unchanged},
        {"arguments refused",
         {"korvan-cli: --log: a link is not followed"},
         W_EXITCODE(2, 0),
         false,
         UpdateStatus::Refused,
         "korvan-cli refused to start: korvan-cli: --log: a link is not followed",
         UpsState::Unchanged},
        {"killed without a result",
         {line},
         SIGKILL,
         false,
         UpdateStatus::Failed,
         "korvan-cli ended without a result (signal SIGKILL); last: UPS no ready for firmware update",
         UpsState::Unknown},
        {"stopped before its signal watch",
         {},
         SIGTERM,
         true,
         UpdateStatus::Cancelled,
         "cancelled before the update started",
         UpsState::Unchanged},
        {"a SIGTERM the fleet did not send",
         {},
         SIGTERM,
         false,
         UpdateStatus::Failed,
         "korvan-cli ended without a result (signal SIGTERM)",
         UpsState::Unknown},
    };
    for (const auto& c : cases) {
        CFleetUnitWatch unit(FleetUnit{"ttyUSB0", "/dev/ttyUSB0", false, {}, {}});
        for (const std::string& printed : c.printed)
            unit.Take(printed);
        // Must come before Ended, which judges with it: the two SIGTERM rows differ only here, and
        // give Cancelled with the unit Unchanged or Failed with its state Unknown.
        if (c.stopped)
            unit.Stop();
        const std::string ended = unit.Ended(c.waitStatus, kSha, "t1");
        EXPECT_EQ(unit.Outcome().status, c.status) << c.name;
        EXPECT_EQ(unit.Outcome().reason, c.reason) << c.name;
        EXPECT_EQ(unit.Outcome().upsState, c.state) << c.name;
        // The number in the text belongs to the judged status, not to the process, so a killed
        // process gets one as well. Success leaves out the state, and an empty reason leaves out
        // its colon.
        EXPECT_EQ(ended, std::string(StatusName(c.status)) + " (exit " + std::to_string(ExitCodeOf(c.status)) + ")" +
                             (c.status == UpdateStatus::Success ? "" : std::string(", ") + UpsStateText(c.state)) +
                             (c.reason.empty() ? "" : ": " + c.reason))
            << c.name;
        EXPECT_EQ(unit.Phase(), UnitPhase::Ended) << c.name;
    }
}

// One unit takes all the lines in turn, so the order counts: each phase checked is the one the
// line before it led to.
TEST(FleetWatch, WhatAUnitSaysOnTheWay)
{
    CFleetUnitWatch unit(FleetUnit{"hidraw0", "/dev/hidraw0", true, {}, {}});
    EXPECT_EQ(unit.Phase(), UnitPhase::Starting);
    EXPECT_THAT(unit.Take(R"({"event":"stage","stage":"link_opened","ok":true,"t":"x"})").shown, IsEmpty());
    EXPECT_EQ(unit.Phase(), UnitPhase::Handshake);
    // The lines of a frame that went through are for the progress events to show.
    const auto folded = unit.Take(R"({"event":"log","text":"3 Wr","frame":3,"t":"x"})");
    // The line is still returned as a parsed event, so an empty shown does not mean that it was
    // not understood.
    EXPECT_TRUE(folded.event.has_value());
    EXPECT_THAT(folded.shown, IsEmpty());
    EXPECT_THAT(unit.Take(R"({"event":"progress","percent":42,"frame":5,"frames":12,"t":"x"})").shown,
                ElementsAre("42 %  frame 5 of 12"));
    EXPECT_EQ(unit.Phase(), UnitPhase::Transfer);
    EXPECT_EQ(unit.Percent(), 42);
    EXPECT_EQ(unit.Frame(), 5);
    EXPECT_EQ(unit.Frames(), 12);
    // Not an event (a word on standard error), and an event whose kind is no text.
    for (const char* text : {"Segmentation fault", R"({"event":7})", "[1,2]"}) {
        // Whatever is not a usable event comes back word for word, so nothing the process said is
        // lost. The three fail in different ways: no JSON at all, an object with a number as its
        // kind, and JSON that is no object.
        const auto said = unit.Take(text);
        EXPECT_FALSE(said.event.has_value()) << text;
        EXPECT_THAT(said.shown, ElementsAre(text));
    }
    // This box has no "t" member and is still taken as an event.
    EXPECT_THAT(unit.Take(R"({"event":"box","caption":"korvan","text":"Programming successfully !"})").shown,
                ElementsAre("[korvan] Programming successfully !"));
}

} // namespace
