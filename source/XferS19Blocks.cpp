// SPDX-License-Identifier: MIT
// Grouping the file's bytes into raw blocks, and putting the blocks in sending order.

#include "XferS19.h"
#include "DeviceConfig.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <optional>

namespace {

using Span = CS19ByteList::Span;
using Block = CRawBlockList::Block;

// How a block of n bytes at address a is completed to R bytes.
struct PadPlan {
    int lead = 0;  // 0xFF bytes put in front
    int trail = 0; // 0xFF bytes put behind
    int address = 0;
    bool toChunkStart = false;
};

PadPlan PlanPadding(int a, int n, int R)
{
    PadPlan plan;
    plan.address = a;
    if (R <= 0 || n % R == 0)
        return plan;
    const int pad = R - n % R;
    if ((a & 0xF) == 0) {
        // A 16-byte boundary, whatever R is: filled at its end. With R 32 or 64 the block
        // can run into the next chunk, whose own block follows it; both are kept.
        plan.trail = pad;
    } else if ((a & (R - 1)) + n < R) {
        // Inside its chunk, reaching neither end: the chunk whole.
        plan.lead = a & (R - 1);
        plan.trail = R - ((a + n) & (R - 1));
        plan.address = a & ~(R - 1) & 0xFFFFFF;
        plan.toChunkStart = true;
    } else {
        // Running to the end of its chunk: filled in front, back to the chunk's start.
        plan.lead = pad;
        plan.address = a - pad;
    }
    return plan;
}

// Walks the data bytes (ascending, each address once) the way blocks take them: a block
// begins at the first byte not yet taken and takes every byte up to the end of that
// byte's R-aligned chunk. Calls emit(first address, byte span to the last, first span).
template <class Emit> void ForEachChunkRun(const std::vector<Span>& spans, std::uint32_t R, Emit emit)
{
    std::size_t i = 0;
    std::uint32_t pos = spans.empty() ? 0 : spans[0].address;
    while (i < spans.size()) {
        const std::uint32_t a = pos;
        const std::uint32_t chunkEnd = (a & ~(R - 1)) + R;
        const std::size_t first = i;
        std::uint32_t last = a;
        while (i < spans.size()) {
            const std::uint32_t spanEnd = spans[i].address + spans[i].count;
            if (spanEnd > chunkEnd) {
                last = chunkEnd - 1;
                pos = chunkEnd;
                break;
            }
            last = spanEnd - 1;
            if (++i < spans.size()) {
                pos = spans[i].address;
                if (pos >= chunkEnd)
                    break;
            }
        }
        emit(a, last - a + 1, first);
    }
}

// Writes one block of the image into `out`: the bytes from a up to a + n - 1 (holes as
// 0xFF), completed to R bytes. Returns the block's address.
int FillBlock(std::uint8_t* out, std::size_t outOffset, CHexBytes& pool, const CHexBytes& bytes,
              const std::vector<Span>& spans, std::uint32_t a, std::uint32_t n, std::size_t first, int R)
{
    const PadPlan plan = PlanPadding(static_cast<int>(a), static_cast<int>(n), R);
    std::memset(out, 0xFF, static_cast<std::size_t>(R));
    std::uint8_t* data = out + plan.lead;
    for (std::size_t j = first; j < spans.size() && spans[j].address < a + n; ++j) {
        const Span& s = spans[j];
        const std::uint32_t from = std::max(a, s.address);
        const std::uint32_t to = std::min(a + n, s.address + s.count);
        std::memcpy(data + (from - a), bytes.Data() + s.offset + (from - s.address), to - from);
        pool.CopyLowerCase(outOffset + static_cast<std::size_t>(plan.lead) + (from - a), bytes,
                           s.offset + (from - s.address), to - from);
    }
    return plan.address;
}

// Every byte of `front` other than 0xFF is written again, with the same value, by `next`.
bool Carries(const CHexBytes& pool, const Block& next, const Block& front)
{
    for (std::uint32_t i = 0; i < front.length; ++i) {
        const std::uint8_t value = pool[front.offset + i];
        if (value == 0xFF)
            continue;
        const std::int64_t address = static_cast<std::int64_t>(front.address) + i;
        if (address < next.address || address >= static_cast<std::int64_t>(next.address) + next.length ||
            pool[next.offset + static_cast<std::uint32_t>(address - next.address)] != value)
            return false;
    }
    return true;
}

std::string MarkMissingText(int mark)
{
    char text[96];
    std::snprintf(text, sizeof text, "Flash File has no data at or above the IAP mark address 0x%06X !", mark);
    return text;
}

} // namespace

