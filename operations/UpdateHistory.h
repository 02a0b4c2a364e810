// SPDX-License-Identifier: MIT
#pragma once
// The update history's records, one JSON object a line (docs/history.schema.json): a
// "started" record right before the flash command, an "ended" one when the update has
// ended, paired by their id. An update with no end was cut short (the program killed, the
// power gone): its UPS is most likely waiting in update mode.

#include "DeviceIdentity.h"
#include "JsonText.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct HistoryStarted {
    std::string id;   // pairs it with its end
    std::string time; // as the log's time stamps
    long pid = 0;
    std::string unit; // the name a fleet gives the device
    std::string ups;  // what the UPS is known by (UpsKeyOf)
    DeviceIdentity device;
    std::optional<std::string> nut;
    std::optional<bool> nutDriverStopped;
    std::optional<std::string> firmwareSha256;
    std::optional<std::string> keyFingerprint;
    std::optional<std::string> configSha256;
    std::optional<std::string> expectedVersion;
    std::optional<std::string> versionBefore;
    int frames = 0;
};

struct HistoryEnded {
    std::string id;
    std::string time;
    long pid = 0;
    std::string unit;
    std::string ups;
    std::string status; // as korvan-cli's result names it
    int exitCode = 0;
    int framesSent = 0; // acknowledged by the UPS
    int frames = 0;
    bool verified = false; // NUT showed the UPS running what it was sent
    std::optional<std::string> versionAfter;
    std::optional<std::string> reason;
    double durationSeconds = 0;
};

using HistoryRecord = std::variant<HistoryStarted, HistoryEnded>;

// What a UPS is known by from one update to the next: its serial link's by-id name, else
// its USB serial number, else the device path; over USB the USB port it is plugged into,
// else the device path. Node numbers move; these do not.
std::string UpsKeyOf(const DeviceIdentity& device);

Json HistoryJson(const HistoryRecord& record);
// One record as it is stored: one line, its '\n' included.
std::string HistoryLine(const HistoryRecord& record);
// One stored line; nullopt with `why` when it is not a record of ours.
std::optional<HistoryRecord> ParseHistoryLine(std::string_view line, std::string& why);

// The records of a history's text, oldest first, each with its line as stored; `problems`
// names each line that is no record ("FILE line N: why") and is skipped.
struct HistoryText {
    std::vector<HistoryRecord> records;
    std::vector<std::string> lines;
    std::vector<std::string> problems;
};
void ParseHistoryText(std::string_view text, const std::string& fileName, HistoryText& into);

// One update: its start, its end, or both.
struct PastUpdate {
    std::optional<HistoryStarted> started;
    std::optional<HistoryEnded> ended;
};
std::vector<PastUpdate> UpdatesNewestFirst(const std::vector<HistoryRecord>& records);
// "TIME  UNIT  FROM -> TO  STATUS  verified|not verified  frames K of N  S s": one update for
// --history; one that started and never ended is "interrupted".
std::string PastUpdateLine(const PastUpdate& update);

// The last record of the UPS `ups` names, when it is a start: that update never ended.
std::optional<HistoryStarted> CutShortUpdateOf(const std::vector<HistoryRecord>& records, const std::string& ups);
