// SPDX-License-Identifier: MIT
// Grouping the data bytes into raw blocks of RAWDATASIZE bytes.

#include "XferFixture.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using xfersrec::Record;

namespace {

struct BlockText {
    int count;
    int address;
    int length;
    std::string data;
    bool operator==(const BlockText&) const = default;
};

std::ostream& operator<<(std::ostream& os, const BlockText& b)
{
    return os << std::hex << b.count << "-" << b.address << "-" << b.length << "-" << b.data;
}

BlockText Text(const CRawblock& b) { return {b.m_nCount, b.m_nAddress, b.m_nDataLen, b.m_strData}; }

struct BlocksFixture : XferFixture {
    // Bytes at first..last whose value is the address's low byte.
    void AddBytes(int first, int last, const char* type = "S1")
    {
        for (int a = first; a <= last; ++a) {
            CS19block entry;
            entry.m_strType = type;
            entry.m_nAddress = a;
            entry.m_strData = Hex({static_cast<std::uint8_t>(a)});
            xfer.m_S19List.AddTail(entry);
        }
    }
    std::vector<BlockText> Blocks() const
    {
        std::vector<BlockText> blocks;
        for (const CRawblock& b : xfer.m_RawList)
            blocks.push_back(Text(b));
        return blocks;
    }
    static std::string Run(int first, int last)
    {
        std::string s;
        for (int a = first; a <= last; ++a)
            s += Hex({static_cast<std::uint8_t>(a)});
        return s;
    }
};

} // namespace

TEST_F(BlocksFixture, HolesAndEndsAreFilledAndTheFirstByteGetsAFrontBlock)
{
    AddBytes(0x8000, 0x8005);
    AddBytes(0x8008, 0x800F);
    AddBytes(0x8012, 0x8013);
    ASSERT_TRUE(xfer.BuildRawBlockList());
    EXPECT_THAT(Blocks(), ElementsAre(BlockText{0x14, 0x8000, 16, "00" + FF(15)},
                                      BlockText{0x14, 0x8000, 16, Run(0x8000, 0x8005) + FF(2) + Run(0x8008, 0x800F)},
                                      BlockText{0x14, 0x8010, 16, FF(2) + Run(0x8012, 0x8013) + FF(12)}));
}

TEST_F(BlocksFixture, BlockShapesByRecordSize)
{
    struct Case {
        const char* name;
        int R;
        std::vector<std::pair<int, int>> ranges;
        std::vector<BlockText> expected; // after the front block
    };
    const std::vector<Case> cases = {
        {"R 16: twelve bytes to the chunk's end get four 0xFF in front",
         16,
         {{0x8014, 0x801F}},
         {{0x14, 0x8010, 16, FF(4) + Run(0x8014, 0x801F)}}},
        {"R 32: a 16-byte boundary inside a chunk is filled at its end, into the next chunk",
         32,
         {{0x8000, 0x801F}, {0x8030, 0x803F}, {0x8040, 0x805F}},
         {{0x24, 0x8000, 32, Run(0x8000, 0x801F)},
          {0x24, 0x8030, 32, Run(0x8030, 0x803F) + FF(16)},
          {0x24, 0x8040, 32, Run(0x8040, 0x805F)}}},
        {"R 32: inside its chunk, reaching neither end",
         32,
         {{0x8024, 0x8027}},
         {{0x24, 0x8020, 32, FF(4) + Run(0x8024, 0x8027) + FF(24)}}},
        {"R 64: running to the chunk's end from off a boundary",
         64,
         {{0x8078, 0x807F}},
         {{0x44, 0x8040, 64, FF(56) + Run(0x8078, 0x807F)}}},
        {"R 16: a single byte gives its front block and its own",
         16,
         {{0x8123, 0x8123}},
         {{0x14, 0x8120, 16, FF(3) + "23" + FF(12)}}},
    };
    for (const Case& c : cases) {
        g_IapParams.RAWDATASIZE = static_cast<std::uint8_t>(c.R);
        xfer.m_S19List.RemoveAll();
        for (auto [first, last] : c.ranges)
            AddBytes(first, last);
        ASSERT_TRUE(xfer.BuildRawBlockList()) << c.name;
        auto blocks = Blocks();
        ASSERT_EQ(blocks.size(), c.expected.size() + 1) << c.name;
        EXPECT_EQ(blocks[0].address & ~(c.R - 1), c.ranges[0].first & ~(c.R - 1)) << c.name;
        EXPECT_THAT(std::vector<BlockText>(blocks.begin() + 1, blocks.end()), ElementsAreArray(c.expected)) << c.name;
    }
}

TEST_F(BlocksFixture, PadRawBlockCases)
{
    struct Case {
        int R;
        BlockText in;
        BlockText out;
    };
    const std::string d2 = "0102";
    const std::string d12 = Hex(Counting(12));
    for (const Case& c : {
             Case{16, {5, 0x8000, 1, "01"}, {0x14, 0x8000, 16, "01" + FF(15)}},
             Case{16, {16, 0x8014, 12, d12}, {0x14, 0x8010, 16, FF(4) + d12}},
             Case{16, {6, 0x8012, 2, d2}, {0x14, 0x8010, 16, FF(2) + d2 + FF(12)}},
             Case{16, {0x14, 0x8000, 16, FF(16)}, {0x14, 0x8000, 16, FF(16)}},
             Case{32, {6, 0x8030, 2, d2}, {0x24, 0x8030, 32, d2 + FF(30)}},
             Case{32, {6, 0x8024, 2, d2}, {0x24, 0x8020, 32, FF(4) + d2 + FF(26)}},
             Case{64, {6, 0x807E, 2, d2}, {0x44, 0x8040, 64, FF(62) + d2}},
         }) {
        g_IapParams.RAWDATASIZE = static_cast<std::uint8_t>(c.R);
        CRawblock b;
        b.m_nCount = c.in.count;
        b.m_nAddress = c.in.address;
        b.m_nDataLen = c.in.length;
        b.m_strData = c.in.data;
        xfer.PadRawBlock(b);
        EXPECT_EQ(Text(b), c.out) << "R " << c.R << " in " << c.in;
    }
}