void CXferS19::StartRawBlock(CRawblock& block, const CS19block& byte)
{
    block.Init();
    block.m_nAddress = byte.m_nAddress;
    block.m_nDataLen = byte.m_nLength > 4 ? byte.m_nLength - 4 : 0;
    block.m_strData = byte.m_strData;
}

void CXferS19::PadRawBlock(CRawblock& block)
{
    const int R = g_IapParams.RAWDATASIZE;
    const PadPlan plan = PlanPadding(block.m_nAddress, block.m_nDataLen, R);
    if (plan.lead == 0 && plan.trail == 0)
        return;
    block.m_strData = std::string(2 * static_cast<std::size_t>(plan.lead), 'F') + block.m_strData +
                      std::string(2 * static_cast<std::size_t>(plan.trail), 'F');
    block.m_nAddress = plan.address;
    if (plan.toChunkStart) {
        block.m_nDataLen = R;
        block.m_nCount = R + 4;
    } else {
        block.m_nDataLen += plan.lead + plan.trail;
        block.m_nCount += plan.lead + plan.trail;
    }
}

bool CXferS19::BuildRawBlockList()
{
    m_RawList.RemoveAll();
    std::vector<Span> spans;
    std::uint32_t conflict = 0;
    if (!m_S19List.DataInAddressOrder(spans, conflict)) {
        ReportConflict(conflict);
        return false;
    }
    if (spans.empty()) {
        MessageBox("S19 File Error (B) !");
        return false;
    }
    const int R = g_IapParams.RAWDATASIZE;
    if (!IsSupportedRawDataSize(R)) {
        MessageBox("Can't support this file !");
        return false;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(R);

    // A first byte beyond the first chunk gives a block of its own in front, which the
    // arrangement drops again.
    const bool extraFront = (spans[0].address & ~(size - 1)) != 0;
    std::size_t blockCount = extraFront ? 1 : 0;
    ForEachChunkRun(spans, size, [&](std::uint32_t, std::uint32_t, std::size_t) { ++blockCount; });
    // Room for what the arrangement adds: at most one page filler a block, the mark page
    // filler and their 0xFF bytes. Room never used is never touched.
    std::vector<Block>& blocks = m_RawList.m_blocks;
    blocks.reserve(2 * blockCount + 1);
    blocks.resize(blockCount);
    CHexBytes& pool = m_RawList.m_bytes;
    pool.Reserve((blockCount + 1) * size);
    std::uint8_t* out = pool.Extend(blockCount * size);

    const CHexBytes& bytes = m_S19List.Bytes();
    std::size_t next = 0;
    auto emit = [&](std::uint32_t a, std::uint32_t n, std::size_t first) {
        const std::size_t offset = next * size;
        blocks[next].address = FillBlock(out + offset, offset, pool, bytes, spans, a, n, first, R);
        blocks[next].offset = static_cast<std::uint32_t>(offset);
        blocks[next].length = size;
        blocks[next].dataAddress = static_cast<std::int32_t>(a);
        ++next;
    };
    if (extraFront)
        emit(spans[0].address, 1, 0);
    ForEachChunkRun(spans, size, emit);
    return true;
}

bool CXferS19::ArrangeRawBlockList()
{
    if (g_IapParams.PAGESIZE <= 0) {
        MessageBox("IAP Config File is error");
        return false;
    }
    if (!DropFrontBlock() || !RefuseDataBelowRomHead() || !MoveMarkBlockLast())
        return false;
    AddPageFillers();
    AddMarkPageFiller();
    // No frame carries 64 data bytes: every record is sent as two of 32.
    if (g_IapParams.RAWDATASIZE == 64)
        CutIntoHalves();
    return true;
}

bool CXferS19::DropFrontBlock()
{
    // 1. The front block at or below ROMHEAD goes when it holds nothing to send: the
    //    builder's copy of the first byte, which the next block writes again whole, or a
    //    stray block that lies wholly below the firmware (a record at 0x0000 in a file
    //    without a header, for one).
    std::vector<Block>& blocks = m_RawList.m_blocks;
    const std::int64_t head = g_IapParams.ROMHEAD;
    if (!blocks.empty() && blocks[0].address <= head) {
        const Block& front = blocks[0];
        const bool belowFirmware = static_cast<std::int64_t>(front.address) + front.length <= head;
        if (belowFirmware || (blocks.size() >= 2 && Carries(m_RawList.m_bytes, blocks[1], front)))
            blocks.erase(blocks.begin());
    }
    if (blocks.empty()) {
        MessageBox("Flash File has no data to send !");
        return false;
    }
    return true;
}

bool CXferS19::RefuseDataBelowRomHead()
{
    // Nothing else below ROMHEAD is sent: there lies the in-application programmer itself.
    const std::int32_t head = g_IapParams.ROMHEAD;
    for (const Block& b : m_RawList.m_blocks) {
        if (b.dataAddress < head) {
            char text[96];
            std::snprintf(text, sizeof text, "Flash File has data at address 0x%06X, below ROMHEAD 0x%06X !",
                          static_cast<unsigned>(b.dataAddress), static_cast<unsigned>(head));
            MessageBox(text);
            return false;
        }
    }
    return true;
}

bool CXferS19::MoveMarkBlockLast()
{
    // 2. The first block at or above IAPMARK is sent last.
    std::vector<Block>& blocks = m_RawList.m_blocks;
    const int iapMark = g_IapParams.IAPMARK;
    auto mark = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.address >= iapMark; });
    if (mark == blocks.end()) {
        MessageBox(MarkMissingText(iapMark));
        return false;
    }
    std::rotate(mark, mark + 1, blocks.end());
    return true;
}

