// SPDX-License-Identifier: MIT
// The check at "Update Firmware": which firmware, key and signature files pass, and the
// lines a failure leaves on standard output.

#include "SignatureFixture.h"
#include "VerifySignature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace std::string_literals;

namespace {

// Exercises the firmware check with real keys and files in scratch folders. The parameterised test
// writes firmware, key and signature, alters one of them, and then compares the verdict, the exact
// standard output, the log line and the digest the dialog keeps. The order matters: signing comes
// first and the change after it, so the signature covers the state before the change. The
// remaining tests cover files that are not regular, the number of reads, the functions below the
// dialog, and the rule that derives key and signature names from the firmware's path.
const std::string kUnpinned = "Warning: the firmware key is not pinned in IAPConfigFile.ini";
// These two are compared as the whole output, line end included. A signature or firmware file that
// can not be read prints neither; those cases expect an empty string.
const std::string kBadKey = "PEM_read_bio_RSAPublicKey failed\n";
const std::string kBadSignature = "RSA_verify failed\n";

// The search goes on behind the inserted text. Turning "\n" into "\r\n" depends on that: in "a\nb"
// the match is at 1, the next search starts at 3, and the new "\n" at 2 is not found again.
// Otherwise the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs the dialog's check the way "Update Firmware" does and keeps what it printed.
struct CheckRun {
    bool valid = false;
    std::string printed;
};
// GoogleTest allows one capture of standard output at a time, so a test must not have its own
// capture open when it calls this.
CheckRun RunCheck(CKorvanDlg& dlg, const std::filesystem::path& firmware)
{
    testing::internal::CaptureStdout();
    CheckRun run;
    run.valid = dlg.VerifyFirmwareSignature(firmware.string());
    run.printed = testing::internal::GetCapturedStdout();
    return run;
}

} // namespace

// SubjectPublicKeyInfo is the same good key in the other PEM form; it has to fail like a missing
// file.
enum class KeyFile { Good, SubjectPublicKeyInfo, Missing };
// Empty writes a file of no bytes, Missing writes none, and the outcomes differ: the first is
// reported as a failed verification, the second prints nothing.
enum class SigFile { Good, ByOtherKey, OfOtherFile, Empty, Missing, WithLineEnd };
// Applied after the signature has been made, so each value but None leaves a signature for content
// that is no longer there.
enum class Change { None, CrLfToLf, LfToCrLf, DataByte, FirmwareRemoved };

struct VerifyCase {
    // Becomes part of the GoogleTest name, so it has to be unique in the table and made of letters
    // and digits.
    const char* name;
    std::string firmware; // as signed
    KeyFile key;
    SigFile sig;
    Change change;
    bool valid;
    std::string printed;
};

// The instantiated suite is registered as Cases/VerifyFirmware, which is why the plain tests
// further down can use the suite name VerifyFirmware without sharing this fixture.
class VerifyFirmware : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyFirmware, AcceptsOnlyAnAuthenticFile)
{
    const VerifyCase& c = GetParam();
    TempFolder folder;
    const auto firmware = folder.Write("fw/ups.S19", c.firmware);
    const SignatureFiles files = SignatureFilesFor(firmware.string());

    // Missing matches neither condition, so no key file is written. The unnamed streams are closed
    // at the end of their statement, before anything reads the files.
    if (c.key == KeyFile::Good)
        std::ofstream(files.key, std::ios::binary) << FirstKey().publicPem;
    if (c.key == KeyFile::SubjectPublicKeyInfo)
        std::ofstream(files.key, std::ios::binary) << FirstKey().spkiPem;

    std::string signature;
    switch (c.sig) {
    case SigFile::Good: signature = SignFirmwareFile(firmware.string(), FirstKey().privatePem); break;
    case SigFile::WithLineEnd: signature = SignFirmwareFile(firmware.string(), FirstKey().privatePem) + "\r\n"; break;
    case SigFile::ByOtherKey: signature = SignFirmwareFile(firmware.string(), SecondKey().privatePem); break;
    case SigFile::OfOtherFile:
        // A proper signature by the right key, but over a text with one more record. It is signed
        // outside fw/, so the file under test stays alone there.
        signature = SignFirmwareFile(folder.Write("other.S19", FirmwareText() + "S9030000FC\r\n").string(),
                                     FirstKey().privatePem);
        break;
    case SigFile::Empty:
    case SigFile::Missing: break;
    }
    // Tells the two empty cases apart: for Empty the stream still creates the file, with nothing
    // in it.
    if (c.sig != SigFile::Missing)
        std::ofstream(files.signature, std::ios::binary) << signature;

