// SPDX-License-Identifier: MIT
// The preflight's question to Network UPS Tools, against a real upsd, and its judgement.

#include "NutPreflight.h"
#include "FakeNutServer.h"
#include "NutServer.h"
#include "WaitInterrupt.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Checks how an answer from NUT becomes a go or no-go for an update, and how that answer is
// fetched. Hand-built readings go straight into DecideNutPreflight, so its rules and exact wording
// are tested without a network. The later tests call ReadNutStatus against a NutServer, against a
// FakeNutServer whose answers and delays the test chooses, or with no server at all. Several of
// them hand the reading on to DecideNutPreflight, because a question that failed must end in a
// refusal as surely as a bad status does.
NutReading Seen(const char* status, const char* charge = nullptr)
{
    NutReading r;
    r.ups = "ups";
    r.host = "localhost";
    r.port = 3493;
    r.status = status;
    // Without a charge the optional stays unset, which is not the same as a bad value: the
    // decision then says "not judged" and lets the update go on, while the text "full" is refused
    // as not a number.
    if (charge)
        r.charge = charge;
    return r;
}

// Takes the address from Seen and turns the rest into a question that got no answer: a problem and
// its error text, but no status.
NutReading Failing(NutReading::Problem problem, const char* error)
{
    NutReading r = Seen("");
    // Quoted in the refusal of a timed-out question, which has to read "within 10 s".
    r.timeout = std::chrono::seconds(10);
    // Seen("") leaves an empty status behind, and that is a case of its own, shown as "(empty)". A
    // failed question must carry no status at all.
    r.status.reset();
    r.problem = problem;
    r.error = error;
    return r;
}

