// SPDX-License-Identifier: MIT
#include "XferS19Lists.h"
#include "XferHex.h"

#include <algorithm>
#include <cstring>

// ---- CHexBytes ----

void CHexBytes::Clear()
{
    m_values.clear();
    // An empty m_lower is the state that means no lower-case digit so far, so clearing it also
    // returns the object to storing no case at all.
    m_lower.clear();
}

// Keeps one entry per four bytes, rounded up: 5 bytes need (5 + 3) / 4 = 2 entries. New entries
// are zero, which reads as upper case. While m_lower is empty it stays so.
void CHexBytes::GrowLowerCase()
{
    if (!m_lower.empty())
        m_lower.resize((m_values.size() + 3) / 4, 0);
}

void CHexBytes::SetLowerCase(std::size_t index, unsigned bits)
{
    // The case entries come into being at the first lower-case digit; the bytes already stored
    // then count as upper case. Until that happens, zero bits need no storage.
    if (m_lower.empty()) {
        if (bits == 0)
            return;
        m_lower.reserve((m_values.capacity() + 3) / 4);
        m_lower.assign((m_values.size() + 3) / 4, 0);
    }
    // Byte 5 lies in entry 1 at shift 2, so its two bits are those of mask 0x0C. The old bits are
    // cleared first, which lets a later call overwrite the case.
    const unsigned shift = (index & 3) * 2;
    std::uint8_t& entry = m_lower[index >> 2];
    entry = static_cast<std::uint8_t>((entry & ~(3u << shift)) | (bits << shift));
}

void CHexBytes::Append(std::uint8_t value, unsigned lowerCase)
{
    m_values.push_back(value);
    // The entry must exist before SetLowerCase indexes it, and both calls count on the new value
    // being in m_values already.
    GrowLowerCase();
    SetLowerCase(m_values.size() - 1, lowerCase);
}

void CHexBytes::AppendFill(std::uint8_t value, std::size_t count)
{
    m_values.insert(m_values.end(), count, value);
    GrowLowerCase();
}

// The pointer holds only until the pool next grows, since growth may move the bytes.
std::uint8_t* CHexBytes::Extend(std::size_t count)
{
    const std::size_t at = m_values.size();
    m_values.resize(at + count);
    GrowLowerCase();
    return m_values.data() + at;
}

void CHexBytes::CopyLowerCase(std::size_t at, const CHexBytes& from, std::size_t offset, std::size_t count)
{
    if (!from.HasLowerCase())
        return;
    for (std::size_t i = 0; i < count; ++i)
        SetLowerCase(at + i, from.LowerCase(offset + i));
}

// Reads 2 * count characters. The values are decoded in one pass without a branch per digit, and
// the case is looked at only if that pass saw a lower-case letter.
bool CHexBytes::AppendDigits(const char* digits, std::size_t count)
{
    const std::size_t at = m_values.size();
    m_values.resize(at + count);
    std::uint8_t* out = m_values.data() + at;
    int lowerSeen = 0;
    int invalid = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int hi = xferhex::Digit(digits[2 * i]);
        const int lo = xferhex::Digit(digits[2 * i + 1]);
        invalid |= hi | lo; // -1 sets the sign bit
        lowerSeen |= hi | lo;
        // The mask drops the lower-case flag that Digit adds to the value: "a5" gives 10 and 5,
        // stored as 0xA5.
        out[i] = static_cast<std::uint8_t>(((hi & 0xF) << 4) | (lo & 0xF));
    }
    // This comes before GrowLowerCase, so taking the bytes back leaves m_lower as it was.
    if (invalid < 0) {
        m_values.resize(at);
        return false;
    }
    GrowLowerCase();
    if (lowerSeen & xferhex::kLower) {
        for (std::size_t i = 0; i < count; ++i)
            SetLowerCase(at + i, xferhex::PairLowerCase(std::string_view(digits + 2 * i, 2)));
    }
    return true;
}

