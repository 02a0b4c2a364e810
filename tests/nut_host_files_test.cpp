// SPDX-License-Identifier: MIT
// This host's NUT configuration as the preflight and the hand-off read it: which UPS feeds
// the host (upsmon.conf), which driver watches a UPS (ups.conf), and the preflight's
// judgement of both besides the UPS's own state.

#include "NutHostFiles.h"
#include "NutPreflight.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Checks, without contacting a UPS, how korvan reads this host's NUT files and how the preflight
// judges a reading. The lookups in upsmon.conf and ups.conf each take the folder to search, so the
// tests write small files into temporary folders and compare what comes back. The preflight
// decision takes its reading, overrides and feed as plain values and needs no files. Reading()
// supplies the healthy starting point, on line with a full charge, and a test changes only the
// fields that should cause a refusal.
NutReading Reading(const std::string& ups, const std::string& host, std::uint16_t port = 3493)
{
    NutReading r;
    r.ups = ups;
    r.host = host;
    r.port = port;
    r.status = "OL";
    r.charge = "100";
    return r;
}

TEST(NutHostFiles, UpsmonFeedsThisHostOnlyWithAPowerValueForThisUps)
{
    // In the rows whose entry is for another UPS, port or host, the expected power is 0 although
    // the entry says 1: the value is reported only from an entry that matches the reading.
    const struct {
        const char* name;
        std::string upsmon; // empty: no file; "LINK": a symbolic link to a file that says power 1
        NutReading reading;
        bool fed;
        int power;
        const char* note; // a fragment of the note, empty for none
    } cases[] = {
        {"power 1", "MONITOR rack1@localhost 1 upsmon secret primary\n", Reading("rack1", "localhost"), true, 1, ""},
        {"power 2, quoted, loopback by number", "  MONITOR \"rack1@127.0.0.1:3493\" 2 mon \"p w\" secondary # a\n",
         Reading("rack1", "localhost"), true, 2, ""},
        {"IPv6 loopback matches a named one", "MONITOR rack1@[::1]:3493 1 mon pw primary\n",
         Reading("rack1", "127.0.0.2"), true, 1, ""},
        {"no host is localhost", "MONITOR rack1 1 mon pw primary\n", Reading("rack1", "ip6-localhost"), true, 1, ""},
        {"power 0: watched, not fed", "MONITOR rack1@localhost 0 mon pw secondary\n", Reading("rack1", "localhost"),
         false, 0, ""},
        {"another UPS", "MONITOR rack2@localhost 1 mon pw primary\n", Reading("rack1", "localhost"), false, 0, ""},
        {"another server's port", "MONITOR rack1@localhost:3494 1 mon pw primary\n", Reading("rack1", "localhost"),
         false, 0, ""},
        {"another host", "MONITOR rack1@nut.example 1 mon pw primary\n", Reading("rack1", "localhost"), false, 0, ""},
        {"commented out", "# MONITOR rack1@localhost 1 mon pw primary\n", Reading("rack1", "localhost"), false, 0, ""},
        {"no file", "", Reading("rack1", "localhost"), false, 0, ""},
        {"a link is not followed", "LINK", Reading("rack1", "localhost"), false, 0, "not a regular file"},
        {"unreadable: a folder in its place", "FOLDER", Reading("rack1", "localhost"), false, 0, "not a regular file"},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps one row's upsmon.conf from being read by the next, which
        // matters most for the row that expects no file.
        TempFolder conf;
        if (c.upsmon == "LINK") {
            // The target would feed this host if it were read, so a result of not fed, together
            // with the note, shows that the link itself was turned away.
            const auto target = conf.Write("elsewhere.conf", "MONITOR rack1@localhost 1 mon pw primary\n");
            std::filesystem::create_symlink(target, conf.Path() / "upsmon.conf");
        } else if (c.upsmon == "FOLDER") {
            std::filesystem::create_directory(conf.Path() / "upsmon.conf");
        } else if (!c.upsmon.empty()) {
            // Empty text writes nothing. A missing upsmon.conf means not fed and leaves no note,
            // unlike a link or a folder under that name.
            conf.Write("upsmon.conf", c.upsmon);
        }
        const UpsmonFeed feed = FindUpsmonFeed(c.reading, conf.Path());
        EXPECT_EQ(feed.fed, c.fed) << c.name;
        EXPECT_EQ(feed.power, c.power) << c.name;
        // An empty literal starts with its terminating zero, so this is false for "" and the note
        // must then be exactly empty; otherwise a fragment is enough.
        if (*c.note)
            EXPECT_NE(feed.note.find(c.note), std::string::npos) << c.name << ": " << feed.note;
        else
            EXPECT_EQ(feed.note, "") << c.name;
    }
}

TEST(NutHostFiles, UpsConfNamesTheDriverOfItsSection)
{
    TempFolder conf;
    // The text covers a setting before the first section, "driver" with and without spaces around
    // the equals sign, a trailing comment and brackets inside a quoted value. rack2 comes last and
    // has no driver, so a lookup that carried rack1's driver over the section border would fail
    // here.
    conf.Write("ups.conf", "maxretry = 3\n[rack0]\n\tdriver = usbhid-ups\n[rack1]\n\tport = /dev/ttyS0\n"
                           "\tdriver=nutdrv_qx # Megatec\n\tdesc = \"rack [one]\"\n[rack2]\n\tport = auto\n");
    std::string note;
    EXPECT_EQ(ConfiguredNutDriver("rack1", conf.Path(), note), "nutdrv_qx");
    EXPECT_EQ(ConfiguredNutDriver("rack0", conf.Path(), note), "usbhid-ups");
    EXPECT_FALSE(ConfiguredNutDriver("rack2", conf.Path(), note));
    // Checked before the next lookup, which is handed the same string.
    EXPECT_NE(note.find("names no driver for rack2"), std::string::npos) << note;
    TempFolder empty;
    EXPECT_FALSE(ConfiguredNutDriver("rack1", empty.Path(), note));
}

