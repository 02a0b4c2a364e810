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

const std::string kUnpinned = "Warning: the firmware key is not pinned in IAPConfigFile.ini";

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
    const Bytes digest = Sha256(PemBody(FirstKey().publicPem));
    std::string hex;
    for (unsigned char b : digest) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(KeyPinOfPublicKeyFile(pub.string()), hex);
    EXPECT_EQ(FirstKey().pin, hex);
    EXPECT_NE(FirstKey().pin, SecondKey().pin);
}

TEST(KeyPin, OfAFileWithoutAnRsaPublicKeyRaises)
{
    TempFolder folder;
    EXPECT_THROW(KeyPinOfPublicKeyFile(folder.Write("spki.pub", FirstKey().spkiPem).string()), std::runtime_error);
    EXPECT_THROW(KeyPinOfPublicKeyFile((folder.Path() / "missing.pub").string()), std::runtime_error);
}

TEST(KeyPin, NormalizesHandWrittenFingerprints)
{
    const std::string pin = FirstKey().pin;
    EXPECT_EQ(NormalizeKeyPin(pin), pin);
    EXPECT_EQ(NormalizeKeyPin(Upper(pin)), pin);
    EXPECT_EQ(NormalizeKeyPin(Upper(WithColons(pin))), pin);
    EXPECT_EQ(NormalizeKeyPin("  " + pin + "\t"), pin);

    for (const std::string& bad : {std::string(), pin.substr(1), pin + "0", "g" + pin.substr(1),
                                   pin.substr(0, 32) + " " + pin.substr(32), std::string("sha256:") + pin})
        EXPECT_EQ(NormalizeKeyPin(bad), std::nullopt) << bad;
}

// --- [SECURITY] of IAPConfigFile.ini ---

struct PinsConfigCase {
    const char* name;
    std::string section;
    std::vector<std::string> pins;
    std::vector<std::string> log;
};

class TrustedKeyPins : public testing::TestWithParam<PinsConfigCase> {};

TEST_P(TrustedKeyPins, AreReadFromTheSecuritySection)
{
    TempFolder folder;
    SignatureDialog h(folder.Path());
    h.dlg->LoadTrustedKeyPins(CIniFile::Parse(GetParam().section));
    EXPECT_EQ(h.dlg->m_trustedKeyPins, GetParam().pins);
    EXPECT_EQ(h.backend.LogLines(), GetParam().log);
}

const std::string kPin1 = std::string(64, 'a');
const std::string kPin2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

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

TEST(TrustedKeyPins, AreLoadedWithTheDeviceConfiguration)
{
    TempFolder folder;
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
    std::string printed;
    std::vector<std::string> log;
};

class PinnedVerify : public testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedVerify, TrustsOnlyPinnedKeys)
{
    const PinnedCase& c = GetParam();
    TempFolder folder;
    const auto firmware = WriteSignedFirmware(folder, "ups.S19", FirmwareText(), FirstKey());
    if (c.signature == Signature::Missing)
        std::filesystem::remove(folder.Path() / "ups.sig");

    SignatureDialog h(folder.Path());
    for (const std::string& pin : c.pins)
        h.dlg->m_trustedKeyPins.push_back(pin == "first"    ? Upper(WithColons(FirstKey().pin))
                                          : pin == "second" ? SecondKey().pin
                                                            : pin);

    testing::internal::CaptureStdout();
    const bool valid = h.dlg->VerifyFirmwareSignature(firmware.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(h.backend.LogLines(), c.log);
}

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
    EXPECT_EQ(h.backend.LogLines(), (std::vector<std::string>{kUnpinned, kUnpinned}));
}
