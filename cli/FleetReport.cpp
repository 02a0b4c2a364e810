// SPDX-License-Identifier: MIT
#include "FleetReport.h"

#include "UpdateOutcome.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace {

using Json = nlohmann::ordered_json;

// Absent text becomes null, while text that is present but empty stays an empty string.
Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
// For plain strings, empty is what stands for absent, so it becomes null.
Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Device paths are the operator's bytes and need not be UTF-8: such a byte becomes U+FFFD
// rather than losing the whole report.
std::string Text(const Json& document) { return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

} // namespace

// Builds the report of one unit. The ordered JSON type writes keys in the order they are assigned
// here, so moving a line moves the key in the file.
std::string UnitReportJson(const UnitOutcome& o)
{
    Json unit;
    unit["name"] = o.unit.name;
    unit["port"] = o.unit.device;
    unit["link"] = o.unit.hid ? "usb" : "serial";
    unit["by_id"] = OrNull(o.unit.byId);
    unit["usb_serial"] = OrNull(o.unit.usbSerial);
    Json report;
    report["report"] = "unit";
    report["schema"] = 1;
    report["unit"] = unit;
    report["status"] = StatusName(o.status);
    report["exit_code"] = ExitCodeOf(o.status);
    report["reason"] = OrNull(o.reason);
    report["frames_sent"] = o.framesSent;
    report["resends"] = o.resends;
    report["duration_s"] = o.durationSeconds;
    report["firmware_sha256"] = OrNull(o.firmwareSha256);
    report["key_fingerprint"] = OrNull(o.keyFingerprint);
    report["started"] = o.started;
    report["ended"] = o.ended;
    // A bare file name, with no folder: a unit named "a" gives "a.log".
    report["log"] = o.unit.name + ".log";
    return Text(report);
}

// Builds the report of the whole fleet, with a short entry for each unit that points to its own
// report by file name.
std::string SummaryJson(const FleetSummary& summary, const std::vector<UnitOutcome>& outcomes)
{
    Json units = Json::array();
    int succeeded = 0;
    for (const UnitOutcome& o : outcomes) {
        // The comparison adds 1 for a success and 0 for any other status.
        succeeded += o.status == UpdateStatus::Success;
        Json unit;
        unit["name"] = o.unit.name;
        unit["port"] = o.unit.device;
        unit["status"] = StatusName(o.status);
        unit["exit_code"] = ExitCodeOf(o.status);
        unit["report"] = o.unit.name + ".json";
        units.push_back(unit);
    }
    Json report;
    report["report"] = "summary";
    report["schema"] = 1;
    report["firmware"] = summary.firmware;
    report["firmware_sha256"] = OrNull(summary.firmwareSha256);
    report["started"] = summary.started;
    report["ended"] = summary.ended;
    report["exit_code"] = summary.exitCode;
    report["succeeded"] = succeeded;
    // Whatever did not succeed counts as failed, whatever its status: 5 outcomes with 3 successes
    // give 2.
    report["failed"] = static_cast<int>(outcomes.size()) - succeeded;
    report["units"] = units;
    return Text(report);
}

std::vector<std::string> OutcomeTable(const std::vector<UnitOutcome>& outcomes)
{
    // The heading is the first row, so it takes part in the widths and a column is at least as
    // wide as its title.
    std::vector<std::vector<std::string>> rows{{"unit", "status", "exit", "frames", "resends", "seconds", "reason"}};
    for (const UnitOutcome& o : outcomes) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", o.durationSeconds);
        rows.push_back({o.unit.name, StatusName(o.status), std::to_string(ExitCodeOf(o.status)),
                        std::to_string(o.framesSent), std::to_string(o.resends), seconds, o.reason});
    }
    // Sized from the heading, so each row must have as many cells as it. Widths are counted in
    // bytes.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the column's width plus two: "ok" in a column of width 7 gets 7 - 2 + 2 = 7
            // spaces. The last column is left unpadded, so lines have no trailing blanks.
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}
