// SPDX-License-Identifier: MIT
// The signed form of a file, the digest over it and the Base64 of the .sig file.

#include "SignatureFixture.h"
#include "SignatureSigning.h"
#include "VerifySignature.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

using namespace std::string_literals;

struct SignedFormCase {
    const char* name;
    std::string stored;
    std::string signedForm;
};

class SignedForm : public testing::TestWithParam<SignedFormCase> {};

TEST_P(SignedForm, IsTheTextModeReadingPaddedToTheFileSize)
{
    TempFolder folder;
    const auto path = folder.Write("fw.S19", GetParam().stored);
    const Bytes content = ReadWholeFile(path.string());
    EXPECT_EQ(content.size(), GetParam().stored.size());
    EXPECT_EQ(content, ToBytes(GetParam().signedForm));
    // The digest taken run by run, without making the form, is the digest of the form.
    EXPECT_EQ(Sha256OfSignedForm(ToBytes(GetParam().stored)), Sha256(content));
}

INSTANTIATE_TEST_SUITE_P(
    ReadWholeFile, SignedForm,
    testing::Values(SignedFormCase{"LfKeptAsStored", "S0\nS9\n", "S0\nS9\n"},
                    SignedFormCase{"CrLfReadAsLfWithAZeroPerDroppedCr", "S0\r\nS9\r\n", "S0\nS9\n\0\0"s},
                    SignedFormCase{"LoneCrKept", "S0\rS9\r", "S0\rS9\r"},
                    SignedFormCase{"CrCrLfKeepsTheFirstCr", "S0\r\r\nS9", "S0\r\nS9\0"s},
                    SignedFormCase{"CrAtTheEndKept", "S9\r", "S9\r"},
                    SignedFormCase{"SubstituteEndsTheData", "S0\x1AS9\r\n", "S0\0\0\0\0\0"s},
                    SignedFormCase{"CrBeforeSubstituteKept", "S0\r\x1A\n", "S0\r\0\0"s},
                    SignedFormCase{"ZeroBytesKept", "S0\0S9"s, "S0\0S9"s}, SignedFormCase{"EmptyFile", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWholeFile, FileThatCannotBeReadRaises)
{
    TempFolder folder;
    EXPECT_THROW(ReadWholeFile((folder.Path() / "missing.S19").string()), std::runtime_error);
    EXPECT_THROW(ReadWholeFile(folder.Path().string()), std::runtime_error); // a folder has no size
    // A FIFO nobody writes into, or a device, is refused at once rather than waited on.
    const auto fifo = folder.Path() / "fifo.S19";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
        try {
            ReadWholeFile(path);
            ADD_FAILURE() << path << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": not a regular file");
        }
    }
}

TEST(Sha256OfFile, DigestsTheSignedForm)
{
    TempFolder folder;
    // SHA-256("abc") from FIPS 180-2.
    const Bytes abc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                       0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(Sha256OfFile(folder.Write("abc.S19", "abc").string()), abc);
    EXPECT_EQ(Sha256OfFile(folder.Write("crlf.S19", "abc\r\n").string()), Sha256(ToBytes("abc\n\0"s)));
}

TEST(Base64, DecodesWhatTheSignerEncodes)
{
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 384u, 512u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<unsigned char>(i * 37 + 11);
        const std::string text = Base64Encode(data);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4) << length;
        EXPECT_EQ(text.find('\n'), std::string::npos) << length;
        EXPECT_EQ(Base64Decode(text), data) << length;
    }
    EXPECT_EQ(Base64Encode(Bytes(256, 0xA5)).size(), 344u); // a 2048-bit signature
}

TEST(Base64, LineEndAndZeroPaddingAfterTheTextAreIgnored)
{
    // A .sig saved by an editor ends in a line end; read in text mode it also brings the
    // zero bytes of the signed form.
    EXPECT_EQ(Base64Decode("aGVsbG8=\n"), ToBytes("hello"));
    EXPECT_EQ(Base64Decode("aGVsbG8=\n\0"s), ToBytes("hello"));
    EXPECT_TRUE(Base64Decode("").empty());
}
