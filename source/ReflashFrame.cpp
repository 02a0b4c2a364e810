// SPDX-License-Identifier: MIT
#include "ReflashFrame.h"

#include <cstring>

namespace {

// Short end frame: a data frame of the three bytes "EOF" at address 0 with its check byte.
const std::vector<std::uint8_t> byEof8 = {0x08, 0x03, 0x00, 0x00, 0x45, 0x4F, 0x46, 0x47};
// Long end frame. The UPS expects these bytes as they stand: the length byte says 8, the
// count says 4 and the last byte is not the exclusive OR of the others.
const std::vector<std::uint8_t> byEof9 = {0x08, 0x00, 0x00, 0x00, 0x04, 0x45, 0x4F, 0x46, 0x47};

} // namespace

int DataFrameLength(int recordSize, bool longAddresses)
{
    if (recordSize != 16 && recordSize != 32)
        return 0;
    return recordSize + (longAddresses ? 6 : 5);
}

std::vector<std::uint8_t> BuildDataFrame(int recordSize, bool longAddresses, const std::uint8_t* record)
{
    const int length = DataFrameLength(recordSize, longAddresses);
    if (length == 0 || record == nullptr)
        return {};

    // Record layout: [0] length, [1..3] address high to low, [4] data length, [5..] data.
    std::vector<std::uint8_t> frame;
    frame.reserve(length);
    frame.push_back(static_cast<std::uint8_t>(length));
    if (longAddresses) {
        frame.insert(frame.end(), record + 1, record + 4);
        frame.push_back(static_cast<std::uint8_t>(recordSize));
    } else {
        // The short form has room for 16 address bits: the top byte is not sent.
        frame.push_back(static_cast<std::uint8_t>(recordSize));
        frame.insert(frame.end(), record + 2, record + 4);
    }
    frame.insert(frame.end(), record + 5, record + 5 + recordSize);

    std::uint8_t check = 0;
    for (std::uint8_t byte : frame)
        check ^= byte;
    frame.push_back(check);
    return frame;
}

std::vector<std::uint8_t> EndFrame(bool longAddresses) { return longAddresses ? byEof9 : byEof8; }

bool AnswerAccepted(const char* answer) { return answer != nullptr && std::strchr(answer, 'A') != nullptr; }
