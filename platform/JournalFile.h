// SPDX-License-Identifier: MIT
#pragma once
// A file of records that several processes append to, such as the history of updates. Each
// record goes in with one write() on an O_APPEND descriptor under an exclusive flock, and
// is on the disk when the call returns; a record that would take the file past its bound
// first turns it into NAME.1 (the one older generation kept, the generation before it
// dropped). Readers take the lock shared, so that they never see half a record. The folder
// is one of our own; at the name, a link or anything but a regular file of ours is refused.

#include "OwnFolder.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kJournalRotateBytes = std::size_t{1} << 20;

// Appends `record` (whole lines, each with its '\n') to `name` in `folder`, the file made
// with mode 0600 when missing. False with `problem` ("Can not write PATH: why"); a record
// that went in only in part is taken out again.
bool AppendJournalRecord(const COwnFolder& folder, const std::string& name, std::string_view record,
                         std::size_t rotateAt, std::string& problem);

// Both generations as they were at one moment; a missing file reads as empty.
struct JournalText {
    std::string older;                 // NAME.1
    std::string current;               // NAME
    std::vector<std::string> problems; // a generation that could not be read: "Can not read PATH: why"
};
// Each generation read whole under `limit` (a larger one is not read, and said so).
JournalText ReadJournal(const COwnFolder& folder, const std::string& name, std::size_t limit);
