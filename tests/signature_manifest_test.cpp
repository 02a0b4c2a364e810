// SPDX-License-Identifier: MIT
// The firmware manifest on its own: the order of versions, the device description a
// manifest names a configuration by, the parser of an outside file, and the rules.

#include "DeviceDescription.h"
#include "FirmwareManifest.h"
#include "IniFile.h"
#include "ManifestRules.h"
#include "VersionOrder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Follows a manifest from its fields to JSON text, back through the parser, and on to the rules
// that hold it against digests and against what the UPS reports. The parser gives either a
// manifest or a problem text, and the rule checks give nullopt when nothing stands against the
// update. Problems and refusals are compared as whole texts, so rewording a message in the program
// means changing the tables here too.
std::vector<std::uint8_t> Bytes8(const std::string& text) { return {text.begin(), text.end()}; }

// Digests of the right length, 64 hexadecimal digits, that differ from one another; no file stands
// behind them.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');
const std::string kDigestC(64, 'c');

} // namespace

TEST(VersionOrder, ComparesPartByPartNumbersAsNumbers)
{
    struct Case {
        const char* older;
        const char* newer;
    };
    // Compared as characters, 1.10 would come before 1.9; as numbers, 9 is less than 10. The rows
    // also fix that a version with more parts is newer (1.0 before 1.0.1), that a number comes
    // before a letter, and that "-" separates like "." (3.1-9 before 3.1.10). The last pair is too
    // large for a signed 64-bit integer, so parts cannot simply be converted to one.
    const Case cases[] = {
        {"V1.9", "V1.10"},     {"1.9", "1.10"},       {"2.0", "2.1"},         {"2.0", "10.0"},
        {"1.0", "1.0.1"},      {"1.2-3", "1.2-10"},   {"V2", "V10"},          {"2.0", "2.0a"},
        {"2.0-rc1", "2.0-rc2"}, {"1", "a"},           {"099", "100"},         {"3.1-9", "3.1.10"},
        {"1.99999999999999999999", "1.100000000000000000000"},
    };
    for (const Case& c : cases) {
        // Both directions are asked, so a comparison that gave the same sign whatever the order
        // would fail.
        EXPECT_LT(CompareVersions(c.older, c.newer), 0) << c.older << " before " << c.newer;
        EXPECT_GT(CompareVersions(c.newer, c.older), 0) << c.newer << " after " << c.older;
    }
    // Letter case, leading zeros, outer blanks and the kind of separator make no difference, and
    // two empty versions are equal.
    const std::pair<const char*, const char*> same[] = {
        {"2.0", "2.0"}, {"v1.10", "V1.10"}, {"1.010", "1.10"}, {" 2.0 ", "2.0"}, {"1-2", "1.2"}, {"", ""}};
    for (const auto& [a, b] : same)
        EXPECT_EQ(CompareVersions(a, b), 0) << a << " = " << b;
}