// The caller provides room for 2 * count characters; no terminating null is written.
char* CHexBytes::WriteDigits(char* out, std::size_t offset, std::size_t count) const
{
    const std::uint8_t* v = m_values.data() + offset;
    if (m_lower.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            *out++ = xferhex::kUpperDigits[v[i] >> 4];
            *out++ = xferhex::kUpperDigits[v[i] & 0xF];
        }
        return out;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned lower = LowerCase(offset + i);
        *out++ = ((lower & 2) ? xferhex::kLowerDigits : xferhex::kUpperDigits)[v[i] >> 4];
        *out++ = ((lower & 1) ? xferhex::kLowerDigits : xferhex::kUpperDigits)[v[i] & 0xF];
    }
    return out;
}

std::string CHexBytes::Digits(std::size_t offset, std::size_t count) const
{
    std::string text(2 * count, '\0');
    WriteDigits(text.data(), offset, count);
    return text;
}

// ---- CS19ByteList ----

void CS19ByteList::RemoveAll()
{
    m_runs.clear();
    m_bytes.Clear();
}

// Missing characters become nulls, so that both bytes are defined when Append compares types with
// memcmp.
void CS19ByteList::SetType(Run& run, std::string_view type)
{
    run.type[0] = type.size() > 0 ? type[0] : '\0';
    run.type[1] = type.size() > 1 ? type[1] : '\0';
}

void CS19ByteList::Append(std::string_view type, std::uint32_t address, std::size_t offset, std::size_t count)
{
    Run run{address, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count), {}};
    SetType(run, type);
    if (!m_runs.empty()) {
        Run& last = m_runs.back();
        // A run grows only if address, pool offset and type all continue it. With 16 bytes at
        // 0x1000 and offset 0, a record of the same type at 0x1010 and offset 16 extends the run;
        // one at 0x1020 starts a new run.
        if (last.address + last.count == address && last.offset + last.count == offset &&
            std::memcmp(last.type, run.type, sizeof run.type) == 0) {
            last.count += run.count;
            return;
        }
    }
    m_runs.push_back(run);
}

bool CS19ByteList::AddRecord(std::string_view type, std::uint32_t address, const char* digits, std::size_t count)
{
    const std::size_t offset = m_bytes.Size();
    if (!m_bytes.AppendDigits(digits, count))
        return false;
    // A record without data adds no run, so no run is empty.
    if (count > 0)
        Append(type, address, offset, count);
    return true;
}

void CS19ByteList::AddTail(const CS19block& entry)
{
    const std::size_t offset = m_bytes.Size();
    m_bytes.Append(xferhex::PairValue(entry.m_strData), xferhex::PairLowerCase(entry.m_strData));
    Append(entry.m_strType, static_cast<std::uint32_t>(entry.m_nAddress), offset, 1);
}

// The index must be below GetCount(). The search finds the first run starting beyond it, and the
// run before that holds the byte: with runs at offsets 0 and 32, index 40 is byte 8 of the second.
CS19block CS19ByteList::GetAt(std::size_t index) const
{
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                [](std::size_t i, const Run& r) { return i < r.offset; });
    --run;
    CS19block entry;
    entry.m_strType.assign(run->type, run->type[1] ? 2 : (run->type[0] ? 1 : 0));
    entry.m_nLength = 1;
    entry.m_nAddress = static_cast<int>(run->address + (index - run->offset));
    entry.m_strData = m_bytes.Digits(index, 1);
    return entry;
}

bool CS19ByteList::IsDataRecordType(std::string_view type) { return type == "S1" || type == "S2" || type == "S3"; }

