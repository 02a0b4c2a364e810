// SPDX-License-Identifier: MIT
// The firmware manifest held against the firmware, the configuration and what NUT says of the
// UPS: every refusal before the link is opened and before NUT's driver is touched, none that
// --force overrides.

#include "CliRunner.h"
#include "DeviceDescription.h"
#include "FirmwareManifest.h"
#include "IniFile.h"
#include "NutServer.h"
#include "Sha256.h"
#include "UpdateHarness.h"
#include "UpsSimProcess.h"
#include "XferHex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

// Runs the korvan command line against signed manifests and checks its exit status and printed
// lines. The fixture builds a firmware, a configuration and a manifest that agree with each other;
// a test then breaks one of them, signs the manifest again if it should still verify, and starts
// an update. Most runs use the simulated UPS, some with a NUT server that reports a chosen
// version, while the last test puts NUT's real driver on a simulator process. The fixture's setup
// writes no manifest, so each test decides whether one exists.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Hashes the file's exact bytes, hence the binary mode, and gives the digest as lower-case hex,
// the form the manifest and the refusals use. A file that cannot be opened yields the digest of no
// bytes, not an error.
std::string FileSha256(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return xferhex::LowerHex(Sha256(bytes.data(), bytes.size()));
}

const std::string kRefused = "Update refused by the firmware manifest: ";

// The manifest member is only the intended contents. Changing it has no effect on a run until
// WriteManifest() has signed and written it.
struct ManifestCli : ::testing::Test {
    TempFolder work;
    FirmwareLayout layout = FirmwareLayout::Short(16);
    Firmware firmware;
    std::string config;
    FirmwareManifest manifest;

    // The order matters: the firmware must exist before its digest is taken, and the configuration
    // must be set before its own is.
    void SetUp() override
    {
        firmware = MakeSignedFirmware(work.Path(), "fw", layout);
        UseConfig("");
        manifest.firmwareSha256 = FileSha256(firmware.path);
        // Taken from the parsed device description, not from the file's bytes. That is why a
        // [SECURITY] section can be added later without the digest ceasing to match.
        manifest.configSha256 = {DeviceDescriptionSha256(CIniFile::Parse(config))};
        manifest.models = std::vector<std::string>{"KV-1000"};
        manifest.version = "2.1";
        // Together with version 2.1 this accepts an installed version from 1.5 up to 2.1.
        manifest.minInstalled = "1.5";
    }
    // Replaces both the text and the file, but leaves the digest in the manifest as it was.
    void UseConfig(const std::string& extra)
    {
        config = ConfigText({layout.Device()}, extra);
        work.Write("IAPConfigFile.ini", config);
    }
    std::filesystem::path ManifestPath() const { return work.Path() / "fw.manifest"; }
    // With otherKey the manifest is signed by a key other than the expected one, so its contents
    // are right and only the signature fails.
    void WriteManifest(bool otherKey = false)
    {
        WriteSignedManifest(ManifestPath(), FirmwareManifestText(manifest), otherKey);
    }
    // No manifest is named here, so korvan has to find the one beside the firmware unless args
    // says otherwise.
    CliResult Update(const std::string& args)
    {
        return RunCli("--workdir " + Quoted(work.Path()) + " --interface USB --simulate-ups --file " +
                      Quoted(firmware.path) + " " + args);
    }
};

// Each refusal: status 3, the box and the line naming the rule and both values, the link
// never opened.
void ExpectRefused(const CliResult& r, const std::string& refusal)
{
    EXPECT_EQ(r.exitCode, 3) << ::testing::PrintToString(r.lines);
    // The refusal must appear as two whole lines, once with the error prefix and once without;
    // further output is allowed.
    EXPECT_THAT(r.lines, IsSupersetOf(std::vector<std::string>{"[ERROR] " + refusal, refusal,
                                                               "Nothing was sent to the UPS"}));
    // A check for absence also passes when the text is misspelt, so these strings must follow the
    // program's own wording, odd spelling included.
    EXPECT_THAT(r.lines, Not(Contains("Open The HID Interface!")));
    EXPECT_THAT(r.lines, Not(Contains(HasSubstr("Is Finded"))));
}