    switch (c.change) {
    case Change::None: break;
    case Change::CrLfToLf: folder.Write("fw/ups.S19", ReplaceAll(c.firmware, "\r\n", "\n")); break;
    // Meant for text without any CR. On CR LF text it would produce CR CR LF, which is a different
    // change.
    case Change::LfToCrLf: folder.Write("fw/ups.S19", ReplaceAll(c.firmware, "\n", "\r\n")); break;
    // Alters one hex digit and keeps the length. The firmware text has to contain A54DCA18;
    // without it the file would stay as signed and the case would report a valid file.
    case Change::DataByte: folder.Write("fw/ups.S19", ReplaceAll(c.firmware, "A54DCA18", "A54DCA19")); break;
    case Change::FirmwareRemoved: std::filesystem::remove(firmware); break;
    }

    SignatureDialog h(folder.Path());
    const CheckRun run = RunCheck(*h.dlg, firmware);

    EXPECT_EQ(run.valid, c.valid);
    EXPECT_EQ(run.printed, c.printed);
    // Without pins each check tells the operator, whatever its outcome.
    EXPECT_EQ(h.backend.LogLines(), std::vector<std::string>{kUnpinned});
    // The digest is kept only for a file that passed. After a failure it must be empty, so that
    // nothing later can take it for a verified one.
    if (c.valid)
        EXPECT_EQ(h.dlg->m_verifiedFirmwareDigest, Sha256OfFile(firmware.string()));
    else
        EXPECT_TRUE(h.dlg->m_verifiedFirmwareDigest.empty());
}

const std::string kLf = FirmwareText("\n");
const std::string kCrLf = FirmwareText("\r\n");

