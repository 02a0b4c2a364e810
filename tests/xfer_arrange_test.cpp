// SPDX-License-Identifier: MIT
// Putting the raw blocks in sending order: front block, mark block, page fillers.

#include "XferFixture.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr int kFiller = 1; // marks an expected block of 0xFF bytes only

struct Placed {
    int address;
    int filler = 0;
    bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Placed& p)
{
    return os << std::hex << "0x" << p.address << (p.filler ? " filler" : "");
}

struct ArrangeFixture : XferFixture {
    // The list the builder makes from bytes at these ranges (each byte the low byte of
    // its address plus one, so that no data byte is 0xFF).
    void Build(const std::vector<std::pair<int, int>>& ranges)
    {
        xfer.m_S19List.RemoveAll();
        for (auto [first, last] : ranges) {
            for (int a = first; a <= last; ++a) {
                CS19block entry;
                entry.m_strType = "S1";
                entry.m_nAddress = a;
                entry.m_strData = Hex({static_cast<std::uint8_t>(a % 0xFE + 1)});
                xfer.m_S19List.AddTail(entry);
            }
        }
        ASSERT_TRUE(xfer.BuildRawBlockList());
    }
    std::vector<Placed> Order() const
    {
        std::vector<Placed> order;
        for (const CRawblock& b : xfer.m_RawList) {
            EXPECT_EQ(b.m_nDataLen, g_IapParams.RAWDATASIZE);
            EXPECT_EQ(b.m_nCount, b.m_nDataLen + 4);
            order.push_back({b.m_nAddress, b.m_strData == FF(b.m_nDataLen) ? kFiller : 0});
        }
        return order;
    }
};

} // namespace

TEST_F(ArrangeFixture, PageFillersFirstThenTheBlocksThenTheMarkBlock)
{
    struct Case {
        const char* name;
        int iapMark;
        int markBlock;
        std::vector<Placed> expected;
    };
    for (const Case& c : {Case{"mark on a page start",
                               0x8200,
                               0x8200,
                               {{0x8100, kFiller},
                                {0x8300, kFiller},
                                {0x8100, kFiller},
                                {0x8000},
                                {0x8010},
                                {0x8120},
                                {0x8310},
                                {0x8200}}},
                          Case{"mark inside a page",
                               0x8280,
                               0x8280,
                               {{0x8200, kFiller},
                                {0x8300, kFiller},
                                {0x8100, kFiller},
                                {0x8000},
                                {0x8010},
                                {0x8120},
                                {0x8310},
                                {0x8280}}}}) {
        g_IapParams.PAGESIZE = 0x100;
        g_IapParams.IAPMARK = c.iapMark;
        Build({{0x8000, 0x801F}, {0x8120, 0x812F}, {c.markBlock, c.markBlock + 15}, {0x8310, 0x831F}});
        ASSERT_EQ(xfer.m_RawList.GetCount(), 6u) << c.name; // the front block and five
        ASSERT_TRUE(xfer.ArrangeRawBlockList()) << c.name;
        EXPECT_THAT(Order(), ElementsAreArray(c.expected)) << c.name;
    }
    EXPECT_THAT(boxes, IsEmpty());
}

TEST_F(ArrangeFixture, FurtherFillerCases)
{
    struct Case {
        const char* name;
        int romTail;
        int iapMark;
        std::vector<std::pair<int, int>> ranges;
        std::vector<Placed> expected;
    };
    for (const Case& c : {
             Case{"pages starting at their first address, or empty, get none; the mark page filler",
                  0xFFFF,
                  0xFE00,
                  {{0x8000, 0x800F}, {0x8100, 0x811F}, {0xFE00, 0xFE0F}},
                  {{0xFD00, kFiller}, {0x8000}, {0x8100}, {0x8110}, {0xFE00}}},
             Case{"a block beyond ROMTAIL ends the walk; a mark within the first page gets no filler",
                  0x81FF,
                  0x8100,
                  {{0x8000, 0x800F}, {0x8100, 0x810F}, {0x8210, 0x821F}, {0x8320, 0x832F}},
                  {{0x8200, kFiller}, {0x8000}, {0x8210}, {0x8320}, {0x8100}}},
             Case{"the same within ROMTAIL",
                  0xFFFF,
                  0x8100,
                  {{0x8000, 0x800F}, {0x8100, 0x810F}, {0x8210, 0x821F}, {0x8320, 0x832F}},
                  {{0x8300, kFiller}, {0x8200, kFiller}, {0x8000}, {0x8210}, {0x8320}, {0x8100}}},
             Case{"the mark block already last",
                  0xFFFF,
                  0xFE00,
                  {{0x8000, 0x801F}, {0xFE00, 0xFE0F}},
                  {{0xFD00, kFiller}, {0x8000}, {0x8010}, {0xFE00}}},
         }) {
        g_IapParams.ROMTAIL = c.romTail;
        g_IapParams.IAPMARK = c.iapMark;
        Build(c.ranges);
        ASSERT_TRUE(xfer.ArrangeRawBlockList()) << c.name;
        EXPECT_THAT(Order(), ElementsAreArray(c.expected)) << c.name;
    }
}