TEST_F(ManifestCli, RefusesAManifestThatDoesNotHoldForThisFirmwareOrConfiguration)
{
    const std::string sig = ManifestPath().string() + ".sig";
    const std::string keyPin = TestKeyPin();
    // A well-formed digest of a different device layout, so the row that uses it fails on the
    // comparison and not on the format.
    const std::string otherConfigDigest =
        DeviceDescriptionSha256(CIniFile::Parse(ConfigText({FirmwareLayout::Long(16).Device()})));
    struct Row {
        std::string name;
        std::function<void()> prepare;
        std::string args;
        std::string refusal;
    };
    // The expected refusals are built here, before any prepare runs. In the wrong configuration
    // row, manifest.configSha256.front() is therefore still the digest of the configuration in
    // use.
    const std::vector<Row> rows = {
        {"tampered",
         [&] {
             WriteManifest();
             // The changed text is written after signing, so the signature beside it belongs to
             // the earlier contents.
             std::string text = FirmwareManifestText(manifest);
             // 5 is the length of "2.1" with its quotes. If the text were not found, replace would
             // throw and the row could not pass by accident.
             text.replace(text.find("\"2.1\""), 5, "\"9.9\"");
             std::ofstream(ManifestPath(), std::ios::binary) << text;
         },
         "",
         "signature: expected a signature by the firmware key " + keyPin + ", found " + sig +
             ", which is not one for " + ManifestPath().string()},
        {"other key", [&] { WriteManifest(true); }, "",
         "signature: expected a signature by the firmware key " + keyPin + ", found " + sig +
             ", which is not one for " + ManifestPath().string()},
        {"no signature",
         [&] {
             WriteManifest();
             std::filesystem::remove(sig);
         },
         "", "signature: expected a signature by the firmware key " + keyPin + ", found " + sig + ": no such file"},
        {"wrong firmware digest",
         [&] {
             // 64 characters is the length of a SHA-256 in hex, so the value is well formed and
             // merely wrong.
             manifest.firmwareSha256 = std::string(64, '0');
             WriteManifest();
         },
         "",
         "firmware digest: expected firmware_sha256 " + std::string(64, '0') + ", found " +
             FileSha256(firmware.path) + " (the firmware file)"},
        {"wrong firmware digest, forced",
         [&] {
             // The same fault as the row above and the same expected text: --force changes
             // nothing.
             manifest.firmwareSha256 = std::string(64, '0');
             WriteManifest();
         },
         "--force",
         "firmware digest: expected firmware_sha256 " + std::string(64, '0') + ", found " +
             FileSha256(firmware.path) + " (the firmware file)"},
        {"wrong configuration digest",
         [&] {
             // Replaces the whole list, so the right digest is no longer among those accepted.
             manifest.configSha256 = {otherConfigDigest};
             WriteManifest();
         },
         "",
         "configuration digest: expected config_sha256 " + otherConfigDigest + ", found " +
             manifest.configSha256.front() + " (the configuration in use)"},
        {"missing when the configuration requires one", [&] { UseConfig("[SECURITY]\nREQUIREMANIFEST=1\n"); }, "",
         "required: expected a manifest (REQUIREMANIFEST=1 in " + (work.Path() / "IAPConfigFile.ini").string() +
             "), found none at " + ManifestPath().string()},
        {"missing when the command line requires one", [] {}, "--require-manifest",
         "required: expected a manifest (--require-manifest), found none at " + ManifestPath().string()},
        {"named and missing", [] {}, "--manifest " + Quoted(work.Path() / "other.manifest"),
         "manifest file: expected a manifest that can be read, found " + (work.Path() / "other.manifest").string() +
             ": no such file"},
        {"unknown schema",
         [&] { WriteSignedManifest(ManifestPath(), "{\"schema\":2}\n"); }, "",
         "manifest contents: expected a manifest of schema 1, found " + ManifestPath().string() +
             ": schema 2 is not known (this korvan reads schema 1)"},
    };
    const FirmwareManifest original = manifest;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the matching manifest, the plain configuration and no manifest
        // files. Without this, the rows for a missing manifest would find the one an earlier row
        // wrote. Removing a file that is not there is no error.
        manifest = original;
        UseConfig("");
        std::filesystem::remove(ManifestPath());
        std::filesystem::remove(ManifestPath().string() + ".sig");
        row.prepare();
        ExpectRefused(Update(row.args), kRefused + row.refusal);
    }
}

