// SPDX-License-Identifier: MIT
// The proof with the real parts: ups-sim runs its firmware and is watched by NUT's nutdrv_qx
// and upsd; korvan-cli flashes it a new version and asks NUT whether the UPS runs it. Until
// korvan-cli hands the port over itself, the test stops the driver before the flash and starts
// it again once the port is let go, as the operator of a host with NUT would.

#include "CliRunner.h"
#include "FirmwareFactory.h"
#include "NutServer.h"
#include "UpsSimProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>

namespace {

using ::testing::HasSubstr;

enum class AfterFlash { StartDriver, StopServer };

struct ProofCase {
    const char* name;
    std::vector<std::string> simFaults;
    std::optional<std::string> expectVersion;
    AfterFlash after;
    const char* proofTimeout;
    int exitCode;
    bool verified;
    const char* proof;             // in the result's proof
    const char* upscFirmwareAfter; // what upsc says of ups.firmware at the end; empty: not asked
};

void PrintTo(const ProofCase& c, std::ostream* out) { *out << c.name; }

nlohmann::json ResultOf(const std::vector<std::string>& lines)
{
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "result")
            return event;
    }
    return {};
}

void RunCase(const ProofCase& c)
{
    TempFolder work;
    FirmwareLayout oldLayout = FirmwareLayout::Short(16);
    oldLayout.version = "2.0";
    FirmwareLayout newLayout = oldLayout;
    newLayout.version = "2.1";
    newLayout.seed = 2;
    const Firmware before = MakeSignedFirmware(work.Path(), "before", oldLayout);
    const Firmware firmware = MakeSignedFirmware(work.Path(), "after", newLayout);
    work.Write("IAPConfigFile.ini", ConfigText({newLayout.Device()}));
    const std::string status = work.Write("status", "OL\n").string();

    std::vector<std::string> simArgs{"--firmware", before.path.string(), "--rom-head", "0x8000", "--rom-tail",
                                     "0xFFFF",     "--status-file",      status};
    for (const std::string& fault : c.simFaults)
        simArgs.push_back("--" + fault);
    UpsSimProcess sim(simArgs);
    ASSERT_FALSE(sim.Slave().empty());
    NutServer server = NutServer::WatchingMegatecUps(sim.Slave(), "rack1");
    ASSERT_EQ(server.Upsc("ups.firmware"), "2.0");
    // What a hand-off does first: the driver lets the port go. NUT then sees no driver, which
    // only --force gets past.
    ASSERT_EQ(server.StopDriver(), 0);

    std::vector<std::string> args{
        "--json",    "--workdir", work.Path().string(),    "--file",  firmware.path.string(), "--port",
        sim.Slave(), "--nut",     server.Address("rack1"), "--force", "--proof-timeout",      c.proofTimeout};
    if (c.expectVersion)
        args.insert(args.end(), {"--expect-version", *c.expectVersion});
    CliProcess cli(args);
    std::string line;
    bool portLetGo = false;
    while (!portLetGo && cli.ReadLine(line))
        portLetGo = line.find("Send EOF Command OK") != std::string::npos;
    ASSERT_TRUE(portLetGo) << c.name << ::testing::PrintToString(cli.Lines());
    if (c.after == AfterFlash::StartDriver)
        server.StartDriver(); // fails when the UPS does not answer: the proof says so
    else
        server.StopServer();
    EXPECT_EQ(cli.Wait(), c.exitCode) << c.name << ::testing::PrintToString(cli.Lines());

    const nlohmann::json result = ResultOf(cli.Lines());
    ASSERT_TRUE(result.is_object()) << c.name;
    EXPECT_EQ(result["exit_code"], c.exitCode) << c.name;
    EXPECT_EQ(result["verified"], c.verified) << c.name;
    EXPECT_EQ(result["nut"], server.Address("rack1")) << c.name;
    EXPECT_THAT(result["proof"].get<std::string>(), HasSubstr(c.proof)) << c.name;
    EXPECT_EQ(result["expected_version"], c.expectVersion ? nlohmann::json(*c.expectVersion) : nlohmann::json())
        << c.name;
    if (*c.upscFirmwareAfter) {
        EXPECT_EQ(result["version_after"], c.upscFirmwareAfter) << c.name;
        EXPECT_EQ(server.Upsc("ups.firmware"), c.upscFirmwareAfter) << c.name;
    }
    // Every record reached the UPS, whatever NUT made of it afterwards.
    EXPECT_EQ(result["status"], c.exitCode == 0 ? "success" : "unverified") << c.name;
    EXPECT_GT(result["frames_sent"].get<int>(), 0) << c.name;
}

} // namespace

class NutProofDriver : public ::testing::TestWithParam<ProofCase> {};

// Each case runs on its own: an update and a NUT server of its own take seconds.
TEST_P(NutProofDriver, TheNewVersionSeenRunningIsTheOnlySuccess) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Endings, NutProofDriver,
    ::testing::Values(
        ProofCase{"the new version seen", {}, "2.1", AfterFlash::StartDriver, "60", 0, true, "as expected", "2.1"},
        ProofCase{"no version expected: back on line power",
                  {},
                  std::nullopt,
                  AfterFlash::StartDriver,
                  "60",
                  0,
                  true,
                  "no version was expected",
                  "2.1"},
        ProofCase{"another version expected",
                  {},
                  "3.0",
                  AfterFlash::StartDriver,
                  "60",
                  7,
                  false,
                  "runs firmware \"2.1\", not the \"3.0\" expected",
                  "2.1"},
        ProofCase{"the new firmware does not start",
                  {"no-start"},
                  "2.1",
                  AfterFlash::StartDriver,
                  "8",
                  7,
                  false,
                  "not seen in time",
                  ""},
        ProofCase{"upsd gone after the flash",
                  {},
                  "2.1",
                  AfterFlash::StopServer,
                  "4",
                  7,
                  false,
                  "NUT could not be asked",
                  ""}),
    [](const ::testing::TestParamInfo<ProofCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });
