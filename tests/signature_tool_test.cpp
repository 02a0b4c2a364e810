// SPDX-License-Identifier: MIT
// korvan-sign as its users run it, and signatures made by the openssl command line.

#include "FirmwareManifest.h"
#include "KeyPin.h"
#include "SignatureFixture.h"
#include "VerifySignature.h"
#include "XferHex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace {

// Runs the korvan-sign binary through a shell, in scratch folders, and judges it by its exit code,
// its printed text and the files it leaves. Files it has made are also handed to the dialog's own
// check through DialogAccepts, so tool and dialog have to agree on the same bytes. The tests rely
// on three exit codes: 0 for success, 1 for a refusal or a failed operation, 2 for arguments that
// can not be used. One test replaces the tool's signing with the openssl command line and still
// expects the dialog to accept the result.
const std::string kKorvanSign = KORVAN_BINARY_DIR "/tools/korvan-sign";

// The arguments go into the shell line as they are, which lets one string carry several of them. A
// caller therefore has to pass each path through Q, or a blank in it would split it in two.
ProgramRun KorvanSign(const std::string& arguments) { return RunCommand(ShellQuote(kKorvanSign) + " " + arguments); }

std::string Q(const std::filesystem::path& path) { return ShellQuote(path.string()); }

// Gives the dialog a work folder apart from the firmware's, so that key and signature have to be
// found from the firmware's path. The capture is closed before returning because GoogleTest allows
// one capture of standard output at a time; the text is dropped, since callers want the verdict
// alone.
bool DialogAccepts(const std::filesystem::path& firmware)
{
    TempFolder workdir;
    SignatureDialog h(workdir.Path());
    testing::internal::CaptureStdout();
    const bool valid = h.dlg->VerifyFirmwareSignature(firmware.string());
    testing::internal::GetCapturedStdout();
    return valid;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder. The
// fatal assertion in SetUp keeps the test body from running when the tool has not been built,
// instead of letting every exit code look wrong.
class KorvanSignTool : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(std::filesystem::exists(kKorvanSign)) << "build the korvan-sign target first"; }
    TempFolder folder;
};

} // namespace

TEST_F(KorvanSignTool, KeygenSignVerifyRoundTrip)
{
    // The private key goes to a folder of its own, while the public key shares the folder and base
    // name of the firmware: ups.S19 is checked with ups.pub and ups.sig, and verify below is not
    // told where they are.
    const auto key = folder.Path() / "keys" / "signing.pem";
    const auto pub = folder.Path() / "fw" / "ups.pub";
    std::filesystem::create_directories(key.parent_path());
    std::filesystem::create_directories(pub.parent_path());
    const auto firmware = folder.Write("fw/ups.S19", FirmwareText());

    // umask 0 would let a file created with default permissions be world-readable.
    const ProgramRun keygen = RunCommand("umask 000; " + ShellQuote(kKorvanSign) + " keygen --bits 2048 " + Q(key) +
                                         " " + Q(pub));
    ASSERT_EQ(keygen.exitCode, 0) << keygen.Text();
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode carries as well. With the umask at 0 nothing
    // but the tool itself can have narrowed the mode to 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // rfind with position 0 can match only at the start, so this is a "begins with" test. The
    // header matters: the dialog's check refuses a key in the SubjectPublicKeyInfo form.
    EXPECT_EQ(ReadFileBytes(pub).rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);

    // Computed in the test process from the file, then compared with what two commands print, so
    // that an operator can copy the pin from either.
    const std::string pin = KeyPinOfPublicKeyFile(pub.string());
    EXPECT_NE(keygen.Text().find("fingerprint: " + pin + "\n"), std::string::npos) << keygen.Text();
    EXPECT_EQ(KorvanSign("fingerprint " + Q(pub)).Text(), pin + "\n");

    const ProgramRun sign = KorvanSign("sign --key " + Q(key) + " " + Q(firmware));
    ASSERT_EQ(sign.exitCode, 0) << sign.Text();
    const std::string signature = ReadFileBytes(folder.Path() / "fw" / "ups.sig");
    // A 2048-bit signature has 256 bytes; Base64 makes 4 characters of each started group of 3,
    // which is 86 groups or 344 characters. A line end would make it longer.
    EXPECT_EQ(signature.size(), 344u); // one line of Base64 over a 2048-bit signature
    EXPECT_EQ(signature.find_first_of("\r\n"), std::string::npos);

    EXPECT_EQ(KorvanSign("verify " + Q(firmware)).exitCode, 0);
    // The pin is given in upper case here although the tool prints it otherwise: the comparison
    // must not depend on the case of the hex digits.
    EXPECT_EQ(KorvanSign("verify --pin " + Upper(pin) + " " + Q(firmware)).exitCode, 0);
    EXPECT_TRUE(DialogAccepts(firmware));

    // The signature is still good; only the pin belongs to another key. That is a verdict on the
    // firmware, so the code is 1 and not the 2 of a malformed pin.
    const ProgramRun untrusted = KorvanSign("verify --pin " + SecondKey().pin + " " + Q(firmware));
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_EQ(untrusted.Text().rfind("Firmware key is not trusted\n", 0), 0u) << untrusted.Text();

    // The same records with LF line ends, under the old signature. Changing line ends alone is
    // enough to make the check fail.
    folder.Write("fw/ups.S19", FirmwareText("\n"));
    const ProgramRun tampered = KorvanSign("verify " + Q(firmware));
    EXPECT_EQ(tampered.exitCode, 1);
    EXPECT_EQ(tampered.Text().rfind("RSA_verify failed\n", 0), 0u) << tampered.Text();
    EXPECT_FALSE(DialogAccepts(firmware));
}

TEST_F(KorvanSignTool, KeygenNeverOverwritesAPrivateKey)
{
    // The content is no key at all: that the name is taken must be enough for a refusal. The
    // missing fw.pub shows that a refused keygen leaves no public half without its private one.
    const auto key = folder.Write("signing.pem", "somebody's key");
    EXPECT_EQ(KorvanSign("keygen --bits 2048 " + Q(key) + " " + Q(folder.Path() / "fw.pub")).exitCode, 1);
    EXPECT_EQ(ReadFileBytes(key), "somebody's key");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "fw.pub"));
}

TEST_F(KorvanSignTool, SignRefusesToOverwriteTheFirmware)
{
    const auto key = folder.Write("signing.pem", FirstKey().privatePem);
    // The signature's name is the firmware's with its extension replaced by .sig, so for fw.sig
    // the output would be the input itself.
    const auto firmware = folder.Write("fw.sig", FirmwareText());
    EXPECT_EQ(KorvanSign("sign --key " + Q(key) + " " + Q(firmware)).exitCode, 1);
    EXPECT_EQ(ReadFileBytes(firmware), FirmwareText());
}

TEST_F(KorvanSignTool, LinksPlantedAtItsOutputsLeaveTheirTargetsAlone)
{
    // Someone who can write the firmware's folder links FW.sig and FW.pub to files of
    // their choosing, and the private key's name to one that does not exist yet.
    TempFolder elsewhere;
    // Both links lead to this one file in another folder, so a write through either of them shows
    // up as changed content at the end of the test.
    const auto victim = elsewhere.Write("victim", "not for korvan-sign to write");
    const auto dangling = elsewhere.Path() / "would-be-created";
    const auto firmware = folder.Write("ups.S19", FirmwareText());
    const auto key = folder.Write("signing.pem", FirstKey().privatePem);
    std::filesystem::create_symlink(victim, folder.Path() / "ups.sig");
    std::filesystem::create_symlink(victim, folder.Path() / "new.pub");
    // The target does not exist, so a test for existence that follows links would call the name
    // free, and a plain creating open would then make the file at the other end.
    std::filesystem::create_symlink(dangling, folder.Path() / "new.pem");

    EXPECT_EQ(KorvanSign("sign --key " + Q(key) + " " + Q(firmware)).exitCode, 0);
    // The link has been replaced by a regular file, not followed. The public key is added only
    // afterwards: signing needs the private key alone, the dialog's check needs both files.
    EXPECT_FALSE(std::filesystem::is_symlink(folder.Path() / "ups.sig"));
    folder.Write("ups.pub", FirstKey().publicPem);
    EXPECT_TRUE(DialogAccepts(firmware));

    // The private key is never written through a name that is taken, a link included.
    EXPECT_EQ(
        KorvanSign("keygen --bits 2048 " + Q(folder.Path() / "new.pem") + " " + Q(folder.Path() / "new.pub")).exitCode,
        1);
    EXPECT_FALSE(std::filesystem::exists(dangling));
    // Same public key name as in the refused run, still a link, but now with a free name for the
    // private key. A public key file may be replaced, so this run succeeds and puts a regular file
    // where the link was.
    const auto other = folder.Path() / "other.pem";
    EXPECT_EQ(KorvanSign("keygen --bits 2048 " + Q(other) + " " + Q(folder.Path() / "new.pub")).exitCode, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(folder.Path() / "new.pub"));
    EXPECT_EQ(KeyPinOfPublicKeyFile((folder.Path() / "new.pub").string()).size(), 64u);

    EXPECT_EQ(ReadFileBytes(victim), "not for korvan-sign to write");
    // Nothing half written is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so the names are sorted before they are compared.
    // The list must match in full: new.pem is the untouched link, and a leftover temporary file
    // would appear as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.pem", "new.pub", "other.pem", "signing.pem", "ups.S19", "ups.pub",
                                               "ups.sig"}));
}

TEST_F(KorvanSignTool, InputThatIsNoRegularFileIsRefusedAtOnce)
{
    // Firmware, key and signature are in order, which leaves the FIFO as the one reason for a
    // failure.
    const auto firmware = WriteSignedFirmware(folder, "ups.S19", FirmwareText(), FirstKey());
    const auto fifo = folder.Path() / "fifo.pem";
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so a tool that opened it without precaution would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The redirection brings the message into the captured text even if it is printed on standard
    // error.
    const ProgramRun sign = RunCommand(ShellQuote(kKorvanSign) + " sign --key " + Q(fifo) + " " + Q(firmware) +
                                       " 2>&1");
    EXPECT_EQ(sign.exitCode, 1);
    EXPECT_NE(sign.Text().find(fifo.string() + ": not a regular file"), std::string::npos) << sign.Text();
    EXPECT_EQ(KorvanSign("fingerprint " + Q(fifo)).exitCode, 1);
}

// Scripts have to tell "called wrongly" (2) from "checked and refused" (1). A pin of four digits
// is a wrong call, a firmware file that does not exist is a failed check. The plain verify in
// between succeeds on the same files, so the 2 comes from the pin alone.
TEST_F(KorvanSignTool, ArgumentErrorsAreNotVerdicts)
{
    const auto firmware = WriteSignedFirmware(folder, "ups.S19", FirmwareText(), FirstKey());
    EXPECT_EQ(KorvanSign("--help").exitCode, 0);
    EXPECT_EQ(KorvanSign("").exitCode, 2);
    EXPECT_EQ(KorvanSign("verify --pin 1234 " + Q(firmware)).exitCode, 2);
    EXPECT_EQ(KorvanSign("verify " + Q(firmware)).exitCode, 0);
    EXPECT_EQ(KorvanSign("verify " + Q(folder.Path() / "missing.S19")).exitCode, 1);
}

// The format is the standard one: the openssl command line, given the signed form,
// makes a signature that the check accepts.
TEST(OpensslCommandLine, SignatureOverTheSignedFormVerifies)
{
    TempFolder folder;
    // Mixes CR LF line ends with a lone CR, so that the signed form differs from the bytes on disk
    // and a signature over the raw file would not pass.
    const auto firmware = folder.Write("ups.S19", FirmwareText("\r\n") + "S0\rlone CR\n");
    const auto key = folder.Write("signing.pem", FirstKey().privatePem);
    folder.Write("ups.pub", FirstKey().publicPem);
    // ReadWholeFile returns the form that gets signed, not the raw bytes. Writing it out lets
    // openssl hash exactly what the check will hash.
    const Bytes signedForm = ReadWholeFile(firmware.string());
    const auto form = folder.Write("signed-form.bin", std::string(signedForm.begin(), signedForm.end()));
    const auto raw = folder.Path() / "signature.bin";

    // The -w0 keeps the Base64 on one line, as the tool writes it. With && a failure of openssl
    // skips the encoding and reaches the exit code.
    const ProgramRun openssl = RunCommand("openssl dgst -sha256 -sign " + Q(key) + " -out " + Q(raw) + " " + Q(form) +
                                          " && base64 -w0 " + Q(raw) + " > " + Q(folder.Path() / "ups.sig"));
    ASSERT_EQ(openssl.exitCode, 0);
    EXPECT_TRUE(DialogAccepts(firmware));
}

TEST_F(KorvanSignTool, ManifestIsWrittenBesideTheFirmwareAndVerifiedWithIt)
{
    const auto firmware = WriteSignedFirmware(folder, "fw/ups.S19", FirmwareText(), FirstKey());
    const auto key = folder.Write("signing.pem", FirstKey().privatePem);
    // Written unlike its description on purpose: a lower-case name, blanks around the equals sign,
    // the sections in another order and a [PORTS] section.
    const auto config = folder.Write("IAPConfigFile.ini", "[DEVICELIST]\nDEVICECOUNT=1\n[DEVICE0]\nromhead = 0x8000\n"
                                                          "[PORTS]\nCOM1=/dev/ttyUSB0\n");
    // What must remain of the configuration: names in upper case with their section in front, no
    // blanks, sorted, and nothing of [PORTS]. DEVICE0 comes before DEVICELIST because '0' sorts
    // before 'L'. The digest covers these two lines only, not the # lines printed around them.
    const std::string description = "DEVICE0.ROMHEAD=0x8000\nDEVICELIST.DEVICECOUNT=1\n";
    const std::string digest = xferhex::LowerHex(Sha256(description.data(), description.size()));

    const ProgramRun printed = KorvanSign("manifest --print-description --config " + Q(config));
    EXPECT_EQ(printed.exitCode, 0);
    EXPECT_EQ(printed.Text(), "# device description of " + config.string() + "\n" + description + "# sha256 " +
                                  digest + "\n");

    const ProgramRun made = KorvanSign("manifest --key " + Q(key) + " --config " + Q(config) +
                                       " --model KV-1000 --version V1.10 --min-installed V1.2 " + Q(firmware));
    ASSERT_EQ(made.exitCode, 0) << made.Text();
    const auto manifest = folder.Path() / "fw" / "ups.manifest";
    const ManifestParse parsed = ParseFirmwareManifest(ToBytes(ReadFileBytes(manifest)));
    ASSERT_TRUE(parsed.manifest) << parsed.problem;
    // The manifest's digest is compared with one over ReadFileBytes, not over the signed form that
    // the signature check uses.
    const std::string firmwareBytes = ReadFileBytes(firmware);
    EXPECT_EQ(parsed.manifest->firmwareSha256,
              xferhex::LowerHex(Sha256(firmwareBytes.data(), firmwareBytes.size())));
    EXPECT_EQ(parsed.manifest->configSha256, std::vector<std::string>{digest});
    EXPECT_EQ(parsed.manifest->models, std::vector<std::string>{"KV-1000"});
    EXPECT_EQ(parsed.manifest->version, "V1.10");
    EXPECT_EQ(parsed.manifest->minInstalled, "V1.2");
    EXPECT_FALSE(parsed.manifest->allowDowngrade);

    // No option names the manifest: ups.manifest is found beside ups.S19 by the base name, and
    // verify reports on it as well as on the signature.
    const ProgramRun verified = KorvanSign("verify " + Q(firmware));
    EXPECT_EQ(verified.exitCode, 0) << verified.Text();
    EXPECT_NE(verified.Text().find("manifest valid: " + manifest.string()), std::string::npos) << verified.Text();

    // Moved elsewhere, it is found by name; altered, or signed by another key, it is refused.
    const auto moved = folder.Path() / "ups-v1.10.manifest";
    // Manifest and signature have to move together. Here .sig is appended to the manifest's full
    // name, whereas for firmware it replaces the extension.
    std::filesystem::rename(manifest, moved);
    std::filesystem::rename(manifest.string() + ".sig", moved.string() + ".sig");
    EXPECT_EQ(KorvanSign("verify --manifest " + Q(moved) + " " + Q(firmware)).exitCode, 0);
    std::string text = ReadFileBytes(moved);
    // The replacement has the same five characters in length, so the text stays well formed and
    // only the signature can give the change away.
    text.replace(text.find("V1.10"), 5, "V1.99");
    folder.Write("ups-v1.10.manifest", text);
    const ProgramRun altered = KorvanSign("verify --manifest " + Q(moved) + " " + Q(firmware));
    EXPECT_EQ(altered.exitCode, 1);
    EXPECT_NE(altered.Text().find("manifest NOT valid: " + moved.string()), std::string::npos) << altered.Text();

    // Without a version or a configuration there is no manifest to write.
    EXPECT_EQ(KorvanSign("manifest --key " + Q(key) + " --config " + Q(config) + " " + Q(firmware)).exitCode, 2);
    EXPECT_EQ(KorvanSign("manifest --key " + Q(key) + " --version 1 " + Q(firmware)).exitCode, 2);
    EXPECT_EQ(KorvanSign("manifest --key " + Q(key) + " --config-sha256 abc --version 1 " + Q(firmware)).exitCode, 1);
}
