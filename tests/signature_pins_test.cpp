// SPDX-License-Identifier: MIT
// Trusted firmware keys: the fingerprint, the [SECURITY] pins of the configuration, and
// the check held against them.

#include "IniFile.h"
#include "KeyPin.h"
#include "SignatureFixture.h"
#include "VerifySignature.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Checks which firmware keys an update accepts. The verification tests sign a small firmware with
// one of two shared test keys, give the dialog its pins directly or through configuration files,
// and then run the signature check. Results are read from the verdict, the printed text and the
// lines in the backend's log, whose wording and order are compared exactly. Where several files
// pin keys, a key has to be pinned in each of them, so a further file can narrow the choice but
// not widen it. Loading the configuration fills the pins and therefore comes before verifying.
const std::string kUnpinned = "Warning: the firmware key is not pinned in IAPConfigFile.ini";

// Takes the digits two at a time and puts a colon before each pair but the first: "a1b2c3" becomes
// "a1:b2:c3".
std::string WithColons(const std::string& pin)
{
    std::string text;
    for (std::size_t i = 0; i < pin.size(); i += 2)
        text += (i ? ":" : "") + pin.substr(i, 2);
    return text;
}

// The DER inside the PEM lines, decoded on its own.
Bytes PemBody(const std::string& pem)
{
    // The body starts after the line end of the BEGIN line and stops at the END marker; the line
    // ends in between are dropped so that one unbroken Base64 text is decoded.
    const std::size_t begin = pem.find('\n') + 1;
    const std::size_t end = pem.find("-----END");
    std::string base64;
    for (char c : pem.substr(begin, end - begin))
        if (c != '\n')
            base64 += c;
    return Base64Decode(base64);
}

} // namespace

