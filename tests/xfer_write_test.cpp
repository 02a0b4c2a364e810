// SPDX-License-Identifier: MIT
// Writing tmp.txt and the binary image.

#include "Sha256.h"
#include "XferFixture.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using xfersrec::Bytes;
using xfersrec::Record;

namespace {

// Puts blocks straight into the list that the writers read, so most tests here need no firmware
// file. Digits are kept as given, two for each byte, and Add does not check their number, which
// lets a test build a block of the wrong length on purpose.
struct WriteFixture : XferFixture {
    void Add(int address, const std::string& digits)
    {
        CRawblock b;
        b.m_nAddress = address;
        b.m_strData = digits;
        xfer.m_RawList.AddTail(b);
    }
};

} // namespace

// The first field counts the bytes after it: 3 of address, 1 of count and 16 of data make 20, or
// 0x14. The address is padded to six digits, and the data digits keep the case they came in.
TEST_F(WriteFixture, TxtLinesInLowerCaseHexWithDataAsStoredAndCrLf)
{
    Add(0x8010, "0102" + FF(14));
    Add(0x12345, "ab" + std::string(30, '0'));
    ASSERT_TRUE(xfer.WriteTxtFile());
    EXPECT_THAT(TxtLines(), ElementsAre("14-008010-10-0102" + std::string(28, 'F') + "\r\n",
                                        "14-012345-10-ab" + std::string(30, '0') + "\r\n"));
}

TEST_F(WriteFixture, BinRecordsAreLengthAddressCountData)
{
    Add(0x8010, "0102" + FF(14));
    Add(0x12345, "ab" + std::string(30, '0'));
    ASSERT_TRUE(xfer.WriteBinFile("tmp.bin"));
    // Length, three address bytes with the highest first, count, then data: 21 bytes in all for 16
    // bytes of data.
    std::vector<std::uint8_t> expected = Bytes({0x14, 0x00, 0x80, 0x10, 0x10, 0x01, 0x02});
    expected.insert(expected.end(), 14, 0xFF);
    const auto second = Bytes({0x14, 0x01, 0x23, 0x45, 0x10, 0xAB});
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), 15, 0x00);
    EXPECT_EQ(Bin(), expected);
}

TEST_F(WriteFixture, RecordsOf32AreThirtySevenBytes)
{
    g_IapParams.RAWDATASIZE = 32;
    for (int i = 0; i < 5; ++i)
        Add(0x8000 + 32 * i, Hex(Counting(32, i)));
    ASSERT_TRUE(xfer.WriteBinFile("tmp.bin"));
    ASSERT_TRUE(xfer.WriteTxtFile());
    EXPECT_EQ(Bin().size(), 5u * 37u);
    // Byte 37 is the first of the second record: 3 + 1 + 32 = 36, or 0x24.
    EXPECT_EQ(Bin()[37], 0x24);
    EXPECT_EQ(TxtLines()[1].substr(0, 13), "24-008020-20-");
}

TEST_F(WriteFixture, RelativeImageNameIsInTheWorkingFolder)
{
    Add(0x8000, FF(16));
    TempFolder elsewhere;
    ASSERT_TRUE(xfer.WriteBinFile("image.bin"));
    // An absolute name must be taken as it is and not placed under the working folder.
    ASSERT_TRUE(xfer.WriteBinFile((elsewhere.Path() / "abs.bin").string()));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "image.bin"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere.Path() / "abs.bin"));
}

TEST_F(WriteFixture, FilesThatCannotBeWrittenAreReported)
{
    Add(0x8000, FF(16));
    // The folder does not exist, so neither file can be created; the boxes must come in the order
    // of the two calls.
    xfer.SetWorkingFolder(folder.Path() / "no such folder");
    EXPECT_FALSE(xfer.WriteTxtFile());
    EXPECT_FALSE(xfer.WriteBinFile("tmp.bin"));
    EXPECT_THAT(boxes, ElementsAre("TXT File Write Error !", "BIN File Write Error !"));
}

