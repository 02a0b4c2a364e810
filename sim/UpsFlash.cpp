// SPDX-License-Identifier: MIT
#include "UpsFlash.h"

#include <bit>
#include <cstdio>

// Keeps the flash as 256-byte pages that come into being at the first write to them, each with its
// bytes and one bit per byte for "programmed". Program is the only writer here; At and Written
// look a page up without creating it, so an absent page reads as 0xFF and unwritten. WrittenSpan
// and WrittenAsSRecords rely on the map being ordered by page number to meet addresses in rising
// order. What counts as written is decided by the bits, not the values, so a programmed 0xFF is
// still counted and exported.
void CUpsFlash::Program(std::uint32_t address, std::span<const std::uint8_t> data)
{
    for (std::uint8_t value : data) {
        // The mask wraps because kSize is a power of two. It is applied to each byte, so data that
        // runs past 0xFFFFFF goes on at address 0.
        address &= kSize - 1;
        Page& page = m_pages[address / kPageSize];
        std::uint8_t& cell = page.data[address % kPageSize];
        // Counts the bits set in the new value but already 0 in the cell, so it must come before
        // the AND: 0xF0 over 0x3C gives 0xC0, two conflicts, and the cell ends as 0x30.
        m_conflicts += std::popcount(static_cast<unsigned>(value & ~cell & 0xFF));
        cell &= value;
        page.written.set(address % kPageSize);
        ++address;
    }
}

std::uint8_t CUpsFlash::At(std::uint32_t address) const
{
    address &= kSize - 1;
    auto it = m_pages.find(address / kPageSize);
    return it == m_pages.end() ? 0xFF : it->second.data[address % kPageSize];
}

bool CUpsFlash::Written(std::uint32_t address) const
{
    address &= kSize - 1;
    auto it = m_pages.find(address / kPageSize);
    return it != m_pages.end() && it->second.written.test(address % kPageSize);
}

std::vector<std::uint8_t> CUpsFlash::Dump(std::uint32_t begin, std::uint32_t end) const
{
    std::vector<std::uint8_t> bytes;
    // With end below begin the unsigned difference would wrap to a huge reservation.
    if (end <= begin)
        return bytes;
    bytes.reserve(end - begin);
    for (std::uint32_t address = begin; address < end; ++address)
        bytes.push_back(At(address));
    return bytes;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> CUpsFlash::WrittenSpan() const
{
    std::optional<std::uint32_t> low;
    std::uint32_t high = 0;
    for (const auto& [number, page] : m_pages) {
        for (std::uint32_t i = 0; i < kPageSize; ++i) {
            if (!page.written.test(i))
                continue;
            const std::uint32_t address = number * kPageSize + i;
            if (!low)
                low = address;
            // Moves up with each written byte, so the last one met, the highest, decides it. It
            // reaches 0x1000000 when the last flash byte was written.
            high = address + 1;
        }
    }
    if (!low)
        return std::nullopt;
    return std::make_pair(*low, high);
}

std::size_t CUpsFlash::BytesWritten() const
{
    std::size_t count = 0;
    for (const auto& entry : m_pages)
        count += entry.second.written.count();
    return count;
}

namespace {

std::string SRecord(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data, int length)
{
    // The count byte covers address, data and checksum: the S0 header has 2 + 7 + 1 = 10, written
    // as 0A.
    const int count = addressBytes + length + 1;
    unsigned sum = static_cast<unsigned>(count);
    std::string line = {'S', type};
    char hex[3];
    auto put = [&](unsigned byte) {
        std::snprintf(hex, sizeof hex, "%02X", byte & 0xFF);
        line += hex;
    };
    put(static_cast<unsigned>(count));
    for (int shift = 8 * (addressBytes - 1); shift >= 0; shift -= 8) {
        const unsigned byte = (address >> shift) & 0xFF;
        sum += byte;
        put(byte);
    }
    for (int i = 0; i < length; ++i) {
        sum += data[i];
        put(data[i]);
    }
    // The checksum is the complement of the low byte of the sum over count, address and data. The
    // S8 record sums to 4 and so ends in FB.
    put(~sum & 0xFF);
    return line + "\n";
}

} // namespace

std::string CUpsFlash::WrittenAsSRecords() const
{
    constexpr int kPerRecord = 32;
    static const std::uint8_t header[] = {'u', 'p', 's', '-', 's', 'i', 'm'};
    std::string text = SRecord('0', 0, 2, header, sizeof header);
    std::uint8_t run[kPerRecord];
    int length = 0;
    std::uint32_t runStart = 0;
    auto flush = [&] {
        if (length > 0)
            text += SRecord('2', runStart, 3, run, length);
        length = 0;
    };
    for (const auto& [number, page] : m_pages) {
        for (std::uint32_t i = 0; i < kPageSize; ++i) {
            const std::uint32_t address = number * kPageSize + i;
            if (!page.written.test(i)) {
                flush();
                continue;
            }
            // A run ends at a full record or at a gap in the addresses; the address test also
            // catches pages absent from the map, which the loop never visits. Forty bytes in a row
            // become records of 32 and 8.
            if (length > 0 && (runStart + length != address || length == kPerRecord))
                flush();
            if (length == 0)
                runStart = address;
            run[length++] = page.data[i];
        }
    }
    // The last run has no later byte to push it out.
    flush();
    return text + SRecord('8', 0, 3, nullptr, 0);
}
