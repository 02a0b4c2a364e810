// SPDX-License-Identifier: MIT
#pragma once
// One line of a Motorola S-record file as the image builder takes it: a pure function
// from the text of the line to a record, the end of the reading, or a reasoned refusal.
//
//   positions   0-1 type "S0".."S9", 2-3 byte count, then the address (4 digits in the
//               16-bit form, 6 in the 24-bit form), the data, and a two-digit checksum
//   the address form follows the device, not the record type; the checksum is not read
//   after the checksum only blanks (space, tab, CR) may follow: a lone CR does not end a
//   line, so a second record behind one would otherwise be lost without a word

#include <cstddef>
#include <cstdint>
#include <string_view>

struct SRecordLine {
    enum class Kind {
        Record, // S0..S7: taken, reading goes on
        End,    // S8, S9, a blank line or any other text: reading stops here
        Refused // a record that must not be taken
    };
    enum class Fault { None, Short, NotADigit, AfterChecksum };

    Kind kind = Kind::End;
    Fault fault = Fault::None;
    std::string_view type; // the first two characters
    std::uint32_t address = 0;
    int dataCount = 0;     // byte count less address and checksum; 0 or less: no data
    std::string_view data; // the 2 * dataCount data digits, when dataCount > 0
};

// `addressBytes` is 2 for the 16-bit form and 3 for the 24-bit form.
SRecordLine ParseRecordLine(std::string_view line, int addressBytes);

// Whether the type (the line's first two characters) lets reading go on: S0..S7.
bool RecordTypeReadsOn(std::string_view type);

// Whether a line holds a data record (S1, S2, S3, either case of the S) at its start after
// blanks, or after a lone CR inside it. Used on what follows the end of the reading: data
// there would never reach the image.
bool HoldsDataRecord(std::string_view line);

// A firmware file in another encoding than the plain ASCII text of S-records: words for
// what was found, or nullptr.
const char* TextEncodingProblem(const std::uint8_t* data, std::size_t size);