// MissingKeyAndSignature shows the order of the check: the key's failure is reported, not the
// absent signature. LoneCrAndSubstituteInside holds a CR without LF and the byte 0x1A, which
// Windows text mode takes for the end of a file; neither may cut the content short. The two line
// end cases fail in both directions although the records read the same, because the length of the
// file is part of the signed form.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyFirmware,
    testing::Values(
        VerifyCase{"GoodFile", kCrLf, KeyFile::Good, SigFile::Good, Change::None, true, ""},
        VerifyCase{"GoodFileWithLfLineEnds", kLf, KeyFile::Good, SigFile::Good, Change::None, true, ""},
        VerifyCase{"LoneCrAndSubstituteInside", "S0\rS1\r\n\x1AS9\r\n", KeyFile::Good, SigFile::Good, Change::None,
                   true, ""},
        VerifyCase{"SignatureFileWithLineEnd", kCrLf, KeyFile::Good, SigFile::WithLineEnd, Change::None, true, ""},
        VerifyCase{"MissingKey", kCrLf, KeyFile::Missing, SigFile::Good, Change::None, false, kBadKey},
        VerifyCase{"MissingKeyAndSignature", kCrLf, KeyFile::Missing, SigFile::Missing, Change::None, false, kBadKey},
        VerifyCase{"SubjectPublicKeyInfoKey", kCrLf, KeyFile::SubjectPublicKeyInfo, SigFile::Good, Change::None, false,
                   kBadKey},
        VerifyCase{"MissingSignature", kCrLf, KeyFile::Good, SigFile::Missing, Change::None, false, ""},
        VerifyCase{"EmptySignature", kCrLf, KeyFile::Good, SigFile::Empty, Change::None, false, kBadSignature},
        VerifyCase{"SignatureByAnotherKey", kCrLf, KeyFile::Good, SigFile::ByOtherKey, Change::None, false,
                   kBadSignature},
        VerifyCase{"SignatureOfAnotherFile", kCrLf, KeyFile::Good, SigFile::OfOtherFile, Change::None, false,
                   kBadSignature},
        VerifyCase{"CrLfTurnedIntoLfAfterSigning", kCrLf, KeyFile::Good, SigFile::Good, Change::CrLfToLf, false,
                   kBadSignature},
        VerifyCase{"LfTurnedIntoCrLfAfterSigning", kLf, KeyFile::Good, SigFile::Good, Change::LfToCrLf, false,
                   kBadSignature},
        VerifyCase{"DataChangedAfterSigning", kCrLf, KeyFile::Good, SigFile::Good, Change::DataByte, false,
                   kBadSignature},
        VerifyCase{"FirmwareFileGone", kCrLf, KeyFile::Good, SigFile::Good, Change::FirmwareRemoved, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyFirmware, FileThatIsNoRegularFileFailsAtOnceAndIsNamed)
{
    // A FIFO nobody writes into, or a link to an endless device, in place of one of the
    // three files: the check ends at once, and the operator learns which file it was.
    struct Case {
        const char* file; // which of the three is replaced
        std::string printed;
    };
    // An unreadable key counts as a key failure and prints its line. For the other two files
    // standard output stays empty, and the log is the only place that names them.
    for (const Case& c : {Case{"ups.pub", kBadKey}, Case{"ups.sig", ""}, Case{"ups.S19", ""}}) {
        for (bool fifo : {true, false}) {
            TempFolder folder;
            const auto firmware = WriteSignedFirmware(folder, "ups.S19", kCrLf, FirstKey());
            const auto replaced = folder.Path() / c.file;
            // Neither mkfifo nor create_symlink replaces an existing file, so the name has to be
            // freed first.
            std::filesystem::remove(replaced);
            if (fifo)
                ASSERT_EQ(::mkfifo(replaced.c_str(), 0600), 0);
            else
                std::filesystem::create_symlink("/dev/zero", replaced);

            SignatureDialog h(folder.Path());
            const CheckRun run = RunCheck(*h.dlg, firmware);
            EXPECT_FALSE(run.valid) << c.file;
            EXPECT_EQ(run.printed, c.printed) << c.file;
            // Drops the warning about the missing pin that the check has just logged, so the
            // comparison sees the problem line alone. The dialog remembers the problem from the
            // check and logs it in this separate call.
            h.backend.ClearTranscript();
            h.dlg->LogSignatureFileProblem();
            EXPECT_EQ(h.backend.LogLines(),
                      std::vector<std::string>{"Can not read " + replaced.string() + ": not a regular file"})
                << c.file;
        }
    }
}

TEST(VerifyFirmware, EachFileIsReadOnceAndTheDigestIsOfThoseBytes)
{
    TempFolder folder;
    const auto firmware = WriteSignedFirmware(folder, "ups.S19", kCrLf, FirstKey());
    // Declared before the harness, which keeps using it, so that it is destroyed after it.
    WatchingFileReader reader;
    DialogHarness h(folder.Path(), nullptr, &reader);
    h.dlg->DoDataExchange();
    // From its second read on the firmware would be another file: a check that read it
    // twice could pass on one and hand back the digest of the other.
    reader.Substitute(firmware, 2, kLf);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(h.dlg->VerifyFirmwareSignature(firmware.string()));
    testing::internal::GetCapturedStdout();
    // One read for each of the three files and three in total, which together rule out a fourth
    // file being read as well.
    for (const char* name : {"ups.S19", "ups.pub", "ups.sig"})
        EXPECT_EQ(reader.Reads(folder.Path() / name), 1) << name;
    EXPECT_EQ(reader.AllReads(), 3);
    EXPECT_EQ(h.dlg->m_verifiedFirmwareDigest, Sha256OfFile(firmware.string()));
    EXPECT_TRUE(h.dlg->m_signatureFileProblem.empty());
}

TEST(VerifyFirmware, DigestIsTheSignedFormThatWasVerified)
{
    TempFolder folder;
    const auto firmware = WriteSignedFirmware(folder, "ups.S19", "S0\r\nS9\r\n", FirstKey());
    Bytes digest;
    testing::internal::CaptureStdout();
    const bool valid = VerifySignatureDigest(firmware.string(), (folder.Path() / "ups.sig").string(),
                                             (folder.Path() / "ups.pub").string(), {}, &digest);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(valid);
    // The 8 bytes of the file become the 6 bytes "S0\nS9\n" once each CR LF is an LF, and two zero
    // bytes fill them up to 8 again. A file that had LF from the start would have no zeros, hence
    // another digest. The s suffix is needed: a plain C string would end at the first zero.
    EXPECT_EQ(digest, Sha256(ToBytes("S0\nS9\n\0\0"s)));
}

TEST(VerifyFirmware, FreeFunctionRaisesForAMissingSignatureFile)
{
    // Below the dialog the error passes through; only the dialog turns it into false.
    TempFolder folder;
    const auto firmware = folder.Write("ups.S19", kCrLf);
    // The key is present and good, so the check gets past it and the missing signature is what
    // raises the error.
    std::ofstream(folder.Path() / "ups.pub") << FirstKey().publicPem;
    EXPECT_THROW(
        VerifySignature(firmware.string(), (folder.Path() / "ups.sig").string(), (folder.Path() / "ups.pub").string()),
        std::runtime_error);
}

// --- which key and signature files belong to a firmware file ---

TEST(SignatureFilesFor, CutsThePathAtItsLastDot)
{
    // The cut is made in the whole path, not in the file name. In D:\fw.old\image the last dot
    // belongs to the folder, so the result is D:\fw.pub, one level up. A name without any dot just
    // gets the extension appended.
    struct {
        const char* firmware;
        const char* key;
        const char* signature;
    } const cases[] = {
        {"D:\\fw\\ups.S19", "D:\\fw\\ups.pub", "D:\\fw\\ups.sig"},
        {"D:\\fw\\image", "D:\\fw\\image.pub", "D:\\fw\\image.sig"},
        {"D:\\fw.old\\image", "D:\\fw.pub", "D:\\fw.sig"},
        {"/srv/fw/ups.v2.mot", "/srv/fw/ups.v2.pub", "/srv/fw/ups.v2.sig"},
        {"/srv/fw.old/image", "/srv/fw.pub", "/srv/fw.sig"},
        {"image", "image.pub", "image.sig"},
    };
    for (const auto& c : cases) {
        const SignatureFiles files = SignatureFilesFor(c.firmware);
        EXPECT_EQ(files.key, c.key) << c.firmware;
        EXPECT_EQ(files.signature, c.signature) << c.firmware;
    }
}

struct BaseNameCase {
    const char* name;
    const char* firmware; // in the working folder
    const char* base;     // where the real .pub and .sig lie
    const char* decoy;    // where a wrong rule would look
};

class VerifyFirmwareBaseName : public testing::TestWithParam<BaseNameCase> {};

// Puts a working pair under the right base name and a misleading one under the decoy. If either
// file were taken from the decoy, the key would not match or the signature would not decode, so a
// valid result proves that both came from the right place.
TEST_P(VerifyFirmwareBaseName, FindsKeyAndSignatureByTheBaseName)
{
    const BaseNameCase& c = GetParam();
    TempFolder folder;
    // The "no dot" case is only one when the folder itself has none.
    ASSERT_EQ(folder.Path().string().find('.'), std::string::npos) << "set TMPDIR to a path without '.'";

    const auto firmware = folder.Write(c.firmware, kCrLf);
    const std::string signature = SignFirmwareFile(firmware.string(), FirstKey().privatePem);
    folder.Write(std::string(c.base) + ".pub", FirstKey().publicPem);
    folder.Write(std::string(c.base) + ".sig", signature);
    // Files under the names a wrong rule would pick: another key, and a signature that
    // does not decode.
    folder.Write(std::string(c.decoy) + ".pub", SecondKey().publicPem);
    folder.Write(std::string(c.decoy) + ".sig", "not base64");

    SignatureDialog h(folder.Path());
    const CheckRun run = RunCheck(*h.dlg, firmware);
    EXPECT_TRUE(run.valid);
    EXPECT_EQ(run.printed, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyFirmwareBaseName,
                         testing::Values(BaseNameCase{"ExtensionReplaced", "fw/ups.S19", "fw/ups", "fw/ups.S19"},
                                         BaseNameCase{"LastDotOfSeveral", "fw/ups.v2.S19", "fw/ups.v2", "fw/ups"},
                                         BaseNameCase{"NoDot", "fw/image", "fw/image", "fw/image.S19"},
                                         BaseNameCase{"DotOnlyInAFolder", "fw.old/image", "fw", "fw.old/image"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Verifies the sample against the key and signature files stored with it. Since line ends count, a
// checkout that converts them makes this fail just like a changed record would.
TEST(VerifyFirmware, BundledSampleIsSigned)
{
    const std::string sample = KORVAN_SOURCE_DIR "/samples/ups-fw.S19";
    const SignatureFiles files = SignatureFilesFor(sample);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(VerifySignature(sample, files.signature, files.key)) << "run tools/sign-samples.sh";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
