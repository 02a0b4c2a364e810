// SPDX-License-Identifier: MIT
#pragma once
// Report lengths from a HID report descriptor, in the layout the platform's HID class reports
// them: the longest report of each kind in bytes, plus one for the report-ID byte (which is
// counted even when the device does not number its reports), or 0 when there is no report of
// that kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct HidReportLengths {
    std::size_t input = 0;
    std::size_t output = 0;
    std::size_t feature = 0;
    bool numbered = false; // the descriptor declares report IDs
};

// nullopt when the descriptor is cut off inside an item or misuses Push/Pop.
std::optional<HidReportLengths> ParseHidReportDescriptor(std::span<const std::uint8_t> descriptor);
