// SPDX-License-Identifier: MIT
// korvan-cli hands the UPS's port over from NUT's own driver and back: ups-sim in its
// application, watched by nutdrv_qx (started by upsdrvctl) and upsd, as on an operator's host.

#include "CliRunner.h"
#include "DeviceDescription.h"
#include "FirmwareFactory.h"
#include "FirmwareManifest.h"
#include "IniFile.h"
#include "NutServer.h"
#include "Sha256.h"
#include "UpsSimProcess.h"
#include "XferHex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr const char* kUps = "rack1";

// The lines that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

struct NutHandoff : ::testing::Test {
    TempFolder work;
    TempFolder power;
    Firmware firmware;
    std::unique_ptr<UpsSimProcess> sim;
    std::unique_ptr<NutServer> server;

    FirmwareLayout layout = FirmwareLayout::Short(16);

    void SetUp() override
    {
        layout.version = "3.1";
        firmware = MakeSignedFirmware(work.Path(), "fw", layout);
        work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}));
    }
    // The UPS in its application with firmware 2.0 and NUT watching it.
    void StartUps(const std::string& status = "OL", std::vector<std::string> faults = {})
    {
        power.Write("status", status + "\n");
        std::vector<std::string> args{"--firmware",    KORVAN_SOURCE_DIR "/samples/ups-fw-2.0.S19",
                                      "--rom-head",    "0x8000",
                                      "--rom-tail",    "0xFFFF",
                                      "--model",       "KV-1000",
                                      "--status-file", (power.Path() / "status").string()};
        args.insert(args.end(), faults.begin(), faults.end());
        sim = std::make_unique<UpsSimProcess>(args);
        ASSERT_FALSE(sim->Slave().empty());
        server = NutServer::NewWatchingMegatecUps(sim->Slave(), kUps);
        ASSERT_EQ(server->UpscUntil("ups.status", status), status);
    }
    ChildSpec Cli(std::vector<std::string> extra, std::vector<std::string> environment = {}) const
    {
        ChildSpec spec;
        spec.argv = {KORVAN_BINARY_DIR "/cli/korvan-cli",
                     "--workdir",
                     work.Path().string(),
                     "--interface",
                     "COM1",
                     "--port",
                     sim->Slave(),
                     "--file",
                     firmware.path.string(),
                     "--nut",
                     server->Address(kUps)};
        spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
        spec.inputFromNull = true;
        spec.environment = server->Environment();
        spec.environment.insert(spec.environment.end(), environment.begin(), environment.end());
        return spec;
    }
    CliResult Run(std::vector<std::string> extra = {}, std::vector<std::string> environment = {}) const
    {
        ChildProcess cli(Cli(std::move(extra), std::move(environment)));
        CliResult r;
        r.exitCode = cli.Wait();
        r.lines = cli.Lines();
        return r;
    }
};

TEST_F(NutHandoff, OnMainsTheDriverIsHandedOverAndStartedAgainWithTheNewFirmware)
{
    StartUps();
    ASSERT_EQ(server->Upsc("ups.firmware"), "2.0");
    const CliResult r = Run({"--expect-version", "3.1"});
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
    // Proven by what the restarted driver read, not by the transfer.
    EXPECT_THAT(r.lines, Contains(StartsWith("Update verified: ")));
    EXPECT_THAT(r.lines, Contains("NUT: device.model KV-1000, ups.firmware 2.0"));
    EXPECT_THAT(r.lines, Contains(StartsWith("NUT: the driver nutdrv_qx for rack1 (process ")));
    EXPECT_THAT(r.lines, Contains(HasSubstr(") holds " + sim->Slave() + ": stopping it for the update")));
    EXPECT_THAT(r.lines, Contains(AllOf(StartsWith("NUT: /"), HasSubstr("upsdrvctl stop rack1: exit status 0"))));
    EXPECT_THAT(r.lines, Contains("UPS firmware update successful!"));
    EXPECT_THAT(r.lines, Contains(StartsWith("NUT: the driver for rack1 runs again; it was stopped for ")));
    // upsd sees the driver again, and the driver reads the new firmware from the UPS.
    EXPECT_EQ(server->UpscUntil("ups.status", "OL"), "OL");
    EXPECT_EQ(server->UpscUntil("ups.firmware", "3.1"), "3.1");
}