TEST_F(ArrangeFixture, FrontBlockWithDataOfItsOwnIsKept)
{
    // The first byte lies in the first chunk, so the builder made no copy of it: the
    // front block is real data and must be sent.
    g_IapParams.ROMHEAD = 0x10;
    g_IapParams.PAGESIZE = 0x100;
    g_IapParams.IAPMARK = 0x100;
    g_IapParams.RAWDATASIZE = 32;
    Build({{0x0010, 0x002F}, {0x0100, 0x011F}});
    ASSERT_TRUE(xfer.ArrangeRawBlockList());
    EXPECT_THAT(Order(), ElementsAre(Placed{0x10}, Placed{0x20}, Placed{0x100}));
}

TEST_F(ArrangeFixture, NoBlockAtOrAboveTheMarkIsRefused)
{
    Build({{0x8000, 0x80FF}});
    EXPECT_FALSE(xfer.ArrangeRawBlockList());
    EXPECT_THAT(boxes, ElementsAre("Flash File has no data at or above the IAP mark address 0x00FE00 !"));
}

TEST_F(ArrangeFixture, EmptyListIsRefused)
{
    EXPECT_FALSE(xfer.ArrangeRawBlockList());
    EXPECT_THAT(boxes, ElementsAre("Flash File has no data to send !"));
}

TEST_F(ArrangeFixture, ListOfTheFrontBlockAloneIsRefusedWithoutACrash)
{
    CRawblock only;
    only.m_nAddress = 0x8000;
    only.m_strData = FF(16);
    xfer.m_RawList.AddTail(only);
    EXPECT_FALSE(xfer.ArrangeRawBlockList());
    EXPECT_THAT(boxes, ElementsAre("Flash File has no data at or above the IAP mark address 0x00FE00 !"));
}

TEST_F(ArrangeFixture, SixtyFourByteBlocksAreSentAsTwoRecordsOf32WithTheMarkRecordLast)
{
    // Every block in address order but the mark block, whose own first half goes last: the
    // record at the mark block's address stays the last frame, so an update cut short
    // before it never leaves the mark written over an incomplete image.
    g_IapParams.RAWDATASIZE = 64;
    g_IapParams.IAPMARK = 0x8040;
    Build({{0x8000, 0x807F}, {0x8140, 0x817F}});
    const CRawblock mark = xfer.m_RawList.GetAt(2);
    ASSERT_EQ(mark.m_nAddress, 0x8040);
    ASSERT_TRUE(xfer.ArrangeRawBlockList());
    EXPECT_EQ(g_IapParams.RAWDATASIZE, 32);
    EXPECT_THAT(Order(), ElementsAre(Placed{0x8100, kFiller}, Placed{0x8120, kFiller}, Placed{0x8000}, Placed{0x8020},
                                     Placed{0x8140}, Placed{0x8160}, Placed{0x8060}, Placed{0x8040}));
    const std::size_t n = xfer.m_RawList.GetCount();
    EXPECT_EQ(xfer.m_RawList.GetAt(n - 1).m_strData + xfer.m_RawList.GetAt(n - 2).m_strData, mark.m_strData);
}

TEST_F(ArrangeFixture, DataBelowRomHeadIsDroppedOnlyAsAStrayFrontBlock)
{
    // ROMHEAD 0x8000, R 16. A block wholly below ROMHEAD at the front is the stray record
    // the dropped front block is meant for (a file without a header whose first record is
    // not firmware); any other data below ROMHEAD would be sent into the programmer's own
    // flash, and refuses the file.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> ranges;
        const char* refusal; // nullptr: arranged, and nothing below ROMHEAD in the list
    };
    for (const Case& c : {
             Case{"a stray block at 0x0000", {{0x0000, 0x000F}, {0x8000, 0x801F}, {0xFE00, 0xFE0F}}, nullptr},
             Case{"a stray part block at 0x0008", {{0x0008, 0x000F}, {0x8000, 0x801F}, {0xFE00, 0xFE0F}}, nullptr},
             Case{"a stray block at 0x0100 (its copy goes, the block stays)",
                  {{0x0100, 0x010F}, {0x8000, 0x801F}, {0xFE00, 0xFE0F}},
                  "Flash File has data at address 0x000100, below ROMHEAD 0x008000 !"},
             Case{"two stray blocks",
                  {{0x0000, 0x000F}, {0x0040, 0x004F}, {0x8000, 0x801F}, {0xFE00, 0xFE0F}},
                  "Flash File has data at address 0x000040, below ROMHEAD 0x008000 !"},
             Case{"data just below ROMHEAD",
                  {{0x7FF8, 0x801F}, {0xFE00, 0xFE0F}},
                  "Flash File has data at address 0x007FF8, below ROMHEAD 0x008000 !"},
         }) {
        boxes.clear();
        Build(c.ranges);
        const bool arranged = xfer.ArrangeRawBlockList();
        if (!c.refusal) {
            EXPECT_TRUE(arranged) << c.name;
            EXPECT_THAT(boxes, IsEmpty()) << c.name;
            for (const Placed& p : Order())
                EXPECT_GE(p.address, 0x8000) << c.name;
        } else {
            EXPECT_FALSE(arranged) << c.name;
            EXPECT_THAT(boxes, ElementsAre(c.refusal)) << c.name;
        }
    }
}

TEST_F(ArrangeFixture, PageSizeThatIsNoSizeIsRefused)
{
    Build({{0x8000, 0x80FF}, {0xFE00, 0xFE0F}});
    g_IapParams.PAGESIZE = 0;
    EXPECT_FALSE(xfer.ArrangeRawBlockList());
    EXPECT_THAT(boxes, ElementsAre("IAP Config File is error"));
}
