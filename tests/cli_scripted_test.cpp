// SPDX-License-Identifier: MIT
// The update with nobody at the window: how far korvan-cli's arguments press the buttons,
// and the exit status each way it ends.

#include "CliRunner.h"
#include "FirmwareFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;

namespace {

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(ScriptedUpdate, EachWayItEndsHasItsStatus)
{
    TempFolder work;
    const Firmware firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16));
    work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    TempFolder unconfigured;
    const std::string in = "--interface USB --workdir " + Quoted(work.Path());
    const std::string file = in + " --file " + Quoted(firmware.path);
    const std::string dump = Quoted(work.Path() / "flash.bin");
    const struct {
        const char* name;
        std::string arguments;
        int status;
        const char* line; // a line it prints
    } cases[] = {
        {"the configuration only", in, 0, nullptr},
        {"no configuration", "--workdir " + Quoted(unconfigured.Path()), 3, nullptr},
        {"File only", file + " --prepare-only", 0, "Write to tmp.bin file OK"},
        {"File refused", in + " --prepare-only --file " + Quoted(work.Path() / "missing.S19"), 3, nullptr},
        {"the update", file + " --simulate-ups=dump=" + dump, 0, "UPS firmware update successful!"},
        // The UPS says it is done, but what it holds cannot be shown: no success.
        {"the flash not written out", file + " --simulate-ups=dump=" + Quoted(work.Path() / "no" / "flash.bin"), 1,
         "UPS firmware update successful!"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.arguments);
        EXPECT_EQ(r.exitCode, c.status) << c.name << ::testing::PrintToString(r.lines);
        if (c.line)
            EXPECT_THAT(r.lines, Contains(c.line)) << c.name;
    }
}

} // namespace