TEST(NutPreflight, AlarmFedHostAndUnseenUpsEachHaveTheirOwnOverride)
{
    // Status and charge stay healthy, so the alarm is the only ground for refusal in this reading.
    NutReading alarmed = Reading("ups", "localhost");
    alarmed.alarm = "Replace battery!";
    NutReading onBattery = Reading("ups", "localhost");
    onBattery.status = "OB";
    NutReading stopped = Reading("ups", "localhost");
    // A reading that failed has no status or charge, only the problem and the server's error.
    stopped.status.reset();
    stopped.charge.reset();
    stopped.problem = NutReading::Problem::Failed;
    stopped.error = "DRIVER-NOT-CONNECTED";
    // Copied after stopped is complete, so the two differ in the error text alone.
    NutReading stale = stopped;
    stale.error = "DATA-STALE";
    UpsmonFeed fed;
    fed.fed = true;
    fed.power = 1;
    // The entry and the power value are quoted in the refusal for a fed host, so they must agree
    // with the text in power below.
    fed.entry = "ups@localhost";

    // These texts serve twice: as the reason for a refusal, and inside the seen line when an
    // override lets the update go ahead.
    const std::string alarm = "the UPS ups@localhost:3493 reports an alarm: Replace battery!";
    const std::string power = "this host is powered by the UPS ups@localhost:3493 (upsmon.conf: MONITOR "
                              "ups@localhost with power value 1), and may lose its power during the update";
    const std::string notConnected = "the NUT server localhost:3493 gave no usable answer: DRIVER-NOT-CONNECTED "
                                     "(NUT's driver for the UPS is not running: an update cut short may have left "
                                     "it stopped)";
    const std::string suggestion = "; if an earlier update left the UPS in update mode, run the update again with "
                                   "--recover";
    // The overrides are filled by position: force, accept-alarm, accept-power-loss, recover.
    // {false, false, true} therefore accepts only the power loss, and reordering the fields would
    // change which switch a row tests.
    const struct {
        const char* name;
        NutReading reading;
        PreflightOverrides o;
        bool fedHost;
        bool allowed;
        std::string reason;
        std::string seenEnd; // how the seen line ends
    } cases[] = {
        {"alarm refuses", alarmed, {}, false, false, alarm + " (--accept-alarm updates anyway)", "100 %"},
        {"--force is not for alarms",
         alarmed,
         {true},
         false,
         false,
         alarm + " (--accept-alarm updates anyway)",
         "100 %"},
        {"--accept-alarm", alarmed, {false, true}, false, true, "", "(--accept-alarm: " + alarm + ", updating anyway)"},
        {"fed host refuses",
         Reading("ups", "localhost"),
         {},
         true,
         false,
         power + " (--accept-power-loss updates anyway)",
         "100 %"},
        {"--force is not for a fed host",
         Reading("ups", "localhost"),
         {true, true},
         true,
         false,
         power + " (--accept-power-loss updates anyway)",
         "100 %"},
        {"--accept-power-loss",
         Reading("ups", "localhost"),
         {false, false, true},
         true,
         true,
         "",
         "(--accept-power-loss: " + power + ", updating anyway)"},
        {"both, one accepted",
         alarmed,
         {false, false, true},
         true,
         false,
         alarm + " (--accept-alarm updates anyway)",
         "updating anyway)"},
        {"driver stopped suggests --recover", stopped, {}, false, false, notConnected + suggestion, "it stopped)"},
        {"stale data suggests --recover",
         stale,
         {},
         false,
         false,
         "the NUT server localhost:3493 gave no usable answer: DATA-STALE" + suggestion,
         "DATA-STALE"},
        {"--recover goes ahead",
         stopped,
         {false, false, false, true},
         false,
         true,
         "",
         "(--recover: NUT cannot see the UPS, updating anyway)"},
        {"--recover still refuses a fed host",
         stale,
         {false, false, false, true},
         true,
         false,
         power + " (--accept-power-loss updates anyway)",
         "updating anyway)"},
        {"--recover does not override what NUT reports",
         onBattery,
         {false, false, false, true},
         false,
         false,
         "the UPS ups@localhost:3493 is on battery (ups.status OB, battery.charge 100 %)",
         "100 %"},
    };
    for (const auto& c : cases) {
        // A null feed stands for a host this UPS does not power; otherwise each row shares the one
        // feed built above.
        const PreflightDecision d = DecideNutPreflight(c.reading, c.o, c.fedHost ? &fed : nullptr);
        EXPECT_EQ(d.allowed, c.allowed) << c.name;
        // The whole reason is compared, so an allowed update must leave it empty.
        EXPECT_EQ(d.reason, c.reason) << c.name;
        // The length is compared first because the subtraction is unsigned: a seen line of 3
        // characters against an ending of 5 would wrap to a huge position, and compare would
        // throw.
        EXPECT_TRUE(d.seen.size() >= c.seenEnd.size() &&
                    d.seen.compare(d.seen.size() - c.seenEnd.size(), c.seenEnd.size(), c.seenEnd) == 0)
            << c.name << ": " << d.seen;
    }
}

} // namespace
