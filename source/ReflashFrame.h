// SPDX-License-Identifier: MIT
#pragma once
// The bytes sent per image record and at the end, the same on both links.

#include <cstdint>
#include <vector>

// Length of the data frame for N data bytes: N + 5 in the short address form, N + 6 in
// the long one; 0 for a record size that has no data frame (only 16 and 32 have one).
int DataFrameLength(int recordSize, bool longAddresses);

// A data frame for the record at `record` (N + 5 bytes of tmp.bin): N + 5 bytes in the
// short address form, N + 6 in the long one. Empty for a record size without a data
// frame or a missing record.
std::vector<std::uint8_t> BuildDataFrame(int recordSize, bool longAddresses, const std::uint8_t* record);
// byEof9 in the long form, byEof8 in the short one.
std::vector<std::uint8_t> EndFrame(bool longAddresses);
// The UPS accepted the frame: its NUL-terminated answer contains "A".
bool AnswerAccepted(const char* answer);