TEST_F(WriteFixture, RecordOfAnotherLengthThanTheRecordSizeIsNeverWritten)
{
    // The transfers step through the image in records of RAWDATASIZE + 5 bytes.
    Add(0x8000, FF(16));
    ASSERT_TRUE(xfer.WriteBinFile("tmp.bin"));
    // The first block in the list stays valid, so a writer that checked lengths only while writing
    // over tmp.bin would already have changed it. Comparing with this copy shows that it did not.
    const auto before = Bin();
    // 17 data bytes would make a record of 22 bytes, and a reader stepping by 21 would be one byte
    // off from there on.
    Add(0x8010, FF(17));
    EXPECT_FALSE(xfer.WriteBinFile("tmp.bin"));
    EXPECT_THAT(boxes, ElementsAre("BIN File Write Error !"));
    EXPECT_EQ(Bin(), before);
}

TEST_F(WriteFixture, DigitsOfEitherCaseGiveOneByteAndShowAsWritten)
{
    g_IapParams.IAPMARK = 0x8010;
    // The bytes at 0x8000 and 0x8001 come in lower case and the one at 0x8002 in upper case, and
    // all three fall into one record of 16.
    ASSERT_TRUE(
        Prepare(FirmwareFile({"S00600004844521B", Record("S1", 0x8000, Bytes({0xAB, 0xAB}), true),
                              Record("S1", 0x8002, Bytes({0xAB})), Record("S1", 0x8010, Counting(16)), "S9030000FC"})));
    const auto bin = Bin();
    ASSERT_GE(bin.size(), 8u);
    // Data starts at index 5, after the length, three address bytes and the count.
    EXPECT_EQ(bin[5], 0xAB);
    EXPECT_EQ(bin[6], 0xAB);
    EXPECT_EQ(bin[7], 0xAB);
    EXPECT_EQ(TxtLines()[0].substr(0, 19), "14-008000-10-ababAB");
    EXPECT_THAT(boxes, IsEmpty());
}

TEST_F(WriteFixture, LinksPlantedAtTheScratchFilesLeaveTheirTargetsAlone)
{
    // Someone with write access to the working folder links tmp.bin to a file of theirs
    // choosing and tmp.txt to a name that does not exist yet.
    TempFolder elsewhere;
    const auto victim = elsewhere.Write("root-only", "not for the tool to write");
    const auto dangling = elsewhere.Path() / "would-be-created";
    // One link has a target that could be overwritten, the other a target that opening for writing
    // would create.
    std::filesystem::create_symlink(victim, folder.Path() / "tmp.bin");
    std::filesystem::create_symlink(dangling, folder.Path() / "tmp.txt");
    Add(0x8000, FF(16));
    ASSERT_TRUE(xfer.WriteBinFile("tmp.bin"));
    ASSERT_TRUE(xfer.WriteTxtFile());
    EXPECT_EQ(xfersrec::ReadBinary(victim.string()),
              Bytes({'n', 'o', 't', ' ', 'f', 'o', 'r', ' ', 't', 'h', 'e', ' ', 't',
                     'o', 'o', 'l', ' ', 't', 'o', ' ', 'w', 'r', 'i', 't', 'e'}));
    EXPECT_FALSE(std::filesystem::exists(dangling));
    // symlink_status looks at the name itself. A plain status would follow a link that was left in
    // place and could report its target as a regular file.
    for (const char* name : {"tmp.bin", "tmp.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder.Path() / name))) << name;
    EXPECT_EQ(Bin().size(), 21u);
}

TEST_F(WriteFixture, DigestIsOfTheBytesWrittenAndGoneAfterAFailure)
{
    g_IapParams.RAWDATASIZE = 32;
    // More than one buffer's worth, so that the digest spans several writes.
    for (int i = 0; i < 4000; ++i)
        Add(0x8000 + 32 * i, Hex(Counting(32, i)));
    ASSERT_TRUE(xfer.WriteBinFile("tmp.bin"));
    const auto bin = Bin();
    // 148000 bytes; the last block starts at 0x8000 + 32 * 3999 = 0x273E0, which still fits the
    // three address bytes.
    ASSERT_EQ(bin.size(), 4000u * 37u);
    EXPECT_EQ(xfer.WrittenImageDigest(), Sha256(bin.data(), bin.size()));

    std::filesystem::remove(folder.Path() / "tmp.bin");
    // A directory at the name makes the write fail, since a file cannot take its place.
    std::filesystem::create_directory(folder.Path() / "tmp.bin");
    EXPECT_FALSE(xfer.WriteBinFile("tmp.bin"));
    // The digest of the first write must not survive, or it would seem to vouch for an image that
    // was not written.
    EXPECT_TRUE(xfer.WrittenImageDigest().empty());
    EXPECT_THAT(boxes, ElementsAre("BIN File Write Error !"));
}
