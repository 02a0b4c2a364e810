// SPDX-License-Identifier: MIT
#pragma once
// The UPS's flash as its programmer sees it: a 24-bit address space, erased to 0xFF, held
// sparsely. Programming can only clear bits, so a byte written twice keeps the AND of
// both values; a write that would have to raise a bit is counted as a conflict.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CUpsFlash {
public:
    static constexpr std::uint32_t kSize = 1u << 24;

    // Addresses wrap at 16 MiB.
    void Program(std::uint32_t address, std::span<const std::uint8_t> data);
    // Every byte back to 0xFF, as the programmer does when an update starts.
    void Erase()
    {
        m_pages.clear();
        m_conflicts = 0;
    }
    std::uint8_t At(std::uint32_t address) const;
    bool Written(std::uint32_t address) const;

    // The bytes of [begin, end), erased ones as 0xFF.
    std::vector<std::uint8_t> Dump(std::uint32_t begin, std::uint32_t end) const;
    // The lowest written address and one past the highest; nothing when nothing was written.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> WrittenSpan() const;
    // Every written byte as Motorola S2 records (S0 header, S8 end), 32 bytes a record at most.
    std::string WrittenAsSRecords() const;

    // Bits that a write would have had to raise from 0 to 1.
    int Conflicts() const { return m_conflicts; }
    std::size_t BytesWritten() const;

private:
    static constexpr std::uint32_t kPageSize = 256;
    struct Page {
        Page() { data.fill(0xFF); }
        std::array<std::uint8_t, kPageSize> data;
        std::bitset<kPageSize> written;
    };
    std::map<std::uint32_t, Page> m_pages; // by page number
    int m_conflicts = 0;
};