TEST(KeyPin, IsTheSha256OfTheDerRsaPublicKey)
{
    TempFolder folder;
    const auto pub = folder.Write("fw.pub", FirstKey().publicPem);
    // The expected pin is worked out here from the PEM text, apart from the code under test, so
    // that a change in what is hashed shows up.
    const Bytes digest = Sha256(PemBody(FirstKey().publicPem));
    std::string hex;
    for (unsigned char b : digest) {
        static const char digits[] = "0123456789abcdef";
        // The high half of the byte comes first: 0xA5 gives "a5".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(KeyPinOfPublicKeyFile(pub.string()), hex);
    // The pin handed out when the key pair is made has to agree with the one computed from the key
    // file, or a pin copied at key creation would not match at the check.
    EXPECT_EQ(FirstKey().pin, hex);
    EXPECT_NE(FirstKey().pin, SecondKey().pin);
}

TEST(KeyPin, OfAFileWithoutAnRsaPublicKeyRaises)
{
    TempFolder folder;
    // The same key in the PUBLIC KEY form has other DER bytes and would hash to another pin, so
    // the file is refused rather than given a second fingerprint.
    EXPECT_THROW(KeyPinOfPublicKeyFile(folder.Write("spki.pub", FirstKey().spkiPem).string()), std::runtime_error);
    EXPECT_THROW(KeyPinOfPublicKeyFile((folder.Path() / "missing.pub").string()), std::runtime_error);
}

TEST(KeyPin, NormalizesHandWrittenFingerprints)
{
    const std::string pin = FirstKey().pin;
    EXPECT_EQ(NormalizeKeyPin(pin), pin);
    EXPECT_EQ(NormalizeKeyPin(Upper(pin)), pin);
    // Capitals and colons together, the way many tools print a fingerprint.
    EXPECT_EQ(NormalizeKeyPin(Upper(WithColons(pin))), pin);
    EXPECT_EQ(NormalizeKeyPin("  " + pin + "\t"), pin);

    // In turn: empty, 63 digits, 65 digits, the right length with a letter that is not
    // hexadecimal, a blank in the middle, and a prefix. Blanks are forgiven only at the ends.
    for (const std::string& bad : {std::string(), pin.substr(1), pin + "0", "g" + pin.substr(1),
                                   pin.substr(0, 32) + " " + pin.substr(32), std::string("sha256:") + pin})
        EXPECT_EQ(NormalizeKeyPin(bad), std::nullopt) << bad;
}

// --- [SECURITY] of IAPConfigFile.ini ---

struct PinsConfigCase {
    // Becomes part of the GoogleTest name, so it may hold only letters, digits and underscores and
    // must be unique within the suite.
    const char* name;
    std::string section;
    // The pins as the dialog keeps them: normalized when they can be read, otherwise just as
    // written.
    std::vector<std::string> pins;
    std::vector<std::string> log;
};

class TrustedKeyPins : public testing::TestWithParam<PinsConfigCase> {};

TEST_P(TrustedKeyPins, AreReadFromTheSecuritySection)
{
    TempFolder folder;
    SignatureDialog h(folder.Path());
    // The parsed section is handed over directly, so no configuration file is needed in the
    // folder.
    h.dlg->LoadTrustedKeyPins(CIniFile::Parse(GetParam().section));
    EXPECT_EQ(h.dlg->m_trustedKeyPins, GetParam().pins);
    EXPECT_EQ(h.backend.LogLines(), GetParam().log);
}

const std::string kPin1 = std::string(64, 'a');
// Has differing digits throughout, so that lost or swapped digits show, which the uniform kPin1
// would hide.
const std::string kPin2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The lower-case section and key names show that names are matched without regard to case.
// kPin2.substr(2) has 62 digits, so it fails as a fingerprint but still takes its place in the
// list beside the good pin.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedKeyPins,
    testing::Values(
        PinsConfigCase{"NoSection", "[DEVICELIST]\nDEVICECOUNT=1\n", {}, {}},
        PinsConfigCase{"TwoPins", "[SECURITY]\nKEYPIN1=" + kPin1 + "\nKEYPIN2=" + kPin2 + "\n", {kPin1, kPin2}, {}},
        PinsConfigCase{"UpperCaseWithColons", "[security]\nkeypin1=" + Upper(WithColons(kPin2)) + "\n", {kPin2}, {}},
        PinsConfigCase{"OtherKeysIgnored", "[SECURITY]\nNOTE=" + kPin1 + "\nPIN1=" + kPin2 + "\n", {}, {}},
        // An empty pin is a pin not filled in, not the absence of pins: it matches no key.
        PinsConfigCase{"EmptyPinKeptAndReported",
                       "[SECURITY]\nKEYPIN1=\n",
                       {""},
                       {"Key pin KEYPIN1 in IAPConfigFile.ini is not a SHA-256 fingerprint"}},
        // A pin that cannot be read still counts, so the update is refused rather than unpinned.
        PinsConfigCase{"UnreadablePinKeptAndReported",
                       "[SECURITY]\nKEYPIN1=" + kPin1 + "\nKEYPIN2=" + kPin2.substr(2) + "\n",
                       {kPin1, kPin2.substr(2)},
                       {"Key pin KEYPIN2 in IAPConfigFile.ini is not a SHA-256 fingerprint"}}),
    [](const auto& info) { return std::string(info.param.name); });

// GoogleTest registers the parameterized cases as Cases/TrustedKeyPins, so this plain test can use
// the same suite name.
TEST(TrustedKeyPins, AreLoadedWithTheDeviceConfiguration)
{
    TempFolder folder;
    // Goes the whole way through a file on disk, which shows that loading the device configuration
    // also loads the pins.
    folder.Write("IAPConfigFile.ini", ConfigText({DeviceSection{}}, "[SECURITY]\nKEYPIN1=" + kPin2 + "\n"));
    SignatureDialog h(folder.Path());
    h.dlg->LoadDeviceConfig();
    EXPECT_EQ(h.dlg->m_trustedKeyPins, std::vector<std::string>{kPin2});
    EXPECT_TRUE(h.backend.LogLines().empty());
}

// --- the check with and without pins ---

enum class Signature { Present, Missing };

struct PinnedCase {
    const char* name;
    std::vector<std::string> pins; // placeholders "first"/"second" stand for the test keys' pins
    Signature signature;
    bool valid;
    // The exact standard output. A refusal of the key is printed here, while the warning about
    // missing pins goes to the log instead.
    std::string printed;
    std::vector<std::string> log;
};

class PinnedVerify : public testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedVerify, TrustsOnlyPinnedKeys)
{
    const PinnedCase& c = GetParam();
    TempFolder folder;
    const auto firmware = WriteSignedFirmware(folder, "ups.S19", FirmwareText(), FirstKey());
    // The fixture has just written the signature, so the missing case is made by deleting it
    // again.
    if (c.signature == Signature::Missing)
        std::filesystem::remove(folder.Path() / "ups.sig");

