// SPDX-License-Identifier: MIT
// korvan-cli asks NUT before the flash command: a real upsd with dummy-ups says how the UPS is.

#include "CliRunner.h"
#include "NutServer.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

struct NutCli : ::testing::Test {
    TempFolder work;
    Firmware firmware;
    void SetUp() override { firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16)); }
    CliResult Update(const std::string& extraConfig, const std::string& extraArgs)
    {
        work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}, extraConfig));
        return RunCli("--workdir " + Quoted(work.Path()) + " --interface USB --simulate-ups --file " +
                      Quoted(firmware.path) + " " + extraArgs);
    }
};

TEST_F(NutCli, OnBatteryIsRefusedBeforeTheFlashCommandUnlessForced)
{
    NutServer server({{"ups.status", "OB LB"}, {"battery.charge", "40"}}, "rack1");
    const std::string address = server.Address("rack1");
    const std::string seen = "NUT: " + address + " ups.status OB LB, battery.charge 40 %";
    const std::string refusal = "Update refused: the UPS " + address +
                                " is on battery (ups.status OB LB, battery.charge 40 %)";

    const CliResult refused = Update("", "--nut " + address);
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_THAT(refused.lines, IsSupersetOf(std::vector<std::string>{seen, "[ERROR] " + refusal, refusal,
                                                                     "Nothing was sent to the UPS"}));
    EXPECT_THAT(refused.lines, Not(Contains("Open The HID Interface!")));

    // The configuration names it just as well.
    const CliResult fromConfig = Update("[NUT]\nUPS=" + address + "\n", "");
    EXPECT_EQ(fromConfig.exitCode, 3);
    EXPECT_THAT(fromConfig.lines, Contains("[ERROR] " + refusal));

    const CliResult forced = Update("", "--nut " + address + " --force");
    EXPECT_EQ(forced.exitCode, 0) << ::testing::PrintToString(forced.lines);
    EXPECT_THAT(forced.lines, IsSupersetOf(std::vector<std::string>{seen + " (--force: updating anyway)",
                                                                    "UPS firmware update successful!"}));
}

TEST_F(NutCli, OnLineGoesAheadAndUnknownUpsIsRefused)
{
    NutServer server({{"ups.status", "OL CHRG"}, {"battery.charge", "97"}}, "rack2");
    const CliResult online = Update("", "--nut " + server.Address("rack2"));
    EXPECT_EQ(online.exitCode, 0) << ::testing::PrintToString(online.lines);
    EXPECT_THAT(online.lines, IsSupersetOf(std::vector<std::string>{"NUT: " + server.Address("rack2") +
                                                                        " ups.status OL CHRG, battery.charge 97 %",
                                                                    "UPS firmware update successful!"}));

    const CliResult unknown = Update("", "--nut " + server.Address("rack9"));
    EXPECT_EQ(unknown.exitCode, 3);
    EXPECT_THAT(unknown.lines, Contains("[ERROR] Update refused: the NUT server 127.0.0.1:" +
                                        std::to_string(server.Port()) + " does not know the UPS rack9"));
}

TEST_F(NutCli, DoctorReportsWhatThePreflightWouldSay)
{
    NutServer server({{"ups.status", "OB"}, {"battery.charge", "80"}}, "rack3");
    work.Write("IAPConfigFile.ini",
               ConfigText({FirmwareLayout::Short(16).Device()}, "[NUT]\nUPS=" + server.Address("rack3") + "\n"));
    const CliResult r = RunCli("--doctor --interface COM1 --workdir " + Quoted(work.Path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.lines, Contains("FAIL  NUT: the UPS " + server.Address("rack3") +
                                  " is on battery (ups.status OB, battery.charge 80 %) -> wait until the UPS is on "
                                  "mains with a charged battery, and check the NUT server"));
}

TEST_F(NutCli, NoServerIsRefused)
{
    const std::string address = "ups@127.0.0.1:" + std::to_string(FreeLocalPort());
    const CliResult r = Update("", "--nut " + address);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_THAT(r.lines, Contains(testing::StartsWith("[ERROR] Update refused: the NUT server 127.0.0.1:")));
}

} // namespace