// Goes through the rules row by row and compares whole texts, so a change of wording in the
// decision shows up here. A refusal has a reason and an allowed update has an empty one. With
// force the finding is still told in seen, followed by "(--force: updating anyway)", but it no
// longer refuses.
TEST(NutPreflight, RefusesWhatMayDropTheLoad)
{
    const struct {
        NutReading reading;
        bool force;
        bool allowed;
        const char* seen;
        const char* reason;
        // Rows that leave this out are judged at the default of 50 %, where 50 passes and 49.5
        // does not. The one row that sets 30 lets a charge of 40 through, which the default would
        // refuse.
        int minCharge = kDefaultMinimumCharge;
    } cases[] = {
        {Seen("OL", "100"), false, true, "NUT: ups@localhost:3493 ups.status OL, battery.charge 100 %", ""},
        // No charge reported: said, not judged.
        {Seen("OL CHRG"), false, true,
         "NUT: ups@localhost:3493 ups.status OL CHRG (no battery.charge reported: not judged)", ""},
        // On line power, and yet any of these may drop the load: each is named.
        {Seen("OL FSD", "100"), false, false, "NUT: ups@localhost:3493 ups.status OL FSD, battery.charge 100 %",
         "the UPS ups@localhost:3493 reports FSD: NUT is shutting its load down (ups.status OL FSD, battery.charge "
         "100 %)"},
        {Seen("OL OFF", "100"), false, false, "NUT: ups@localhost:3493 ups.status OL OFF, battery.charge 100 %",
         "the UPS ups@localhost:3493 reports OFF: its output is off (ups.status OL OFF, battery.charge 100 %)"},
        {Seen("OL BYPASS", "100"), false, false, "NUT: ups@localhost:3493 ups.status OL BYPASS, battery.charge 100 %",
         "the UPS ups@localhost:3493 reports BYPASS: its load is on bypass (ups.status OL BYPASS, battery.charge "
         "100 %)"},
        {Seen("OL CAL", "100"), false, false, "NUT: ups@localhost:3493 ups.status OL CAL, battery.charge 100 %",
         "the UPS ups@localhost:3493 reports CAL: it is calibrating its battery (ups.status OL CAL, battery.charge "
         "100 %)"},
        {Seen("OL OVER", "100"), false, false, "NUT: ups@localhost:3493 ups.status OL OVER, battery.charge 100 %",
         "the UPS ups@localhost:3493 reports OVER: it is overloaded (ups.status OL OVER, battery.charge 100 %)"},
        {Seen("RB OL", "100"), false, false, "NUT: ups@localhost:3493 ups.status RB OL, battery.charge 100 %",
         "the UPS ups@localhost:3493 reports RB: its battery needs replacing (ups.status RB OL, battery.charge "
         "100 %)"},
        // A flag is a word of its own: OVERLOADED is not OVER, BYPASSED not BYPASS.
        {Seen("OL OVERLOADED BYPASSED", "100"), false, true,
         "NUT: ups@localhost:3493 ups.status OL OVERLOADED BYPASSED, battery.charge 100 %", ""},
        // The charge against the threshold, 50 % unless --min-charge says otherwise.
        {Seen("OL CHRG", "49.5"), false, false, "NUT: ups@localhost:3493 ups.status OL CHRG, battery.charge 49.5 %",
         "the UPS ups@localhost:3493 has its battery charged below 50 % (ups.status OL CHRG, battery.charge 49.5 %)"},
        {Seen("OL CHRG", "50"), false, true, "NUT: ups@localhost:3493 ups.status OL CHRG, battery.charge 50 %", ""},
        {Seen("OL CHRG", "40"), false, true, "NUT: ups@localhost:3493 ups.status OL CHRG, battery.charge 40 %", "", 30},
        {Seen("OL", "full"), false, false, "NUT: ups@localhost:3493 ups.status OL, battery.charge full %",
         "the UPS ups@localhost:3493 reports a battery.charge that is not a number (ups.status OL, battery.charge "
         "full %)"},
        // The server's words cannot start a line of their own or drive the terminal.
        {Seen("OL\n\x1b[2J", "100"), false, true,
         "NUT: ups@localhost:3493 ups.status OL\\n\\x1B[2J, battery.charge 100 %", ""},
        {Seen("OB", "80"), false, false, "NUT: ups@localhost:3493 ups.status OB, battery.charge 80 %",
         "the UPS ups@localhost:3493 is on battery (ups.status OB, battery.charge 80 %)"},
        {Seen("OB LB", "40"), false, false, "NUT: ups@localhost:3493 ups.status OB LB, battery.charge 40 %",
         "the UPS ups@localhost:3493 is on battery (ups.status OB LB, battery.charge 40 %)"},
        {Seen("OL LB", "15"), false, false, "NUT: ups@localhost:3493 ups.status OL LB, battery.charge 15 %",
         "the UPS ups@localhost:3493 has a low battery (ups.status OL LB, battery.charge 15 %)"},
        // Neither on line nor on battery (a driver still starting, a status never set): no judgement.
        {Seen(""), false, false, "NUT: ups@localhost:3493 ups.status (empty)",
         "the UPS ups@localhost:3493 is not reported on line power (ups.status (empty))"},
        {Failing(NutReading::Problem::Unreachable, "Connection refused"), false, false,
         "NUT: the NUT server localhost:3493 cannot be reached: Connection refused",
         "the NUT server localhost:3493 cannot be reached: Connection refused"},
        {Failing(NutReading::Problem::UnknownUps, "UNKNOWN-UPS"), false, false,
         "NUT: the NUT server localhost:3493 does not know the UPS ups",
         "the NUT server localhost:3493 does not know the UPS ups"},
        {Failing(NutReading::Problem::TimedOut, "no answer in time"), false, false,
         "NUT: the NUT server localhost:3493 did not answer within 10 s",
         "the NUT server localhost:3493 did not answer within 10 s"},
        {Seen("OL FSD", "10"), true, true,
         "NUT: ups@localhost:3493 ups.status OL FSD, battery.charge 10 % (--force: updating anyway)", ""},
        {Seen("OB LB", "40"), true, true,
         "NUT: ups@localhost:3493 ups.status OB LB, battery.charge 40 % (--force: updating anyway)", ""},
        {Failing(NutReading::Problem::Unreachable, "Connection refused"), true, true,
         "NUT: the NUT server localhost:3493 cannot be reached: Connection refused (--force: updating anyway)", ""},
    };
    for (const auto& c : cases) {
        // One reason is given even when several rules are broken, so the order of the checks
        // counts. "OB LB" at 40 % is on battery, low and below 50 %, and must be reported as on
        // battery; "OL LB" at 15 % is reported as a low battery, not as a charge below the
        // threshold.
        const PreflightDecision d = DecideNutPreflight(c.reading, c.force, c.minCharge);
        EXPECT_EQ(d.allowed, c.allowed) << c.seen;
        EXPECT_EQ(d.seen, c.seen);
        EXPECT_EQ(d.reason, c.reason) << c.seen;
    }
}