TEST_F(BlocksFixture, StartRawBlockTakesTheByteWithNoLengthYet)
{
    CS19block entry;
    entry.m_strType = "S1";
    entry.m_nAddress = 0x8005;
    entry.m_strData = "ab";
    CRawblock b;
    b.m_nCount = 99;
    b.m_strData = "stale";
    xfer.StartRawBlock(b, entry);
    EXPECT_EQ(Text(b), (BlockText{4, 0x8005, 0, "ab"}));
    entry.m_nLength = 7;
    xfer.StartRawBlock(b, entry);
    EXPECT_EQ(b.m_nDataLen, 3);
}

TEST_F(BlocksFixture, NoDataBytesIsReported)
{
    EXPECT_FALSE(xfer.BuildRawBlockList());
    AddBytes(0, 10, "S0"); // a header alone is no data either
    EXPECT_FALSE(xfer.BuildRawBlockList());
    EXPECT_THAT(boxes, ElementsAre("S19 File Error (B) !", "S19 File Error (B) !"));
    EXPECT_TRUE(xfer.m_RawList.IsEmpty());
}

TEST_F(BlocksFixture, RecordSizeOtherThan16_32_64IsRefused)
{
    AddBytes(0x8000, 0x803F);
    for (int R : {0, 8, 48, 128}) {
        boxes.clear();
        g_IapParams.RAWDATASIZE = static_cast<std::uint8_t>(R);
        EXPECT_FALSE(xfer.BuildRawBlockList()) << R;
        EXPECT_THAT(boxes, ElementsAre("Can't support this file !")) << R;
    }
}

TEST_F(BlocksFixture, HeaderRecordBytesNeverBecomeFlashData)
{
    struct Case {
        const char* name;
        CIapParams params;
        std::vector<std::string> lines;
    };
    const std::vector<std::uint8_t> text(20, 'K'); // longer than a block
    for (const Case& c :
         {Case{"16-bit", DeviceParams16(), {Record("S0", 0, text), Record("S1", 0x8000, Counting(16)), "S9030000FC"}},
          Case{"24-bit",
               DeviceParams24(),
               {Record("S0", 0, text), Record("S2", 0x10000, Counting(32)), "S804000000FB"}}}) {
        g_IapParams = c.params;
        ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile(c.lines))) << c.name;
        ASSERT_TRUE(xfer.BuildRawBlockList()) << c.name;
        for (int address : RawAddresses())
            EXPECT_GE(address, c.params.ROMHEAD) << c.name;
    }
}

TEST_F(BlocksFixture, FirstByteInsideTheFirstChunkStaysAtItsAddress)
{
    AddBytes(0x0005, 0x0006);
    AddBytes(0x0010, 0x001F);
    ASSERT_TRUE(xfer.BuildRawBlockList());
    EXPECT_THAT(Blocks(), ElementsAre(BlockText{0x14, 0x0000, 16, FF(5) + "0506" + FF(9)},
                                      BlockText{0x14, 0x0010, 16, Run(0x10, 0x1F)}));
}

TEST_F(BlocksFixture, RecordsInAnyOrderOrOverlappingGiveTheSortedImage)
{
    // Every record takes its bytes from one function of the address, so overlaps agree.
    auto recordAt = [](std::uint32_t address, std::size_t n) {
        std::vector<std::uint8_t> data(n);
        for (std::size_t i = 0; i < n; ++i)
            data[i] = static_cast<std::uint8_t>((address + i) * 7 + 3);
        return Record("S1", address, data);
    };
    std::vector<std::string> sorted = {"S00600004844521B"};
    for (std::uint32_t a = 0x8000; a < 0x8400; a += 16) {
        if (a == 0x8120)
            continue; // a hole
        sorted.push_back(a == 0x8200 ? recordAt(0x8203, 13) : recordAt(a, 16));
    }
    ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile(sorted)));
    ASSERT_TRUE(xfer.BuildRawBlockList());
    const auto expected = Blocks();

    // The header and the record at ROMHEAD stay first: the reader checks the second line.
    std::vector<std::string> reversed(sorted.begin(), sorted.begin() + 2);
    reversed.insert(reversed.end(), sorted.rbegin(), sorted.rend() - 2);
    std::vector<std::string> overlapping = sorted;
    overlapping.insert(overlapping.begin() + 3, sorted[30]);
    overlapping.push_back(sorted[5]);
    overlapping.push_back(recordAt(0x8008, 16));
    overlapping.push_back(recordAt(0x8028, 32));

    for (const auto& [name, lines] : {std::pair{"reversed", reversed}, std::pair{"overlapping", overlapping}}) {
        ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile(lines))) << name;
        ASSERT_TRUE(xfer.BuildRawBlockList()) << name;
        EXPECT_EQ(Blocks(), expected) << name;
    }
    EXPECT_THAT(boxes, IsEmpty());
}

TEST_F(BlocksFixture, ContradictingBytesInTheListAreRefused)
{
    AddBytes(0x8000, 0x800F);
    CS19block entry;
    entry.m_strType = "S1";
    entry.m_nAddress = 0x8003;
    entry.m_strData = "EE";
    xfer.m_S19List.AddTail(entry);
    EXPECT_FALSE(xfer.BuildRawBlockList());
    EXPECT_THAT(boxes, ElementsAre("Flash File gives two different bytes for address 0x008003 !"));
}
