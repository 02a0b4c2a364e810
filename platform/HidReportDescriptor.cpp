// SPDX-License-Identifier: MIT
#include "HidReportDescriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace {

// Item prefix: bits 0-1 size code, bits 2-3 type, bits 4-7 tag.
constexpr std::uint8_t kLongItemPrefix = 0xFE;
enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : std::uint8_t { kInput = 0x8, kOutput = 0x9, kFeature = 0xB };
enum GlobalTag : std::uint8_t { kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };

// Far above any real report (the kernel takes at most 16 KiB), far below overflow.
constexpr std::uint64_t kBitsCap = std::uint64_t{1} << 40;

struct GlobalState {
    std::uint64_t reportSize = 0;
    std::uint64_t reportCount = 0;
    std::uint32_t reportId = 0;
};

// Bits per report ID, for one kind of report.
using ReportBits = std::map<std::uint32_t, std::uint64_t>;

std::size_t LengthWithId(const ReportBits& bits)
{
    std::uint64_t longest = 0;
    for (const auto& [id, count] : bits) {
        longest = std::max(longest, (count + 7) / 8);
    }
    return longest == 0 ? 0 : static_cast<std::size_t>(longest + 1);
}

} // namespace

std::optional<HidReportLengths> ParseHidReportDescriptor(std::span<const std::uint8_t> descriptor)
{
    GlobalState global;
    std::vector<GlobalState> stack;
    std::array<ReportBits, 3> bits; // input, output, feature
    bool numbered = false;

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long items carry their data size in the next byte and define nothing we need.
            if (pos + 1 >= descriptor.size()) {
                return std::nullopt;
            }
            pos += 3 + std::size_t{descriptor[pos + 1]};
            if (pos > descriptor.size()) {
                return std::nullopt;
            }
            continue;
        }
        const std::size_t size = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        const std::uint8_t type = (prefix >> 2) & 0x3;
        const std::uint8_t tag = prefix >> 4;
        if (pos + 1 + size > descriptor.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= std::uint32_t{descriptor[pos + 1 + i]} << (8 * i);
        }
        pos += 1 + size;

        if (type == kGlobal) {
            switch (tag) {
            case kReportSize: global.reportSize = value; break;
            case kReportCount: global.reportCount = value; break;
            case kReportId:
                global.reportId = value;
                numbered = true;
                break;
            case kPush: stack.push_back(global); break;
            case kPop:
                if (stack.empty()) {
                    return std::nullopt;
                }
                global = stack.back();
                stack.pop_back();
                break;
            default: break;
            }
        } else if (type == kMain) {
            const int kind = tag == kInput ? 0 : tag == kOutput ? 1 : tag == kFeature ? 2 : -1;
            if (kind >= 0) {
                // Saturate: a hostile descriptor must not wrap a huge report round to a small one.
                std::uint64_t& total = bits[static_cast<std::size_t>(kind)][global.reportId];
                total = std::min(kBitsCap, total + std::min(kBitsCap, global.reportSize * global.reportCount));
            }
        }
        // Local items (usages, designators, strings) do not change any report's size.
    }

    HidReportLengths lengths;
    lengths.input = LengthWithId(bits[0]);
    lengths.output = LengthWithId(bits[1]);
    lengths.feature = LengthWithId(bits[2]);
    lengths.numbered = numbered;
    return lengths;
}
