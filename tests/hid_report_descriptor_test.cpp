// SPDX-License-Identifier: MIT
#include "HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns "75 08" into the bytes 0x75, 0x08. The loop stops at the first failed extraction, which
// for these strings is their end, so an empty string gives an empty vector.
std::vector<std::uint8_t> Bytes(const std::string& hex)
{
    std::istringstream in(hex);
    std::vector<std::uint8_t> bytes;
    // Extracted as unsigned because a stream would read a uint8_t as a single character, not as a
    // hex number.
    for (unsigned value = 0; in >> std::hex >> value;) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

struct DescriptorCase {
    const char* name;
    const char* hex;
    // Expected lengths in bytes, 0 where the descriptor has no report of that kind. The ID byte
    // counts even when numbered is false: three fields of 4 bits are 12 bits, so 2 bytes, and the
    // expected length is 3.
    std::size_t input, output, feature;
    bool numbered;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DescriptorCase. Failures then show the case name instead of raw bytes.
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

// Lengths count the report-ID byte and the longest report of each kind, as the platform's
// HID capabilities do.
const DescriptorCase kCases[] = {
    {"BootKeyboard",
     "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01 05 08 19 01 "
     "29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0",
     9, 2, 0, false},
    {"VendorDefined64ByteReports",
     "06 00 FF 09 01 A1 01 09 02 15 00 26 FF 00 75 08 95 40 81 02 09 03 15 00 26 FF 00 75 08 95 40 91 02 C0", 65, 65, 0,
     false},
    {"NumberedReportsTakeTheLongestPerKind",
     "06 00 FF 09 01 A1 01 85 01 09 02 75 08 95 08 81 02 85 02 09 03 75 08 95 20 81 02 85 03 09 04 75 08 95 10 91 02 "
     "85 04 09 05 75 08 95 02 B1 02 C0",
     33, 17, 3, true},
    {"MouseWithoutOutputReports",
     "05 01 09 02 A1 01 85 02 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 03 05 01 09 "
     "30 09 31 15 81 25 7F 75 08 95 02 81 06 C0 C0",
     4, 0, 0, true},
    {"BitsRoundUpToWholeBytes", "75 04 95 03 81 02", 3, 0, 0, false},
    {"PushAndPopRestoreSizes", "75 08 95 04 A4 75 10 95 02 81 02 B4 81 02", 9, 0, 0, false},
    {"LongItemsAreSkipped", "FE 02 10 AA BB 75 08 95 01 81 02", 2, 0, 0, false},
    {"FourByteItemData", "75 08 97 40 00 00 00 91 02", 0, 65, 0, false},
    {"SameIdAddsUpAcrossMainItems", "85 07 75 08 95 10 81 02 95 20 81 02", 49, 0, 0, true},
    {"Empty", "", 0, 0, 0, false},
};

class DescriptorLengths : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorLengths, MatchThePlatformCaps)
{
    const DescriptorCase& c = GetParam();
    const auto lengths = ParseHidReportDescriptor(Bytes(c.hex));
    ASSERT_TRUE(lengths.has_value());
    EXPECT_EQ(lengths->input, c.input);
    EXPECT_EQ(lengths->output, c.output);
    EXPECT_EQ(lengths->feature, c.feature);
    EXPECT_EQ(lengths->numbered, c.numbered);
}

// The case name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(HidReportDescriptor, DescriptorLengths, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HidReportDescriptor, MalformedDescriptorsAreRejected)
{
    // In order: an item without its data byte, a four-byte item with two bytes, a long item
    // announcing five bytes but holding one, a long item without its header, and a pop with
    // nothing pushed. The last one starts with a valid input report, so lengths already gathered
    // must not be returned either.
    for (const char* hex : {"75", "97 40 00", "FE 05 10 00", "FE", "B4", "75 08 95 01 81 02 B4"}) {
        EXPECT_FALSE(ParseHidReportDescriptor(Bytes(hex)).has_value()) << hex;
    }
}

TEST(HidReportDescriptor, HugeSizesDoNotWrapToSmallReports)
{
    // 2^32-1 bits, ten times over: far beyond any buffer, never back to a small length.
    std::string hex = "77 FF FF FF FF 97 FF FF FF FF";
    // Size and count are both 2^32-1, so one main item comes to just under 2^64 bits and a second
    // one already overflows a 64-bit sum.
    for (int i = 0; i < 10; ++i) {
        hex += " 81 02";
    }
    const auto lengths = ParseHidReportDescriptor(Bytes(hex));
    ASSERT_TRUE(lengths.has_value());
    EXPECT_GT(lengths->input, std::size_t{1} << 30);
}

} // namespace