// The firmware's signed manifest names the version the UPS must report afterwards: without
// --expect-version, the proof waits for that one.
TEST_F(NutHandoff, TheProofExpectsTheManifestsVersion)
{
    std::ifstream in(firmware.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FirmwareManifest manifest;
    manifest.firmwareSha256 = xferhex::LowerHex(Sha256(bytes.data(), bytes.size()));
    manifest.configSha256 = {DeviceDescriptionSha256(CIniFile::Parse(ConfigText({layout.Device()})))};
    manifest.models = std::vector<std::string>{"KV-1000"};
    manifest.version = "3.1";
    WriteSignedManifest(work.Path() / "fw.manifest", FirmwareManifestText(manifest));
    StartUps();
    const CliResult r = Run({"--require-manifest"});
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, Contains("NUT: expected firmware \"3.1\""));
    EXPECT_THAT(r.lines, Contains(StartsWith("Update verified: ")));
}

TEST_F(NutHandoff, OnBatteryNothingIsSentAndTheDriverIsNeverStopped)
{
    StartUps("OB");
    const CliResult r = Run();
    EXPECT_EQ(r.exitCode, 3) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, Contains("Update refused: the UPS " + server->Address(kUps) +
                                  " is on battery (ups.status OB, battery.charge 100 %)"));
    EXPECT_THAT(r.lines, Contains("Nothing was sent to the UPS"));
    EXPECT_THAT(r.lines, Not(Contains("Com1 Is Finded")));
    EXPECT_THAT(LinesStartingWith(r.lines, "NUT: the driver"), ::testing::IsEmpty());
    EXPECT_THAT(LinesStartingWith(r.lines, "NUT: starting"), ::testing::IsEmpty());
    // The driver watched on throughout and the UPS kept its firmware.
    EXPECT_EQ(server->Upsc("ups.status"), "OB");
    EXPECT_EQ(server->Upsc("ups.firmware"), "2.0");
}

// A stop in the transfer leaves the UPS in its bootloader, where no driver can start: the
// start is tried, and the log says why it failed and what to do. The next run finds the
// driver stopped, suggests --recover, and with it recovers the UPS and starts the driver.
TEST_F(NutHandoff, SigtermInTheTransferThenRecover)
{
    StartUps();
    ChildProcess cli(Cli({}));
    ASSERT_TRUE(ReadUntilLine(cli, "2 Wr")) << ::testing::PrintToString(cli.Lines());
    const auto signalled = ChildProcess::Clock::now();
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.EndsBy(signalled + std::chrono::seconds(60)));
    const auto took = ChildProcess::Clock::now() - signalled;
    EXPECT_EQ(cli.Wait(), 5) << ::testing::PrintToString(cli.Lines());
    // The cancel, the start's retries for about 10 s, and the last attempt's own time.
    EXPECT_LT(took, std::chrono::seconds(45));
    const std::vector<std::string>& lines = cli.Lines();
    EXPECT_THAT(lines, Contains("NUT: starting the driver for rack1 again (for at most 10 s)"));
    EXPECT_THAT(lines, Contains(AllOf(StartsWith("NUT: the driver for rack1 did not start ("),
                                      HasSubstr("; it was stopped for "))));
    EXPECT_THAT(lines, Contains(AllOf(StartsWith("NUT: next: if the UPS is waiting in update mode, run the update "
                                                 "again with --recover; once the UPS answers, start the driver with: "),
                                      HasSubstr("upsdrvctl start rack1"))));
    EXPECT_EQ(server->UpscUntil("ups.status", "Error: Driver not connected", std::chrono::seconds(5)),
              "Error: Driver not connected");

    const CliResult refused = Run();
    EXPECT_EQ(refused.exitCode, 3) << ::testing::PrintToString(refused.lines);
    EXPECT_THAT(refused.lines,
                Contains(AllOf(HasSubstr("DRIVER-NOT-CONNECTED (NUT's driver for the UPS is not running"),
                               HasSubstr("run the update again with --recover"))));

    const CliResult recovered = Run({"--recover"});
    EXPECT_EQ(recovered.exitCode, 0) << ::testing::PrintToString(recovered.lines);
    EXPECT_THAT(recovered.lines, Contains("NUT: the driver nutdrv_qx for rack1 does not run (an update cut short may "
                                          "have left it stopped): it is started after the update"));
    EXPECT_THAT(recovered.lines, Contains("NUT: the driver for rack1 runs again"));
    EXPECT_EQ(server->UpscUntil("ups.status", "OL"), "OL");
    EXPECT_EQ(server->UpscUntil("ups.firmware", "3.1"), "3.1");
}