// REQUIREMANIFEST=1 in the operator's own configuration holds a configuration found beside
// the firmware that does not say it, as the operator's key pins do.
TEST_F(ManifestCli, TheOperatorsRequirementHoldsTheConfigurationInUse)
{
    TempFolder home;
    // The operator's file lies under korvan/ in the folder that XDG_CONFIG_HOME names; the
    // configuration in the work folder does not ask for a manifest.
    const std::filesystem::path users = home.Write("korvan/IAPConfigFile.ini", "[SECURITY]\nREQUIREMANIFEST=1\n");
    const CliResult r = RunProgram("XDG_CONFIG_HOME=" + Quoted(home.Path()) + " " KORVAN_BINARY_DIR "/cli/korvan-cli",
                                   "--workdir " + Quoted(work.Path()) + " --interface USB --simulate-ups --file " +
                                       Quoted(firmware.path));
    // The refusal has to name the operator's file, which shows where the requirement came from.
    ExpectRefused(r, kRefused + "required: expected a manifest (REQUIREMANIFEST=1 in " + users.string() +
                         "), found none at " + ManifestPath().string());
    EXPECT_THAT(r.lines, Contains("A firmware manifest is required by " + users.string()));
    // The operator's file holds no key pins, so none may be announced.
    EXPECT_THAT(r.lines, Not(Contains(HasSubstr("Key pins from"))));

    // The same command now succeeds, so the missing manifest was the only obstacle. Without --nut
    // there is no reported model or version to refuse on.
    WriteManifest();
    const CliResult signedOne =
        RunProgram("XDG_CONFIG_HOME=" + Quoted(home.Path()) + " " KORVAN_BINARY_DIR "/cli/korvan-cli",
                   "--workdir " + Quoted(work.Path()) + " --interface USB --simulate-ups --file " +
                       Quoted(firmware.path));
    EXPECT_EQ(signedOne.exitCode, 0) << ::testing::PrintToString(signedOne.lines);
}

TEST_F(ManifestCli, AManifestThatHoldsLetsTheUpdateGoAndNamesItsVersion)
{
    // dummy-ups calls every UPS it plays "Dummy UPS", whatever its file says.
    NutServer server({{"ups.status", "OL"}, {"battery.charge", "100"}, {"ups.firmware", "2.0"}}, "rack1");
    // The reported version 2.0 lies between 1.5 and 2.1, so with this model added all the rules
    // hold.
    manifest.models = std::vector<std::string>{"KV-1000", "Dummy UPS"};
    WriteManifest();
    // dummy-ups never restarts, so NUT cannot show the new firmware running (7); what the
    // proof waits for is the manifest's version.
    const CliResult r = Update("--nut " + server.Address("rack1") + " --proof-timeout 1");
    EXPECT_EQ(r.exitCode, 7) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, IsSupersetOf(std::vector<std::string>{
                             "Firmware manifest " + ManifestPath().string() +
                                 " verified: version 2.1, min_installed 1.5, models KV-1000 Dummy UPS",
                             "UPS firmware update successful!", "NUT: expected firmware \"2.1\""}));
    // The version on the command line takes the place of the manifest's: NUT is expected to show
    // 2.1a, not 2.1.
    const CliResult overridden = Update("--nut " + server.Address("rack1") + " --proof-timeout 1 --expect-version 2.1a");
    EXPECT_THAT(overridden.lines, Contains("NUT: expected firmware \"2.1a\""));

    // Named elsewhere, the manifest is the one taken, and REQUIREMANIFEST is met by it.
    const std::filesystem::path elsewhere = work.Path() / "published" / "fw-2.1.manifest";
    std::filesystem::create_directory(elsewhere.parent_path());
    std::filesystem::rename(ManifestPath(), elsewhere);
    // The signature is looked for under the manifest's own name plus .sig, so it must move along.
    // Nothing is left beside the firmware, and only --manifest can meet the requirement.
    std::filesystem::rename(ManifestPath().string() + ".sig", elsewhere.string() + ".sig");
    UseConfig("[SECURITY]\nREQUIREMANIFEST=1\n");
    const CliResult named = Update("--manifest " + Quoted(elsewhere));
    // Without NUT there is no proof to wait for, so the run ends with 0 where the ones above end
    // with 7.
    EXPECT_EQ(named.exitCode, 0) << ::testing::PrintToString(named.lines);
    EXPECT_THAT(named.lines, Contains("Firmware manifest " + elsewhere.string() +
                                      " verified: version 2.1, min_installed 1.5, models KV-1000 Dummy UPS"));
}