    SignatureDialog h(folder.Path());
    // The pins go into the list without passing through the loader. "first" is put in with
    // capitals and colons, so the check itself has to normalize a pin before comparing it.
    for (const std::string& pin : c.pins)
        h.dlg->m_trustedKeyPins.push_back(pin == "first"    ? Upper(WithColons(FirstKey().pin))
                                          : pin == "second" ? SecondKey().pin
                                                            : pin);

    // The capture encloses the one call, so nothing printed by the setup can get into the
    // comparison.
    testing::internal::CaptureStdout();
    const bool valid = h.dlg->VerifyFirmwareSignature(firmware.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(h.backend.LogLines(), c.log);
}

// One matching pin is enough, wherever it stands in the list. A list holding only an empty or
// unreadable pin is not the same as no list: the first refuses the key, the second accepts it with
// a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinnedVerify,
    testing::Values(
        PinnedCase{"PinnedAndMatching", {"second", "first"}, Signature::Present, true, "", {}},
        PinnedCase{"PinnedAndNotMatching", {"second"}, Signature::Present, false, "Firmware key is not trusted\n", {}},
        // The key is judged before the files are read.
        PinnedCase{
            "NotMatchingWithoutSignature", {"second"}, Signature::Missing, false, "Firmware key is not trusted\n", {}},
        PinnedCase{
            "OnlyAnUnreadablePin", {"not-a-pin"}, Signature::Present, false, "Firmware key is not trusted\n", {}},
        PinnedCase{"OnlyAnEmptyPin", {""}, Signature::Present, false, "Firmware key is not trusted\n", {}},
        PinnedCase{"NoPins", {}, Signature::Present, true, "", {kUnpinned}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PinnedVerify, UnpinnedWarningAtEveryCheck)
{
    TempFolder folder;
    const auto firmware = WriteSignedFirmware(folder, "ups.S19", FirmwareText(), FirstKey());
    SignatureDialog h(folder.Path());
    EXPECT_TRUE(h.dlg->VerifyFirmwareSignature(firmware.string()));
    EXPECT_TRUE(h.dlg->VerifyFirmwareSignature(firmware.string()));
    // The warning is expected twice, so it is not held back after the first check of a dialog. The
    // outer parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(h.backend.LogLines(), (std::vector<std::string>{kUnpinned, kUnpinned}));
}

// --- pins from every place: the system's, narrowed by the user's, narrowed by the configuration in use ---

namespace {

// A level's pins: "first"/"second" stand for the test keys' pins, anything else is written
// as it stands; nullopt: no file at that place, kNotAFile: a folder where the file belongs.
using Level = std::optional<std::vector<std::string>>;
// Place looks for this as the sole entry of a level; among other pins it would be written out as
// an ordinary pin.
const std::string kNotAFile = "(a folder)";

std::string PinsSection(const std::vector<std::string>& pins)
{
    std::string text;
    // Keys are numbered from 1: {"first", "junk"} gives KEYPIN1 with the first key's pin and
    // KEYPIN2=junk.
    for (std::size_t i = 0; i < pins.size(); ++i)
        text += "KEYPIN" + std::to_string(i + 1) + "=" +
                (pins[i] == "first" ? FirstKey().pin : pins[i] == "second" ? SecondKey().pin : pins[i]) + "\n";
    // Without pins the section is left out altogether; an empty KEYPIN line would count as a pin
    // that matches no key.
    return text.empty() ? text : "[SECURITY]\n" + text;
}

// The configuration `pins` ask for at `file`.
void Place(const std::filesystem::path& file, const Level& pins)
{
    // Not even the parent folder is made, so the place is wholly absent.
    if (!pins)
        return;
    std::filesystem::create_directories(file.parent_path());
    // A folder bearing the file's name exists but cannot be read as a configuration.
    if (*pins == std::vector<std::string>{kNotAFile}) {
        std::filesystem::create_directory(file);
        return;
    }
    // An empty list still writes a file with a device section, which is how a file that pins
    // nothing is made.
    std::ofstream(file) << ConfigText({DeviceSection{}}, PinsSection(*pins));
}

struct PlacesCase {
    const char* name;
    Level system;
    Level user;
    // Not optional like the other two: a configuration in use is always written, with or without
    // pins.
    std::vector<std::string> config; // the working folder's, the one in use
    const char* key;                 // the firmware is signed with "first" or "second"
    bool valid;
    // "$SYSTEM", "$USER" and "$CONFIG" stand for the three files.
    std::vector<std::string> log;
};

// Expected in the log only when the pins of a shared place apply; with the working folder's pins
// alone nothing is logged.
const std::string kConfigLine = "Configuration: $CONFIG";
const std::string kSystemPins = "Key pins from $SYSTEM apply";
const std::string kUserPins = "Key pins from $USER apply";
// Expected when the places that pin keys have no usable pin in common, which is more than the
// signing key being absent from the common set.
const std::string kNoKeyEverywhere = "No key is pinned in every place that pins keys: every firmware key is refused";

class PinPlaces : public testing::TestWithParam<PlacesCase> {};

} // namespace

TEST_P(PinPlaces, HoldTheConfigurationInUse)
{
    const PlacesCase& c = GetParam();
    TempFolder work;
    // Stands in for the machine's own folders, so the test does not depend on configurations
    // installed where it runs.
    TempFolder elsewhere;
    const std::filesystem::path system = elsewhere.Path() / "etc" / "korvan" / "IAPConfigFile.ini";
    const std::filesystem::path user = elsewhere.Path() / "home" / "korvan" / "IAPConfigFile.ini";
    const std::filesystem::path config = work.Path() / "IAPConfigFile.ini";
    Place(system, c.system);
    Place(user, c.user);
    Place(config, c.config);
    // The key name is a C string, so it is made a std::string to compare the text and not the
    // pointers.
    const auto firmware = WriteSignedFirmware(work, "ups.S19", FirmwareText(),
                                              std::string(c.key) == "first" ? FirstKey() : SecondKey());

    SignatureDialog h(work.Path());
    const std::string home = (elsewhere.Path() / "home").string();
    // The lambda replaces the environment lookup and answers for XDG_CONFIG_HOME alone. It holds
    // home by reference, so home has to live as long as the dialog may call it. The places are set
    // before loading, because loading is what combines their pins.
    h.dlg->SetSharedConfigPlaces(
        [&](const char* name) { return std::string(name) == "XDG_CONFIG_HOME" ? std::optional(home) : std::nullopt; },
        system.parent_path());
    h.dlg->LoadDeviceConfig();
    testing::internal::CaptureStdout();
    EXPECT_EQ(h.dlg->VerifyFirmwareSignature(firmware.string()), c.valid);
    // Ends the capture; the text is dropped because the verdict and the log are what these cases
    // compare.
    testing::internal::GetCapturedStdout();

    std::vector<std::string> log;
    // Each line is copied because its mark is replaced by the real path, which is known only once
    // the temporary folders exist.
    for (std::string line : c.log) {
        for (const auto& [mark, path] : {std::pair{std::string("$SYSTEM"), system}, std::pair{std::string("$USER"), user},
                                         std::pair{std::string("$CONFIG"), config}})
            if (const std::size_t at = line.find(mark); at != std::string::npos)
                line.replace(at, mark.size(), path.string());
        log.push_back(line);
    }
    EXPECT_EQ(h.backend.LogLines(), log);
}

// The pins that count are those common to the places that pin any. System {first, second} with
// user {second} leaves {second}, so the first key is refused. System {second} with user {first}
// leaves none, so every key is refused. A missing file, or one without pins, takes no part. A
// place with only an unreadable pin does take part and matches nothing, so it locks out even a key
// the configuration pins.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinPlaces,
    testing::Values(
        // With no pins anywhere, any key is taken, with the warning.
        PlacesCase{"NoPinsAnywhere", std::nullopt, std::nullopt, {}, "first", true, {kUnpinned}},
        PlacesCase{"FilesWithoutPins", std::vector<std::string>{}, std::vector<std::string>{}, {}, "first", true,
                   {kUnpinned}},
        PlacesCase{"TheConfigurationAlone", std::nullopt, std::nullopt, {"first"}, "first", true, {}},
        PlacesCase{"TheSystemPinsTheKey", std::vector<std::string>{"first"}, std::nullopt, {}, "first", true,
                   {kConfigLine, kSystemPins}},
        PlacesCase{"TheSystemPinsAnother", std::vector<std::string>{"second"}, std::nullopt, {}, "first", false,
                   {kConfigLine, kSystemPins}},
        // The attack: a shared working folder's configuration pins nothing, the operator's does.
        PlacesCase{"AnUnpinnedConfigurationIsHeldByTheUsers", std::nullopt, std::vector<std::string>{"second"}, {},
                   "first", false, {kConfigLine, kUserPins}},
        PlacesCase{"TheUserNarrowsTheSystem", std::vector<std::string>{"first", "second"},
                   std::vector<std::string>{"second"}, {}, "first", false, {kConfigLine, kSystemPins, kUserPins}},
        PlacesCase{"TheUserKeepsOneOfTheSystems", std::vector<std::string>{"first", "second"},
                   std::vector<std::string>{"first"}, {}, "first", true, {kConfigLine, kSystemPins, kUserPins}},
        PlacesCase{"TheUserCannotAdmitAnotherKey", std::vector<std::string>{"second"},
                   std::vector<std::string>{"first"}, {}, "first", false,
                   {kConfigLine, kSystemPins, kUserPins, kNoKeyEverywhere}},
        PlacesCase{"TheConfigurationCannotAdmitAnotherKey", std::nullopt, std::vector<std::string>{"second"},
                   {"first"}, "first", false, {kConfigLine, kUserPins, kNoKeyEverywhere}},
        PlacesCase{"TheConfigurationNarrows", std::vector<std::string>{"first", "second"}, std::nullopt, {"second"},
                   "second", true, {kConfigLine, kSystemPins}},
        PlacesCase{"TheConfigurationNarrowsOut", std::vector<std::string>{"first", "second"}, std::nullopt,
                   {"second"}, "first", false, {kConfigLine, kSystemPins}},
        PlacesCase{"AUserFileWithoutPinsNarrowsNothing", std::vector<std::string>{"first"},
                   std::vector<std::string>{}, {}, "first", true, {kConfigLine, kSystemPins}},
        // A pin that cannot be read, or pins that cannot be read at all, lock rather than open.
        PlacesCase{"ATypoInTheSystemsPins", std::vector<std::string>{"junk"}, std::nullopt, {"first"}, "first", false,
                   {kConfigLine, "Key pin KEYPIN1 in $SYSTEM is not a SHA-256 fingerprint", kSystemPins,
                    kNoKeyEverywhere}},
        PlacesCase{"TheSystemsPinsCannotBeRead", std::vector<std::string>{kNotAFile}, std::nullopt, {}, "first", false,
                   {kConfigLine,
                    "Can not read the key pins of $SYSTEM: not a regular file; no firmware key is trusted",
                    kSystemPins}}),
    [](const auto& info) { return std::string(info.param.name); });

// Found in the user's folder, the configuration in use is not a place of its own beside
// itself; the system's pins still hold it.
TEST(PinPlaces, TheFileInUseIsNotCountedTwice)
{
    TempFolder work;
    TempFolder elsewhere;
    const std::filesystem::path system = elsewhere.Path() / "etc" / "korvan" / "IAPConfigFile.ini";
    const std::filesystem::path user = elsewhere.Path() / "home" / "korvan" / "IAPConfigFile.ini";
    Place(system, std::vector<std::string>{"first", "second"});
    Place(user, std::vector<std::string>{"second"});
    // Signed with the first key, which the system pins and the user's file does not, so the
    // verdict shows whether the file in use still narrows the choice.
    const auto firmware = WriteSignedFirmware(work, "ups.S19", FirmwareText(), FirstKey());

    SignatureDialog h(work.Path());
    const std::string home = (elsewhere.Path() / "home").string();
    h.dlg->SetSharedConfigPlaces(
        [&](const char* name) { return std::string(name) == "XDG_CONFIG_HOME" ? std::optional(home) : std::nullopt; },
        system.parent_path());
    // The working folder holds no configuration here, so the search goes on to the user's folder.
    h.dlg->ChooseConfiguration(CKorvanDlg::ConfigSource::Search);
    h.dlg->LoadDeviceConfig();
    EXPECT_EQ(h.dlg->ConfigurationFile(), user);
    // Only the system's pins are announced. A line for the user's file would mean it had been
    // counted both as the configuration in use and as a shared place.
    EXPECT_EQ(h.backend.LogLines(), (std::vector<std::string>{"Configuration: " + user.string(),
                                                              "Key pins from " + system.string() + " apply"}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.dlg->VerifyFirmwareSignature(firmware.string()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Firmware key is not trusted\n");
}