TEST(DeviceDescription, IsTheDeviceSectionsTheCountNamesSortedWithoutTheHostsOwn)
{
    // A count of 2 takes in DEVICE0 and DEVICE1, so DEVICE2 is left out. ROMHEAD is given twice in
    // different case and the first value, 0x8000, is kept; the blank after it and the quotes
    // around UPDATE# are dropped.
    const CIniFile ini = CIniFile::Parse("[DeviceList]\n"
                                         "DeviceCount = 2\n"
                                         "[DEVICE0]\n"
                                         "romhead=0x8000 \n"
                                         "FLASHCMD=\"UPDATE#\"\n"
                                         "ROMHEAD=0x9000\n"
                                         "[device1]\n"
                                         "VID=0x0665\n"
                                         "[DEVICE2]\n"
                                         "VID=0xFFFF\n"
                                         "[PORTS]\nCOM1=/dev/ttyUSB0\n"
                                         "[NUT]\nUPS=ups@localhost\n"
                                         "[SECURITY]\nKEYPIN1=00\nREQUIREMANIFEST=1\n");
    // The lines are sorted and names are in capitals, so the order and case used in the file do
    // not reach the digest.
    EXPECT_EQ(DeviceDescriptionText(ini), "DEVICE0.FLASHCMD=UPDATE#\n"
                                          "DEVICE0.ROMHEAD=0x8000\n"
                                          "DEVICE1.VID=0x0665\n"
                                          "DEVICELIST.DEVICECOUNT=2\n");

    // The host's sections may change freely; the device's may not.
    const CIniFile otherHost = CIniFile::Parse("[DEVICELIST]\nDEVICECOUNT=2\n[DEVICE0]\nROMHEAD=0x8000\n"
                                               "FLASHCMD=UPDATE#\n[DEVICE1]\nVID=0x0665\n[PORTS]\nCOM1=/dev/ttyS4\n");
    // Differs from the first configuration in one digit of ROMHEAD, which is enough to change the
    // digest.
    const CIniFile otherDevice = CIniFile::Parse("[DEVICELIST]\nDEVICECOUNT=2\n[DEVICE0]\nROMHEAD=0x8001\n"
                                                 "FLASHCMD=UPDATE#\n[DEVICE1]\nVID=0x0665\n");
    EXPECT_EQ(DeviceDescriptionSha256(otherHost), DeviceDescriptionSha256(ini));
    EXPECT_NE(DeviceDescriptionSha256(otherDevice), DeviceDescriptionSha256(ini));
    // This is the SHA-256 of no bytes: a configuration without sections has an empty description.
    EXPECT_EQ(DeviceDescriptionSha256(CIniFile::Parse("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FirmwareManifest, WrittenTextReadsBackAsWritten)
{
    FirmwareManifest manifest;
    manifest.firmwareSha256 = kDigestA;
    // Two digests, so that the round trip covers a manifest serving more than one configuration
    // and the order of the list.
    manifest.configSha256 = {kDigestB, kDigestC};
    manifest.models = std::vector<std::string>{"KV-1000", "KV-2000"};
    manifest.version = "V1.10";
    manifest.minInstalled = "V1.2";
    manifest.allowDowngrade = true;
    const std::string text = FirmwareManifestText(manifest);
    EXPECT_EQ(text.back(), '\n');
    const ManifestParse parsed = ParseFirmwareManifest(Bytes8(text));
    // ASSERT rather than EXPECT, because the lines below dereference the manifest.
    ASSERT_TRUE(parsed.manifest) << parsed.problem;
    EXPECT_EQ(parsed.manifest->firmwareSha256, kDigestA);
    EXPECT_EQ(parsed.manifest->configSha256, manifest.configSha256);
    EXPECT_EQ(parsed.manifest->models, manifest.models);
    EXPECT_EQ(parsed.manifest->version, "V1.10");
    EXPECT_EQ(parsed.manifest->minInstalled, "V1.2");
    EXPECT_TRUE(parsed.manifest->allowDowngrade);

    // The optional fields may be left out; digests are taken in either case.
    const ManifestParse least = ParseFirmwareManifest(Bytes8(
        R"({"schema":1,"firmware_sha256":")" + std::string(64, 'A') + R"(","config_sha256":[")" + kDigestB +
        R"("],"version":"2.1"})"));
    ASSERT_TRUE(least.manifest) << least.problem;
    // The text held 64 capital A's, so the parser brings digests to lower case.
    EXPECT_EQ(least.manifest->firmwareSha256, kDigestA);
    // A field left out stays unset, which is different from an empty list; the parser refuses an
    // empty models list outright. Downgrades are off unless the manifest says otherwise.
    EXPECT_FALSE(least.manifest->models);
    EXPECT_FALSE(least.manifest->minInstalled);
    EXPECT_FALSE(least.manifest->allowDowngrade);
}

TEST(FirmwareManifest, RefusesWhatItDoesNotKnowOrWhatIsOfTheWrongType)
{
    const std::string digest = "\"" + kDigestA + "\"";
    // Builds an object that lacks only the version. Extra fields must bring their own leading
    // comma, as in ,"version":"1", and with("") therefore tests the missing version.
    const auto with = [&](const std::string& fields) {
        return R"({"schema":1,"firmware_sha256":)" + digest + R"(,"config_sha256":[)" + digest + "]" + fields + "}";
    };
    struct Case {
        std::string text;
        std::string problem;
    };
    // The rows also fix the order of checks: a missing or unknown schema is reported before the
    // other fields are judged, so the bad digest "x" goes unmentioned. Schema 1.0 is refused
    // although it equals 1 in value. The 129-character version is one over the limit, and the last
    // row is a valid manifest pushed over the size limit by blanks alone.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"schema\":1,", "not valid JSON"},
        {"[1]", "not a JSON object"},
        {R"({"firmware_sha256":"x"})", "no schema"},
        {R"({"schema":2,"version":"1"})", "schema 2 is not known (this korvan reads schema 1)"},
        {R"({"schema":"1"})", "schema \"1\" is not known (this korvan reads schema 1)"},
        {R"({"schema":1.0})", "schema 1.0 is not known (this korvan reads schema 1)"},
        {with(R"(,"version":"1","signed_by":"me")"), "unknown field \"signed_by\""},
        {with(""), "no version"},
        {with(R"(,"version":1)"), "version is not a string"},
        {with(R"(,"version":"")"), "version must hold 1 to 128 characters"},
        {with(R"(,"version":"1\n2")"), "version holds a character that is not printable ASCII"},
        {with(R"(,"version":")" + std::string(129, '1') + "\""), "version must hold 1 to 128 characters"},
        {with(R"(,"version":"1","models":"KV-1000")"), "models is not a list"},
        {with(R"(,"version":"1","models":[])"), "models must hold 1 to 256 entries"},
        {with(R"(,"version":"1","models":[7])"), "models entry is not a string"},
        {with(R"(,"version":"1","allow_downgrade":"yes")"), "allow_downgrade is not true or false"},
        {with(R"(,"version":"1","min_installed":null)"), "min_installed is not a string"},
        {with(R"(,"version":"1","version":"2")"), "a field given twice"},
        {R"({"schema":1,"firmware_sha256":"abc","config_sha256":[)" + digest + R"(],"version":"1"})",
         "firmware_sha256 is not a SHA-256 (64 hexadecimal digits)"},
        {R"({"schema":1,"firmware_sha256":)" + digest + R"(,"config_sha256":)" + digest + R"(,"version":"1"})",
         "config_sha256 is not a list"},
        {R"({"schema":1,"firmware_sha256":)" + digest + R"(,"config_sha256":[],"version":"1"})",
         "config_sha256 must hold 1 to 256 entries"},
        {with(R"(,"version":"1")") + std::string(kManifestFileLimit, ' '), "larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        const ManifestParse parsed = ParseFirmwareManifest(Bytes8(c.text));
        // The text is cut to 200 characters so that a failure of the oversized row does not flood
        // the output.
        EXPECT_FALSE(parsed.manifest) << c.text.substr(0, 200);
        EXPECT_EQ(parsed.problem, c.problem) << c.text.substr(0, 200);
    }
}

TEST(ManifestRules, EachRefusalNamesItsRuleAndBothValues)
{
    // The installed version may lie from V1.2 to V1.10, both included; the rows below probe either
    // side of that range.
    FirmwareManifest manifest;
    manifest.firmwareSha256 = kDigestA;
    manifest.configSha256 = {kDigestB};
    manifest.models = std::vector<std::string>{"KV-1000", "KV-2000"};
    manifest.version = "V1.10";
    manifest.minInstalled = "V1.2";

    EXPECT_EQ(CheckManifestBinding(manifest, kDigestA, kDigestB), std::nullopt);
    EXPECT_EQ(CheckManifestBinding(manifest, kDigestC, kDigestB)->Text(),
              "Update refused by the firmware manifest: firmware digest: expected firmware_sha256 " + kDigestA +
                  ", found " + kDigestC + " (the firmware file)");
    // The firmware digest is right here, so the refusal can only come from the configuration
    // digest.
    EXPECT_EQ(CheckManifestBinding(manifest, kDigestA, kDigestC)->Text(),
              "Update refused by the firmware manifest: configuration digest: expected config_sha256 " + kDigestB +
                  ", found " + kDigestC + " (the configuration in use)");

    struct Case {
        // Unset when the UPS model is not reported; the rule is then passed over, not failed.
        std::optional<std::string> model;
        std::optional<std::string> firmware;
        // Lifts the downgrade rule alone. The model and min_installed rows expect the same refusal
        // with it set or not.
        bool operatorAllows;
        // The complete refusal text, or nullopt when the update may go on.
        std::optional<std::string> refusal;
    };
    const std::string prefix = "Update refused by the firmware manifest: ";
    // Installed V1.11 is newer than the manifest's V1.10, so it counts as a downgrade and passes
    // only with the operator's leave. Installed V1.1 is below V1.2 and is refused either way. V1.9
    // lies within the range, and V1.10 over V1.10 is no downgrade.
    const Case cases[] = {
        {"KV-2000", "V1.9", false, std::nullopt},
        {"KV-1000", "V1.10", false, std::nullopt}, // the same version again
        {std::nullopt, std::nullopt, false, std::nullopt}, // NUT cannot say: nothing to hold it to
        {"KV-3000", "V1.9", false, prefix + "model: expected models KV-1000, KV-2000, found device.model KV-3000"},
        {"KV-3000", "V1.9", true, prefix + "model: expected models KV-1000, KV-2000, found device.model KV-3000"},
        {"KV-1000", "V1.11", false,
         prefix + "downgrade: expected ups.firmware not newer than version V1.10, found ups.firmware V1.11"},
        {"KV-1000", "V1.11", true, std::nullopt},
        {std::nullopt, "V1.1", false,
         prefix + "min_installed: expected ups.firmware not older than min_installed V1.2, found ups.firmware V1.1"},
        {std::nullopt, "V1.1", true,
         prefix + "min_installed: expected ups.firmware not older than min_installed V1.2, found ups.firmware V1.1"},
    };
    for (const Case& c : cases) {
        const std::optional<ManifestRefusal> refusal =
            CheckManifestAgainstUps(manifest, {c.model, c.firmware}, c.operatorAllows);
        // The refusal is turned into an optional text so that both sides have one type and "no
        // refusal" compares as nullopt.
        EXPECT_EQ(refusal ? std::optional(refusal->Text()) : std::nullopt, c.refusal)
            << c.model.value_or("-") << " " << c.firmware.value_or("-");
    }
    // The manifest's own permission does what the operator's does: going from V2.0 to V1.10 passes
    // with operatorAllows false. It is set after the loop because the downgrade row above needs it
    // off.
    manifest.allowDowngrade = true;
    EXPECT_EQ(CheckManifestAgainstUps(manifest, {"KV-1000", "V2.0"}, false), std::nullopt);
}