// Reads both variables over the network and passes the result to the decision, so the two halves
// are seen to fit together: Address() has to give back the address that was asked for, since the
// refusal quotes it.
TEST(NutStatus, ReadsARealServer)
{
    NutServer server({{"ups.status", "OB LB"}, {"battery.charge", "40"}}, "rack1");
    const NutReading onBattery = ReadNutStatus(server.Address("rack1"));
    EXPECT_EQ(onBattery.problem, NutReading::Problem::None) << onBattery.error;
    EXPECT_EQ(onBattery.status, "OB LB");
    EXPECT_EQ(onBattery.charge, "40");
    EXPECT_EQ(onBattery.Address(), server.Address("rack1"));
    // No minimum is passed, so the default applies. The charge of 40 is below it, yet being on
    // battery is the reason named.
    EXPECT_EQ(DecideNutPreflight(onBattery, false).reason,
              "the UPS " + server.Address("rack1") + " is on battery (ups.status OB LB, battery.charge 40 %)");

    // The same server is up and answering, so a wrong name must come out as UnknownUps and not as
    // Unreachable: the operator has to correct the name, not look for the server.
    const NutReading unknown = ReadNutStatus(server.Address("nosuch"));
    EXPECT_EQ(unknown.problem, NutReading::Problem::UnknownUps) << unknown.error;
}

// A UPS that reports no battery.charge is still a complete reading: the problem stays None, only
// the charge is unset, and the update is allowed on the status alone.
TEST(NutStatus, OnLineUpsWithoutBatteryFigures)
{
    NutServer server({{"ups.status", "OL"}}, "dummy");
    const NutReading online = ReadNutStatus(server.Address("dummy"));
    EXPECT_EQ(online.problem, NutReading::Problem::None) << online.error;
    EXPECT_EQ(online.status, "OL");
    EXPECT_FALSE(online.charge);
    EXPECT_TRUE(DecideNutPreflight(online, false).allowed);
}

TEST(NutStatus, NoServerOrNoNameIsSaidSo)
{
    // FreeLocalPort supplies a port with no listener, so the connection itself fails before a UPS
    // name can matter.
    const NutReading none = ReadNutStatus("ups@127.0.0.1:" + std::to_string(FreeLocalPort()));
    EXPECT_EQ(none.problem, NutReading::Problem::Unreachable);
    // The text is needed because the refusal ends with it, after "cannot be reached: ".
    EXPECT_NE(none.error, "");
}

// Pins how an address is split. A missing host becomes localhost and a missing port 3493. Brackets
// separate an IPv6 host from its port, so "ups@[::1]:3500" is host ::1 at port 3500, while the
// bare "ups@fe80::1" is host as a whole and gets the default port. Ports 0 and 70000 lie outside 1
// to 65535 and are refused like text that is no number.
TEST(NutStatus, ReadsTheAddressAsNutToolsDo)
{
    const struct {
        const char* address;
        const char* understood; // empty: refused as no address
    } cases[] = {
        {"ups", "ups@localhost:3493"},
        {"ups@127.0.0.2", "ups@127.0.0.2:3493"},
        {"ups@127.0.0.2:3500", "ups@127.0.0.2:3500"},
        {"ups@[::1]:3500", "ups@::1:3500"},
        {"ups@fe80::1", "ups@fe80::1:3493"},
        {"@", ""},
        {"@host", ""},
        {"", ""},
        {"ups@", ""},
        {"ups@host:", ""},
        {"ups@host:abc", ""},
        {"ups@host:0", ""},
        {"ups@host:70000", ""},
        {"ups@[::1", ""},
        {"u ps@host", ""},
    };
    for (const auto& c : cases) {
        // A refused address never reaches the network; an accepted one is tried at a port
        // where nothing listens, to see how it was understood without a server.
        const NutReading r = ReadNutStatus(c.address, std::chrono::milliseconds(200));
        if (*c.understood == '\0') {
            EXPECT_EQ(r.problem, NutReading::Problem::BadName) << c.address;
        } else {
            // What an accepted address leads to depends on the machine and its network, so only
            // BadName is ruled out here.
            EXPECT_NE(r.problem, NutReading::Problem::BadName) << c.address;
            // Address() is put together from the parsed parts, so it shows the defaults filled in
            // and the brackets gone.
            EXPECT_EQ(r.Address(), c.understood);
        }
    }
}