void CXferS19::AddPageFillers()
{
    // 3. A page whose data does not begin at its first address gets a 0xFF block there,
    //    sent before everything else (the last one found first).
    const CIapParams& p = g_IapParams;
    const std::int64_t head = p.ROMHEAD;
    const std::int64_t page = p.PAGESIZE;
    std::vector<std::int64_t> fillers;
    std::int64_t k = 0;
    std::int64_t nextPage = head;
    for (const Block& b : m_RawList.m_blocks) {
        const std::int64_t a = b.address;
        const std::int64_t offset = a - head; // C++ division truncates, as the walk needs
        if (offset % page == 0) {
            k = offset / page;
            nextPage = head + (k + 1) * page;
        } else if (a >= head + (k + 1) * page) {
            k = offset / page;
            nextPage = head + k * page;
        }
        if (a > nextPage && a != head + k * page) {
            fillers.push_back(head + k * page);
            nextPage = head + k * page + page;
            ++k;
        }
        if (a > p.ROMTAIL)
            break;
    }
    std::reverse(fillers.begin(), fillers.end());
    AddFillersInFront(fillers);
}

void CXferS19::AddMarkPageFiller()
{
    // 4. The page below the first page start at or above IAPMARK gets one more, first of all.
    const CIapParams& p = g_IapParams;
    const std::int64_t head = p.ROMHEAD;
    const std::int64_t page = p.PAGESIZE;
    const std::int64_t j = p.IAPMARK > head ? (p.IAPMARK - head + page - 1) / page : 0;
    if (j > 1)
        AddFillersInFront({head + (j - 1) * page});
}

void CXferS19::AddFillersInFront(const std::vector<std::int64_t>& addresses)
{
    if (addresses.empty())
        return;
    const int R = g_IapParams.RAWDATASIZE;
    CHexBytes& pool = m_RawList.m_bytes;
    const auto ffOffset = static_cast<std::uint32_t>(pool.Size());
    pool.AppendFill(0xFF, static_cast<std::size_t>(R));
    std::vector<Block> front;
    front.reserve(addresses.size());
    for (std::int64_t address : addresses) {
        const auto a = static_cast<std::int32_t>(address);
        front.push_back(Block{a, ffOffset, static_cast<std::uint32_t>(R), a});
    }
    std::vector<Block>& blocks = m_RawList.m_blocks;
    blocks.insert(blocks.begin(), front.begin(), front.end());
}

void CXferS19::CutIntoHalves()
{
    // 5. Each block becomes two records of 32 in address order, except the mark block at
    //    the end: its own first half goes last, so that the record at the mark block's
    //    address is still the last frame, and an update cut short before it leaves the
    //    mark unwritten.
    constexpr std::uint32_t kHalf = 32;
    std::vector<Block>& blocks = m_RawList.m_blocks;
    std::vector<Block> halves;
    halves.reserve(2 * blocks.size());
    for (const Block& b : blocks) {
        const std::size_t first = halves.size();
        for (std::uint32_t at = 0; at < b.length; at += kHalf)
            halves.push_back({b.address + static_cast<std::int32_t>(at), b.offset + at, std::min(kHalf, b.length - at),
                              b.dataAddress});
        if (&b == &blocks.back())
            std::rotate(halves.begin() + static_cast<std::ptrdiff_t>(first),
                        halves.begin() + static_cast<std::ptrdiff_t>(first) + 1, halves.end());
    }
    blocks.swap(halves);
    g_IapParams.RAWDATASIZE = static_cast<std::uint8_t>(kHalf);
    m_rawDataSizeLowered = true;
}