// Killed outright in the transfer, korvan-cli cannot start the driver again: NUT cannot see
// the UPS. The next run knows from the history that the last update was cut short, says so
// before it asks NUT, and goes on as --recover would.
TEST_F(NutHandoff, AfterASigkillTheNextRunRecoversByItself)
{
    StartUps();
    {
        ChildProcess cli(Cli({}));
        ASSERT_TRUE(ReadUntilLine(cli, "2 Wr")) << ::testing::PrintToString(cli.Lines());
        cli.Signal(SIGKILL);
        EXPECT_EQ(cli.Wait(), 128 + SIGKILL);
    }
    EXPECT_EQ(server->UpscUntil("ups.status", "Error: Driver not connected", std::chrono::seconds(5)),
              "Error: Driver not connected");

    const CliResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
    const auto told = std::find_if(r.lines.begin(), r.lines.end(), [](const std::string& line) {
        return line.rfind("[korvan] The last update of this UPS (started ", 0) == 0;
    });
    const auto recover = std::find_if(r.lines.begin(), r.lines.end(), [](const std::string& line) {
        return line.rfind("NUT: the preflight goes on as with --recover", 0) == 0;
    });
    const auto asked = std::find_if(r.lines.begin(), r.lines.end(),
                                    [](const std::string& line) { return line.rfind("NUT: asking ", 0) == 0; });
    ASSERT_NE(told, r.lines.end());
    ASSERT_NE(recover, r.lines.end());
    EXPECT_LT(told, recover);
    EXPECT_LT(recover, asked);
    EXPECT_THAT(r.lines, Contains("NUT: the driver for rack1 runs again"));
    EXPECT_EQ(server->UpscUntil("ups.status", "OL"), "OL");
    EXPECT_EQ(server->UpscUntil("ups.firmware", "3.1"), "3.1");
}

// Where systemd runs and has the driver's unit, systemctl stops and starts it: a stand-in
// records what it was asked and hands the work to upsdrvctl.
TEST_F(NutHandoff, UnderSystemdTheDriversUnitIsStoppedAndStarted)
{
    StartUps();
    TempFolder bin;
    TempFolder systemd;
    const std::filesystem::path record = bin.Path() / "systemctl.args";
    const std::filesystem::path systemctl = bin.Write(
        "systemctl", "#!/bin/sh\necho \"$*\" >> '" + record.string() +
                         "'\ncase \"$1\" in\n  show) echo loaded ;;\n  stop) exec upsdrvctl stop rack1 ;;\n"
                         "  start) exec upsdrvctl start rack1 ;;\nesac\n");
    ::chmod(systemctl.c_str(), 0755);
    const std::string path = bin.Path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
    const CliResult r = Run({}, {"PATH=" + path, "KORVAN_SYSTEMD_RUN_DIR=" + systemd.Path().string()});
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
    std::ifstream in(record);
    std::vector<std::string> asked;
    for (std::string line; std::getline(in, line);)
        asked.push_back(line);
    EXPECT_EQ(asked, (std::vector<std::string>{"show --property=LoadState --value nut-driver@rack1.service",
                                               "stop nut-driver@rack1.service", "start nut-driver@rack1.service"}));
    EXPECT_THAT(r.lines, Contains(StartsWith("NUT: " + systemctl.string() +
                                             " stop nut-driver@rack1.service: exit "
                                             "status 0")));
    EXPECT_EQ(server->UpscUntil("ups.firmware", "3.1"), "3.1");

    // Without the unit, upsdrvctl's: systemd's word is asked, never guessed.
    std::filesystem::remove(record);
    bin.Write("systemctl", "#!/bin/sh\necho \"$*\" >> '" + record.string() + "'\necho not-found\n");
    const CliResult noUnit = Run({}, {"PATH=" + path, "KORVAN_SYSTEMD_RUN_DIR=" + systemd.Path().string()});
    EXPECT_EQ(noUnit.exitCode, 0) << ::testing::PrintToString(noUnit.lines);
    EXPECT_THAT(noUnit.lines, Contains("NUT: systemd has no unit nut-driver@rack1.service: the driver is upsdrvctl's"));
    EXPECT_THAT(noUnit.lines, Contains(AllOf(StartsWith("NUT: /"), HasSubstr("upsdrvctl start rack1 (attempt 1): "
                                                                             "exit status 0"))));
}