bool CS19ByteList::DataInAddressOrder(std::vector<Span>& spans, std::uint32_t& conflictAddress) const
{
    spans.clear();
    std::vector<Span> data;
    bool ascending = true;
    for (const Run& run : m_runs) {
        if (!IsDataRecordType(std::string_view(run.type, 2)))
            continue;
        // Comparing with the previous run is enough: if none starts before its predecessor ends,
        // the whole list is ascending and free of overlaps. Runs that merely touch are fine.
        if (!data.empty() && run.address < data.back().address + data.back().count)
            ascending = false;
        data.push_back({run.address, run.offset, run.count});
    }

    // Joins neighbours only when their pool offsets also follow on, as a Span promises both. This
    // can join runs that were kept apart by type, such as S1 followed by S2.
    auto add = [&spans](Span s) {
        if (!spans.empty()) {
            Span& last = spans.back();
            if (last.address + last.count == s.address && last.offset + last.count == s.offset) {
                last.count += s.count;
                return;
            }
        }
        spans.push_back(s);
    };

    if (ascending) {
        for (const Span& s : data)
            add(s);
        return true;
    }

    // Out of order or overlapping: the bytes of the earlier record in the file stand, and
    // a later record may repeat them but not contradict them.
    std::stable_sort(data.begin(), data.end(), [](const Span& a, const Span& b) { return a.address < b.address; });
    const std::uint8_t* bytes = m_bytes.Data();
    for (const Span& s : data) {
        const std::uint32_t end = s.address + s.count;
        // Spans are added by ascending address without overlap, so the end of the last one bounds
        // what is covered.
        const std::uint32_t coveredEnd = spans.empty() ? 0 : spans.back().address + spans.back().count;
        if (spans.empty() || s.address >= coveredEnd) {
            add(s);
            continue;
        }
        const std::uint32_t overlapEnd = std::min(end, coveredEnd);
        // Finds the last span starting at or before s.address; the comparison then walks on from
        // there, as the overlap may cross several spans.
        auto held = std::upper_bound(spans.begin(), spans.end(), s.address,
                                     [](std::uint32_t a, const Span& span) { return a < span.address; });
        if (held != spans.begin())
            --held;
        for (std::uint32_t a = s.address; a < overlapEnd && held != spans.end(); ++held) {
            a = std::max(a, held->address);
            const std::uint32_t segmentEnd = std::min(overlapEnd, held->address + held->count);
            for (; a < segmentEnd; ++a) {
                if (bytes[held->offset + (a - held->address)] != bytes[s.offset + (a - s.address)]) {
                    conflictAddress = a;
                    return false;
                }
            }
        }
        // Only the part past the covered range is new. With 0x100 to 0x10F covered, 16 bytes at
        // 0x108 have 8 compared and the other 8 added from 0x110, at s.offset + 8.
        if (end > coveredEnd)
            add({coveredEnd, s.offset + (coveredEnd - s.address), end - coveredEnd});
    }
    return true;
}

// ---- CRawBlockList ----

void CRawBlockList::RemoveAll()
{
    m_blocks.clear();
    m_bytes.Clear();
}

CRawblock CRawBlockList::GetAt(std::size_t index) const
{
    const Block& b = m_blocks[index];
    CRawblock block;
    block.m_nAddress = b.address;
    block.m_nDataLen = static_cast<int>(b.length);
    block.m_nCount = block.m_nDataLen + 4;
    block.m_strData = m_bytes.Digits(b.offset, b.length);
    return block;
}

void CRawBlockList::AddTail(const CRawblock& block)
{
    const std::size_t offset = m_bytes.Size();
    const std::string& text = block.m_strData;
    // Takes whole pairs only: from "12A" the byte 0x12 is stored and the single last digit is left
    // out.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const std::string_view pair(text.data() + i, 2);
        m_bytes.Append(xferhex::PairValue(pair), xferhex::PairLowerCase(pair));
    }
    m_blocks.push_back({block.m_nAddress, static_cast<std::uint32_t>(offset),
                        static_cast<std::uint32_t>(m_bytes.Size() - offset), block.m_nAddress});
}
