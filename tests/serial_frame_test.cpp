// SPDX-License-Identifier: MIT
// The reflash frames and the answer test.

#include "ReflashFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image record: length (N + 4), address high to low, data length, data.
Bytes Record(int n, std::uint32_t address, std::uint8_t firstData = 0, std::uint8_t step = 1)
{
    // Unlike a frame's, this length byte leaves itself out: three address bytes, the count and N
    // data bytes make N + 4. The data therefore starts at index 5.
    Bytes record = {static_cast<std::uint8_t>(n + 4), static_cast<std::uint8_t>(address >> 16),
                    static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                    static_cast<std::uint8_t>(n)};
    for (int i = 0; i < n; ++i)
        record.push_back(static_cast<std::uint8_t>(firstData + i * step));
    return record;
}

std::uint8_t Xor(const Bytes& bytes, std::size_t count)
{
    // The count lets a caller leave out the check byte at the end. It must not be larger than the
    // number of bytes.
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < count; ++i)
        x ^= bytes[i];
    return x;
}

} // namespace

TEST(ReflashFrame, LayoutInBothAddressFormsAndRecordSizes)
{
    // The same address, 012345, goes out as 23 45 in the short form and 01 23 45 in the long one.
    // The count stands second in the short head and last in the long one.
    struct Case {
        int n;
        bool longForm;
        std::size_t length;
        Bytes head; // the bytes before the data
    } cases[] = {
        {32, false, 37, {0x25, 0x20, 0x23, 0x45}},
        {32, true, 38, {0x26, 0x01, 0x23, 0x45, 0x20}},
        {16, false, 21, {0x15, 0x10, 0x23, 0x45}},
        {16, true, 22, {0x16, 0x01, 0x23, 0x45, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N=" << c.n << (c.longForm ? " long" : " short"));
        // Steps of 3 from A0 reach FD at the 32nd byte without wrapping, so all data bytes differ
        // and a lost or swapped one is noticed.
        const Bytes record = Record(c.n, 0x012345, 0xA0, 3);
        const Bytes frame = BuildDataFrame(c.n, c.longForm, record.data());
        ASSERT_EQ(frame.size(), c.length);
        EXPECT_EQ(DataFrameLength(c.n, c.longForm), static_cast<int>(c.length));
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + c.head.size()), c.head);
        // Cuts the head and the check byte off the frame and the five header bytes off the record;
        // what is left must be the same data.
        EXPECT_EQ(Bytes(frame.begin() + c.head.size(), frame.end() - 1), Bytes(record.begin() + 5, record.end()));
        EXPECT_EQ(frame.back(), Xor(frame, frame.size() - 1));
    }
}

TEST(ReflashFrame, ShortFormDropsTheTopAddressByte)
{
    for (std::uint32_t top : {0x00u, 0x01u, 0x7Fu, 0xFFu}) {
        // Whole frames are compared, so the dropped byte must not leak into the check byte either:
        // 01BEEF and 00BEEF give identical frames.
        const Bytes record = Record(16, top << 16 | 0xBEEF);
        EXPECT_EQ(BuildDataFrame(16, false, record.data()), BuildDataFrame(16, false, Record(16, 0xBEEF).data()))
            << "top byte " << top;
    }
}

TEST(ReflashFrame, ZeroDataChecksOnlyTheHeader)
{
    // The mask leaves address 345678, of which the short form sends 56 78. Zero data adds nothing
    // to an XOR, so the check byte comes from the header alone: 2B here, 1C for the long frame
    // below.
    const Bytes shortFrame = BuildDataFrame(16, false, Record(16, 0x12345678 & 0xFFFFFF, 0, 0).data());
    EXPECT_EQ(shortFrame.back(), 0x15 ^ 0x10 ^ 0x56 ^ 0x78);
    const Bytes longFrame = BuildDataFrame(32, true, Record(32, 0x345678, 0, 0).data());
    EXPECT_EQ(longFrame.back(), 0x26 ^ 0x34 ^ 0x56 ^ 0x78 ^ 0x20);
}

TEST(ReflashFrame, NoDataFrameForOtherRecordSizes)
{
    // The record holds 64 data bytes, as many as the largest size tried below, so even a builder
    // that wrongly took that size would read inside the buffer.
    const Bytes record = Record(64, 0x8000);
    for (int n : {0, 3, 8, 17, 31, 64, -16}) {
        EXPECT_TRUE(BuildDataFrame(n, false, record.data()).empty()) << n;
        EXPECT_TRUE(BuildDataFrame(n, true, record.data()).empty()) << n;
        EXPECT_EQ(DataFrameLength(n, false), 0) << n;
    }
    // The size is a valid one here, so it is the null record alone that must give the empty frame.
    EXPECT_TRUE(BuildDataFrame(16, false, nullptr).empty());
}

TEST(ReflashFrame, EndFramesAreSentExactlyAsTheUpsExpectsThem)
{
    EXPECT_EQ(EndFrame(false), (Bytes{0x08, 0x03, 0x00, 0x00, 0x45, 0x4F, 0x46, 0x47}));
    // The long end frame is not a well-formed frame (length 8 for 9 bytes, count 4 for
    // three letters, last byte not the check byte 40): the UPS knows it by these bytes.
    const Bytes eof9 = EndFrame(true);
    EXPECT_EQ(eof9, (Bytes{0x08, 0x00, 0x00, 0x00, 0x04, 0x45, 0x4F, 0x46, 0x47}));
    EXPECT_EQ(Xor(eof9, 8), 0x40);
    EXPECT_EQ(EndFrame(false).back(), Xor(EndFrame(false), 7));
}

TEST(ReflashFrame, AnswerIsAcceptedWhenItsTextHoldsA)
{
    // A capital A anywhere in the text is enough, whatever stands around it. The answer is a C
    // string, so the one that starts with a NUL counts as empty and its A is never seen; a null
    // pointer is refused as well.
    struct Case {
        const char* answer;
        bool accepted;
    } cases[] = {
        {"A\r", true},  {"xA", true},   {"??A?", true}, {"A", true},    {"N\r", false},
        {"a\r", false}, {"?\r", false}, {"", false},    {"\0A", false}, {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerAccepted(c.answer), c.accepted) << (c.answer ? c.answer : "(null)");
}