TEST_F(ManifestCli, ANewerInstalledVersionGoesOnlyWhenTheOperatorAllowsTheDowngrade)
{
    // 2.10 is newer than 2.1 because the parts are compared as numbers, 10 against 1; read as
    // decimal fractions the two would be equal.
    NutServer server({{"ups.status", "OL"}, {"battery.charge", "100"}, {"ups.firmware", "2.10"}}, "rack2");
    // With no model list the model rule does not apply. Otherwise the name dummy-ups reports would
    // refuse the update before the version could.
    manifest.models.reset();
    WriteManifest();
    ExpectRefused(Update("--nut " + server.Address("rack2")),
                  kRefused + "downgrade: expected ups.firmware not newer than version 2.1, found ups.firmware 2.10");
    const CliResult allowed = Update("--nut " + server.Address("rack2") + " --allow-downgrade --proof-timeout 1");
    EXPECT_EQ(allowed.exitCode, 7) << ::testing::PrintToString(allowed.lines); // sent; dummy-ups proves nothing
    EXPECT_THAT(allowed.lines, Contains("--allow-downgrade: a newer installed version does not refuse the update"));
}

// NUT's own Megatec driver watches the UPS, as on a host: the manifest's model and version
// rules refuse before korvan opens the UPS's port, and the driver keeps watching it.
TEST_F(ManifestCli, ModelAndVersionRulesWithTheRealDriverLeaveNutAsItWas)
{
    TempFolder simFolder;
    const std::string status = simFolder.Write("status", "OL\n").string();
    // The simulator starts first because NUT's driver is then given its port.
    UpsSimProcess sim({"--firmware", KORVAN_SOURCE_DIR "/samples/ups-fw-2.0.S19", "--rom-head", "0x8000",
                       "--rom-tail", "0xFFFF", "--company", "Rack Power", "--model", "KV-1000", "--status-file",
                       status});
    ASSERT_FALSE(sim.Slave().empty());
    NutServer server = NutServer::WatchingMegatecUps(sim.Slave(), "rack3");
    // The rows rely on an installed version of 2.0, so the test stops here if the driver does not
    // read it.
    ASSERT_EQ(server.Upsc("ups.firmware"), "2.0");

    struct Row {
        std::string name;
        std::function<void()> change;
        std::string args;
        std::string refusal;
    };
    // Each row breaks one rule, and the last two add a switch that must not lift it: --force does
    // not allow a downgrade, and --allow-downgrade does not waive min_installed. 2.0.1 counts as
    // newer than 2.0 because of its extra part.
    const std::vector<Row> rows = {
        {"model not listed", [&] { manifest.models = std::vector<std::string>{"KV-2000", "KV-3000"}; }, "",
         "model: expected models KV-2000, KV-3000, found device.model KV-1000"},
        {"downgrade", [&] { manifest.version = "1.9"; }, "--force",
         "downgrade: expected ups.firmware not newer than version 1.9, found ups.firmware 2.0"},
        {"below min_installed", [&] { manifest.minInstalled = "2.0.1"; }, "--allow-downgrade",
         "min_installed: expected ups.firmware not older than min_installed 2.0.1, found ups.firmware 2.0"},
    };
    const FirmwareManifest original = manifest;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manifest = original;
        row.change();
        // Signed after the change, so the signature holds and the refusal can only come from the
        // rule under test.
        WriteManifest();
        // Update() is not used because it adds --simulate-ups; this run names the very port that
        // NUT's driver is reading.
        const CliResult r = RunCli("--workdir " + Quoted(work.Path()) + " --interface COM1 --port " +
                                   Quoted(sim.Slave()) + " --nut " + server.Address("rack3") + " --file " +
                                   Quoted(firmware.path) + " " + row.args);
        ExpectRefused(r, kRefused + row.refusal);
        // The driver was never stopped and still reads the UPS's own firmware.
        EXPECT_EQ(server.Upsc("driver.name"), "nutdrv_qx");
        EXPECT_EQ(server.Upsc("ups.firmware"), "2.0");
        EXPECT_EQ(server.Upsc("ups.status"), "OL");
    }

    // The driver goes first, while the simulator it reads from is still there; the simulator must
    // then end with status 0 on SIGTERM.
    ASSERT_EQ(server.StopDriver(), 0);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

} // namespace
