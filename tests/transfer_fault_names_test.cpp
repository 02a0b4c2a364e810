// SPDX-License-Identifier: MIT
// The simulator's fault names: one table that ups-sim's options and korvan-cli's
// --simulate-ups list both take their names from.

#include "CliRunner.h"
#include "UpsFaultNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

// Checks the fault table from three sides: the setters must give distinct results, SetUpsFault
// must turn down a bad name or value without changing the faults, and both programs' help texts
// must list what the table holds. The first and last tests walk UpsFaultNames() itself, so a new
// entry is covered without editing them.
TEST(UpsFaultNames, EveryNameSetsAFaultOfItsOwn)
{
    std::vector<UpsFaults> set;
    for (const UpsFaultName& f : UpsFaultNames()) {
        SCOPED_TRACE(f.name);
        UpsFaults faults;
        // The same 7 goes to each setter, so two names that write the same field leave equal
        // faults and the count below finds the earlier one.
        f.set(faults, 7);
        EXPECT_NE(faults, UpsFaults{});
        EXPECT_EQ(std::count(set.begin(), set.end(), faults), 0);
        set.push_back(faults);
    }
}

TEST(UpsFaultNames, ListItemsAreCheckedBeforeTheyApply)
{
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool accepted;
    };
    const Case cases[] = {
        {"refuse", "4", true},
        {"refuse", "0", true},
        {"silent", std::nullopt, true},
        {"delay", "0", true},
        {"silent", "1", false},
        {"refuse", std::nullopt, false},
        {"refuse", "", false},
        {"refuse", "-1", false},
        {"refuse", "4x", false},
        {"hang-up", "x", false},
        {"no-such", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.value_or("(none)"));
        UpsFaults faults;
        // A null pointer means no value was given, which differs from an empty one: "silent" needs
        // null, while "refuse" fails with both.
        EXPECT_EQ(SetUpsFault(faults, c.name, c.value ? &*c.value : nullptr), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(faults, UpsFaults{});
        }
    }
    UpsFaults faults;
    const std::string four = "4";
    ASSERT_TRUE(SetUpsFault(faults, "refuse-times", &four));
    EXPECT_EQ(faults.refuseTimes, 4);
}

TEST(UpsFaultNames, BothCommandLinesOfferEveryName)
{
    const CliResult sim = RunProgram(KORVAN_BINARY_DIR "/sim/ups-sim", "--help");
    const CliResult cli = RunCli("--help");
    ASSERT_EQ(sim.exitCode, 0);
    ASSERT_EQ(cli.exitCode, 0);
    auto mentions = [](const CliResult& r, const std::string& text) {
        return std::any_of(r.lines.begin(), r.lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    for (const UpsFaultName& f : UpsFaultNames()) {
        const std::string item = std::string(f.name) + (f.IsSwitch() ? "" : std::string("=") + f.value);
        // The closing space keeps a longer name from passing for a shorter one: "--refuse-times"
        // does not contain "--refuse ".
        EXPECT_TRUE(mentions(sim, std::string("--") + f.name + " ")) << f.name;
        EXPECT_TRUE(mentions(cli, " " + item + ",")) << item;
    }
}