// "OL" and 600 blanks and "OB": read cut at the library's buffer, it would pass for on line.
TEST(NutStatus, AnAnswerLongerThanALineIsRefusedNotReadCut)
{
    // Only ups.status gets the overlong answer, 604 characters before any framing; other variables
    // get a plain "100". The failure can then come from the status alone.
    FakeNutServer server([](const std::string& request) {
        return FakeNutServer::VarLine(
            request, request.find("ups.status") != std::string::npos ? "OL" + std::string(600, ' ') + "OB" : "100");
    });
    // The bound is generous, so the expected problem is Failed, found from the length of the
    // answer, and not TimedOut.
    const NutReading r = ReadNutStatus(server.Address("ups"), std::chrono::seconds(10));
    EXPECT_EQ(r.problem, NutReading::Problem::Failed);
    // A shortened status must not be kept: its visible part would begin with "OL" and say nothing
    // of the "OB" at the end.
    EXPECT_FALSE(r.status);
    const PreflightDecision d = DecideNutPreflight(r, false);
    EXPECT_FALSE(d.allowed);
    EXPECT_EQ(d.reason, "the NUT server 127.0.0.1:" + std::to_string(server.Port()) +
                            " gave no usable answer: an answer longer than the 511 bytes a line may have");
}

// A byte every 2.9 s keeps each read of the library alive; only the one deadline for the
// whole question ends it.
TEST(NutStatus, AServerThatTricklesEndsWithinTheBound)
{
    FakeNutServer server([](const std::string& request) { return FakeNutServer::VarLine(request, "OL"); },
                         std::chrono::milliseconds(2900));
    const auto start = std::chrono::steady_clock::now();
    // The first delay of 2.9 s ends within the 4 s and the second, at 5.8 s, does not. A limit
    // that started anew with each byte would therefore not fire at 4 s, and the question would run
    // on for as long as bytes kept coming.
    const NutReading r = ReadNutStatus(server.Address("ups"), std::chrono::seconds(4));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.problem, NutReading::Problem::TimedOut) << r.error;
    // The question must use its full bound and not give up early; the 5 s on top leave room for a
    // slow machine, so anything from 4 s to just under 9 s passes.
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(took, std::chrono::seconds(4) + std::chrono::seconds(5));
    EXPECT_EQ(DecideNutPreflight(r, false).reason,
              "the NUT server 127.0.0.1:" + std::to_string(server.Port()) + " did not answer within 4 s");
}

// Cancel ends the wait at once, whatever the bound.
TEST(NutStatus, ACancelEndsTheWaitAtOnce)
{
    // Tells the cancelling thread that the server has received a request, so the cancel falls into
    // a wait that is under way.
    std::promise<void> asked;
    auto askedOnce = std::make_shared<std::once_flag>();
    FakeNutServer server(
        [&](const std::string& request) {
            // The handler may run for more than one request, and a second set_value on the same
            // promise would throw; the flag lets only the first one through.
            std::call_once(*askedOnce, [&] { asked.set_value(); });
            return FakeNutServer::VarLine(request, "OL");
        },
        std::chrono::milliseconds(2900));
    CWaitInterrupt cancel;
    std::thread canceller([&] {
        // Raised without this wait, the cancel could come before the question was even sent, and
        // the test would show nothing about ending a running one.
        asked.get_future().wait();
        cancel.Raise();
    });
    const auto start = std::chrono::steady_clock::now();
    // With a bound of 600 s, an end within the 60 s checked below can't be the deadline's doing.
    const NutReading r = ReadNutStatus(server.Address("ups"), std::chrono::seconds(600), cancel.Fd());
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread uses asked and cancel by reference, and destroying a std::thread that was not
    // joined ends the program, so it is joined before the checks.
    canceller.join();
    EXPECT_EQ(r.problem, NutReading::Problem::Cancelled);
    EXPECT_LT(took, std::chrono::seconds(60));
}

} // namespace
