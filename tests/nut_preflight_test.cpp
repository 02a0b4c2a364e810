// SPDX-License-Identifier: MIT
// The preflight's question to Network UPS Tools, against a real upsd, and its judgement.

#include "NutPreflight.h"
#include "NutServer.h"

#include <gtest/gtest.h>

namespace {

NutReading Seen(const char* status, const char* charge = nullptr)
{
    NutReading r;
    r.ups = "ups";
    r.host = "localhost";
    r.port = 3493;
    r.status = status;
    if (charge)
        r.charge = charge;
    return r;
}

NutReading Failing(NutReading::Problem problem, const char* error)
{
    NutReading r = Seen("");
    r.status.reset();
    r.problem = problem;
    r.error = error;
    return r;
}

TEST(NutPreflight, RefusesWhatMayDropTheLoad)
{
    const struct {
        NutReading reading;
        bool force;
        bool allowed;
        const char* seen;
        const char* reason;
    } cases[] = {
        {Seen("OL", "100"), false, true, "NUT: ups@localhost:3493 ups.status OL, battery.charge 100 %", ""},
        {Seen("OL CHRG"), false, true, "NUT: ups@localhost:3493 ups.status OL CHRG", ""},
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
        {Seen("OB LB", "40"), true, true,
         "NUT: ups@localhost:3493 ups.status OB LB, battery.charge 40 % (--force: updating anyway)", ""},
        {Failing(NutReading::Problem::Unreachable, "Connection refused"), true, true,
         "NUT: the NUT server localhost:3493 cannot be reached: Connection refused (--force: updating anyway)", ""},
    };
    for (const auto& c : cases) {
        const PreflightDecision d = DecideNutPreflight(c.reading, c.force);
        EXPECT_EQ(d.allowed, c.allowed) << c.seen;
        EXPECT_EQ(d.seen, c.seen);
        EXPECT_EQ(d.reason, c.reason) << c.seen;
    }
}

TEST(NutStatus, ReadsARealServer)
{
    NutServer server({{"ups.status", "OB LB"}, {"battery.charge", "40"}}, "rack1");
    const NutReading onBattery = ReadNutStatus(server.Address("rack1"));
    EXPECT_EQ(onBattery.problem, NutReading::Problem::None) << onBattery.error;
    EXPECT_EQ(onBattery.status, "OB LB");
    EXPECT_EQ(onBattery.charge, "40");
    EXPECT_EQ(onBattery.Address(), server.Address("rack1"));
    EXPECT_EQ(DecideNutPreflight(onBattery, false).reason,
              "the UPS " + server.Address("rack1") + " is on battery (ups.status OB LB, battery.charge 40 %)");

    const NutReading unknown = ReadNutStatus(server.Address("nosuch"));
    EXPECT_EQ(unknown.problem, NutReading::Problem::UnknownUps) << unknown.error;
}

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
    const NutReading none = ReadNutStatus("ups@127.0.0.1:" + std::to_string(FreeLocalPort()));
    EXPECT_EQ(none.problem, NutReading::Problem::Unreachable);
    EXPECT_NE(none.error, "");
}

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
            EXPECT_NE(r.problem, NutReading::Problem::BadName) << c.address;
            EXPECT_EQ(r.Address(), c.understood);
        }
    }
}

} // namespace