// However an update that stopped the driver ends, the driver's start is tried: it runs
// again where the UPS answers in its application, and the log says why not where it does not.
struct Ending {
    const char* name;
    std::vector<std::string> faults; // ups-sim's
    std::string flashCommand;        // FLASHCMD
    const char* signalAt;            // a line that starts with this; none: no signal
    std::vector<int> signals;
    int exitCode;
    bool driverBack;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

struct NutHandoffEnding : NutHandoff, ::testing::WithParamInterface<Ending> {};

TEST_P(NutHandoffEnding, StartsTheDriverAgain)
{
    const Ending& e = GetParam();
    DeviceSection device = layout.Device();
    if (!e.flashCommand.empty())
        device.FLASHCMD = e.flashCommand;
    work.Write("IAPConfigFile.ini", ConfigText({device}));
    StartUps("OL", e.faults);
    ChildProcess cli(Cli({}));
    if (e.signalAt) {
        ASSERT_TRUE(ReadUntilLine(cli, e.signalAt)) << ::testing::PrintToString(cli.Lines());
        for (int signo : e.signals)
            cli.Signal(signo);
    }
    ASSERT_TRUE(cli.EndsBy(ChildProcess::Clock::now() + std::chrono::seconds(90)));
    EXPECT_EQ(cli.Wait(), e.exitCode) << ::testing::PrintToString(cli.Lines());
    const std::vector<std::string>& lines = cli.Lines();
    EXPECT_THAT(lines, Contains(HasSubstr(": stopping it for the update")));
    EXPECT_THAT(LinesStartingWith(lines, "NUT: starting the driver for rack1 again"), ::testing::SizeIs(1));
    if (e.driverBack) {
        EXPECT_THAT(lines, Contains(StartsWith("NUT: the driver for rack1 runs again; it was stopped for ")));
        EXPECT_EQ(server->UpscUntil("ups.status", "OL"), "OL");
    } else {
        EXPECT_THAT(lines, Contains(StartsWith("NUT: the driver for rack1 did not start (")));
        EXPECT_THAT(lines, Contains(StartsWith("NUT: next: ")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, NutHandoffEnding,
    ::testing::Values(
        Ending{"Completed", {}, "", nullptr, {}, 0, true},
        Ending{"SighupGoesOnToTheEnd", {}, "", "2 Wr", {SIGHUP}, 0, true},
        Ending{"RefusedAfterTheStop", {}, "IAP", nullptr, {}, 3, true},
        Ending{"HandshakeUnanswered", {"--no-handshake"}, "", nullptr, {}, 4, true},
        Ending{"SigintInTheHandshake", {"--no-handshake"}, "", "Waiting for the UPS (attempt 1", {SIGINT}, 5, true},
        Ending{"UpsSilentInTheTransfer", {"--silent-from", "3"}, "", nullptr, {}, 1, false},
        Ending{"TwoSigtermsInTheTransfer", {}, "", "2 Wr", {SIGTERM, SIGTERM}, 5, false}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace

// The dialog's Exit while the update waits for the UPS to answer the flash command: on yes the
// update is cancelled, and NUT's driver, stopped for it, runs again.
TEST_F(NutHandoff, TheDialogsExitStartsTheDriverAgain)
{
    StartUps("OL", {"--no-handshake"});
    work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}, "[PORTS]\nCOM1=" + sim->Slave() + "\n"));
    // The dialog runs NUT's tools with this process's environment.
    for (const std::string& pair : server->Environment()) {
        const std::size_t equals = pair.find('=');
        ::setenv(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(), 1);
    }
    DialogHarness h(work.Path());
    ASSERT_TRUE(h.dlg->OnInitDialog());
    h.dlg->SetNutPreflight(server->Address(kUps), false);
    ASSERT_TRUE(h.dlg->SelectInterface("COM1"));
    h.backend.QueueFileAnswer(firmware.path.string());
    h.dlg->OnBnClickedFile();
    ASSERT_TRUE(h.dlg->CanUpdate()) << ::testing::PrintToString(h.backend.LogLines());
    bool asked = false;
    std::optional<bool> closed;
    h.backend.SetObserver([&](const TranscriptEvent& event) {
        if (asked || event.kind != TranscriptEvent::Kind::Log ||
            event.text.rfind("Waiting for the UPS (attempt 1", 0) != 0)
            return;
        asked = true;
        h.backend.Ui().Post([&] {
            h.backend.QueueBoxAnswer(MsgResult::Yes);
            closed = h.dlg->QueryClose();
        });
    });
    h.dlg->OnBnClickedUpdateFirmware();
    h.dlg->WaitForTransfer();
    const std::vector<std::string> log = h.backend.LogLines();
    EXPECT_EQ(closed, std::optional<bool>(true)) << ::testing::PrintToString(log);
    EXPECT_THAT(log, Contains("***User cancel firmware update!!!"));
    EXPECT_THAT(log, Contains(HasSubstr(": stopping it for the update")));
    EXPECT_THAT(LinesStartingWith(log, "NUT: starting the driver for rack1 again"), ::testing::SizeIs(1));
    EXPECT_THAT(log, Contains(StartsWith("NUT: the driver for rack1 runs again; it was stopped for ")));
    EXPECT_EQ(server->UpscUntil("ups.status", "OL"), "OL");
}
