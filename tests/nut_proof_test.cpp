// SPDX-License-Identifier: MIT
// The proof after a whole transfer, judged from what NUT says reading after reading: a value
// that upsd may have kept from before the flash is never taken as the new firmware's.

#include "NutProof.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Feeds CNutProof hand-made readings at times the test chooses, and checks when it reaches a
// verdict and with what words. Take gets one reading after another and returns nothing while the
// wait has to go on; GiveUp then closes an open wait with an unproven verdict that tells what
// stood in the way. The order of the readings matters, since a version counts as the new
// firmware's only after a sign that the driver started afresh.
NutReading Failing(NutReading::Problem problem, const std::string& error)
{
    NutReading r;
    r.ups = "rack1";
    r.host = "127.0.0.1";
    r.port = 3493;
    r.problem = problem;
    r.error = error;
    return r;
}
// Differs from Stale only in the error text, as both are Problem::Failed, yet the two must be
// judged differently. After this one a version is taken as fresh; after DATA-STALE the driver may
// have kept running with its old values.
NutReading DriverGone() { return Failing(NutReading::Problem::Failed, "DRIVER-NOT-CONNECTED"); }
NutReading Stale() { return Failing(NutReading::Problem::Failed, "DATA-STALE"); }
NutReading ServerGone() { return Failing(NutReading::Problem::Unreachable, "Connection refused"); }
// An answer that worked. Leaving firmware unset stands for a UPS whose version NUT does not
// report, which keeps an expected version unproven even on line power.
NutReading Ups(const std::string& status, std::optional<std::string> firmware)
{
    NutReading r = Failing(NutReading::Problem::None, "");
    r.status = status;
    r.firmware = std::move(firmware);
    return r;
}

} // namespace

TEST(NutProof, VerdictFromTheReadingsInOrder)
{
    const struct {
        const char* name;
        std::optional<std::string> expected;
        std::vector<NutReading> readings;
        // Has three outcomes: true and false are verdicts that end the wait, and none means that
        // later readings could still decide it. A wrong version after a restart is false at once,
        // while a UPS on battery leaves the matter open.
        std::optional<bool> proven; // none: no verdict, the wait goes on until it is given up
        const char* reason;
    } cases[] = {
        {"the driver restarted, the version expected",
         "2.1",
         {Ups("OL", "2.0"), DriverGone(), Ups("OL", "2.1")},
         true,
         "as expected"},
        {"the expected version, but only as upsd kept it",
         "2.1",
         {Ups("OL", "2.1"), Ups("OL", "2.1")},
         std::nullopt,
         "may be from before"},
        {"another version after the restart",
         "2.1",
         {DriverGone(), Ups("OL", "2.0")},
         false,
         "runs firmware \"2.0\", not the \"2.1\" expected"},
        {"on battery after the restart",
         "2.1",
         {DriverGone(), Ups("OB DISCHRG", "2.1")},
         std::nullopt,
         "not on line power (ups.status \"OB DISCHRG\")"},
        {"on line power, no ups.firmware",
         "2.1",
         {DriverGone(), Ups("OL", std::nullopt)},
         std::nullopt,
         "no ups.firmware"},
        {"the driver never comes back", "2.1", {DriverGone(), DriverGone()}, std::nullopt, "driver"},
        {"upsd gone after the flash",
         "2.1",
         {DriverGone(), ServerGone()},
         std::nullopt,
         "NUT could not be asked: Connection refused"},
        {"the driver only lost the UPS for a while, a version expected",
         "2.1",
         {Stale(), Ups("OL", "2.1")},
         std::nullopt,
         "was not seen restarting"},
        {"no version expected, the driver restarted",
         std::nullopt,
         {DriverGone(), Ups("OL", "2.1")},
         true,
         "no version was expected"},
        {"no version expected, the driver only lost the UPS for a while",
         std::nullopt,
         {Stale(), Ups("OL", "2.0")},
         true,
         "may still be the one read before the update"},
        {"no version expected, NUT never saw the UPS go",
         std::nullopt,
         {Ups("OL", "2.0"), Ups("OL", "2.0")},
         std::nullopt,
         "has not shown the UPS going away"},
        {"an upsd that cannot speak for the UPS at all",
         std::nullopt,
         {Failing(NutReading::Problem::UnknownUps, "UNKNOWN-UPS")},
         std::nullopt,
         "UNKNOWN-UPS"},
    };
    const Clock::time_point start = Clock::now();
    for (const auto& c : cases) {
        // A proof remembers what it has seen, so each row needs one of its own.
        CNutProof proof(c.expected);
        std::optional<NutProofVerdict> verdict;
        // Readings are one second apart and stop at the first verdict. In the first row 2.0 at 0 s
        // and the missing driver at 1 s decide nothing; 2.1 at 2 s then proves the update.
        for (std::size_t i = 0; i < c.readings.size() && !verdict; ++i)
            verdict = proof.Take(c.readings[i], start + std::chrono::seconds(i), {});
        // Has to stop the test on a mismatch, because the branches below read the verdict or the
        // expected value without asking again.
        ASSERT_EQ(verdict.has_value(), c.proven.has_value()) << c.name;
        if (!verdict) {
            // False means that the time ran out and nobody cancelled. Giving up must not turn into
            // a proof, whatever was seen.
            verdict = proof.GiveUp(false);
            EXPECT_FALSE(verdict->proven) << c.name;
        } else {
            EXPECT_EQ(verdict->proven, *c.proven) << c.name;
        }
        EXPECT_THAT(verdict->reason, HasSubstr(c.reason)) << c.name;
    }
}

// Whoever starts the driver again after the flash says so, and when: what that driver
// reports from then on is fresh, what upsd served before is not.
TEST(NutProof, ADriverRestartedByKorvanMakesLaterReadingsFresh)
{
    const Clock::time_point restartedAt = Clock::now();
    const NutDriverRestart restart{true, restartedAt};
    {
        CNutProof proof("2.1");
        // Already the expected version, but read a second before the restart, so it may be what
        // upsd kept from earlier.
        EXPECT_FALSE(proof.Take(Ups("OL", "2.1"), restartedAt - std::chrono::seconds(1), restart));
        // The same reading again; only its time, now one second after the restart, makes it count.
        const auto verdict = proof.Take(Ups("OL", "2.1"), restartedAt + std::chrono::seconds(1), restart);
        ASSERT_TRUE(verdict);
        EXPECT_TRUE(verdict->proven);
        EXPECT_EQ(verdict->versionAfter, "2.1");
    }
    {
        CNutProof proof("2.1");
        // The counterpart: same version and same time, but no restart on record, so the reading
        // proves nothing.
        EXPECT_FALSE(proof.Take(Ups("OL", "2.1"), restartedAt + std::chrono::seconds(1), NutDriverRestart{}));
    }
}

TEST(NutProof, CancelledOrGivenUpSaysWhatWasSeenLast)
{
    CNutProof proof("2.1");
    // Gives no verdict but is remembered, and the text of GiveUp has to draw on it.
    EXPECT_FALSE(proof.Take(DriverGone(), Clock::now(), {}));
    const NutProofVerdict cancelled = proof.GiveUp(true);
    EXPECT_FALSE(cancelled.proven);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_THAT(cancelled.reason, HasSubstr("cancelled"));
    // The raw DRIVER-NOT-CONNECTED is put into words for the operator, and a cancel does not push
    // it out of the reason.
    EXPECT_THAT(cancelled.reason, HasSubstr("driver for the UPS is not connected"));
}
