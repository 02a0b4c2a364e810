// SPDX-License-Identifier: MIT
#pragma once
// The update history on disk: STATE/history.jsonl in the state folder (StateFolder.h), with
// its one older generation history.jsonl.1. The faces give the dialog a CUpdateHistory, which
// writes each update's records as the dialog tells it; --history reads them back.

#include "JournalFile.h"
#include "StateFolder.h"
#include "UpdateHistory.h"
#include "UpdateJournal.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kHistoryFileName = "history.jsonl";

class CUpdateHistory : public IUpdateJournal {
public:
    explicit CUpdateHistory(std::filesystem::path folder = KorvanStateFolder(),
                            std::size_t rotateAt = kJournalRotateBytes);

    std::optional<CutShortUpdate> CutShort(const DeviceIdentity& ups, std::string& problem) override;
    std::string Started(const UpdateStartFacts& facts) override;
    std::string Take(const UpdateEvent& event) override;

private:
    std::string Append(const HistoryRecord& record);

    std::mutex m_mutex;
    std::filesystem::path m_folder;
    std::size_t m_rotateAt;
    // The update whose start was recorded and whose end is not yet: its end record so far.
    std::optional<HistoryEnded> m_ending;
    std::chrono::steady_clock::time_point m_since;
};

// Both generations of the history in `folder`, oldest record first. A missing folder or file
// holds no record; `unreadable` says why a file (or the folder) could not be read at all.
struct HistoryRead {
    HistoryText text;
    std::vector<std::string> unreadable;
    std::filesystem::path file;
};
HistoryRead ReadUpdateHistory(const std::filesystem::path& folder);
