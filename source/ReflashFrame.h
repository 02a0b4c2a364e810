#pragma once
// The bytes sent per image record and at the end, the same on both links.
// (Interface fixed by the dialog; the RS232 work fills in the implementation.)

#include <cstdint>
#include <vector>

// A data frame for the record at `record` (N + 5 bytes of tmp.bin): N + 5 bytes in the
// short address form, N + 6 in the long one.
std::vector<std::uint8_t> BuildDataFrame(int recordSize, bool longAddresses, const std::uint8_t* record);
// byEof9 in the long form, byEof8 in the short one.
std::vector<std::uint8_t> EndFrame(bool longAddresses);
// The UPS accepted the frame: its NUL-terminated answer contains "A".
bool AnswerAccepted(const char* answer);
