// SPDX-License-Identifier: MIT
#include "FleetReport.h"

#include "JsonText.h"
#include "UpdateOutcome.h"

namespace {

// Builds the JSON texts of a fleet run: one document per unit and a summary that lists the units
// and points to their reports. Both take finished outcomes, so nothing is measured here and no
// file is written. The status names, exit codes and state names come from the same functions in
// both documents, which keeps them in agreement. The two OrNull overloads write a missing value as
// null.
Json OrNull(const std::optional<std::string>& text) { return text ? JsonText(*text) : Json(nullptr); }
// Here an empty string counts as missing, so the reason of a successful unit appears as null and
// not as "".
Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : JsonText(text); }

} // namespace

const char* UpsStateName(UpsState state)
{
    switch (state) {
    case UpsState::Updated: return "updated";
    case UpsState::UpdateMode: return "update_mode";
    case UpsState::Unchanged: return "unchanged";
    case UpsState::Unknown: break;
    }
    // Unknown and any value outside the enumeration end here. The switch has no default label, so
    // compilers that check enum switches can point out a new state.
    return "unknown";
}

const char* UpsStateText(UpsState state)
{
    switch (state) {
    case UpsState::Updated: return "updated";
    case UpsState::UpdateMode: return "failed in update mode — run it again";
    case UpsState::Unchanged: return "not started — the UPS is unchanged";
    case UpsState::Unknown: break;
    }
    return "state unknown — the UPS may be in update mode: run it again";
}

std::string UnitReportJson(const UnitOutcome& o)
{
    Json unit;
    unit["name"] = o.unit.name;
    unit["port"] = JsonText(o.unit.device);
    unit["link"] = o.unit.hid ? "usb" : "serial";
    unit["by_id"] = OrNull(o.unit.byId);
    unit["usb_serial"] = OrNull(o.unit.usbSerial);
    unit["usb_port"] = OrNull(o.unit.usbPort);
    Json report;
    report["report"] = "unit";
    report["schema"] = kReportSchema;
    report["unit"] = unit;
    report["status"] = StatusName(o.status);
    report["exit_code"] = ExitCodeOf(o.status);
    report["ups_state"] = UpsStateName(o.upsState);
    report["reason"] = OrNull(o.reason);
    report["frames_sent"] = o.framesSent;
    report["resends"] = o.resends;
    report["duration_s"] = JsonSeconds(o.durationSeconds);
    report["firmware_sha256"] = OrNull(o.firmwareSha256);
    report["key_fingerprint"] = OrNull(o.keyFingerprint);
    report["verified"] = o.verified;
    report["version_before"] = OrNull(o.nut.versionBefore);
    report["version_after"] = OrNull(o.nut.versionAfter);
    report["expected_version"] = OrNull(o.nut.expectedVersion);
    report["nut"] = OrNull(o.nut.nut);
    report["proof"] = JsonText(o.proof);
    report["started"] = o.started;
    report["ended"] = o.ended;
    // Name only, without a folder: a unit called "ups1" gets "ups1.log".
    report["log"] = o.unit.name + ".log";
    return JsonDocumentText(report);
}

std::string SummaryJson(const FleetSummary& summary, const std::vector<UnitOutcome>& outcomes)
{
    // Starting as an array keeps "units" a list even when there are no outcomes.
    Json units = Json::array();
    int succeeded = 0;
    int proven = 0;
    for (const UnitOutcome& o : outcomes) {
        succeeded += o.status == UpdateStatus::Success;
        // Proven units are a subset of the succeeded ones: a unit that is verified but did not end
        // in Success is not counted.
        proven += o.status == UpdateStatus::Success && o.verified;
        Json unit;
        unit["name"] = o.unit.name;
        unit["port"] = JsonText(o.unit.device);
        unit["status"] = StatusName(o.status);
        unit["exit_code"] = ExitCodeOf(o.status);
        unit["ups_state"] = UpsStateName(o.upsState);
        unit["report"] = o.unit.name + ".json";
        units.push_back(unit);
    }
    Json report;
    report["report"] = "summary";
    report["schema"] = kReportSchema;
    report["firmware"] = JsonText(summary.firmware);
    report["firmware_sha256"] = OrNull(summary.firmwareSha256);
    report["started"] = summary.started;
    report["ended"] = summary.ended;
    report["exit_code"] = summary.exitCode;
    report["succeeded"] = succeeded;
    // Whatever is not Success counts as failed: 5 outcomes with 3 successes give 2. The cast keeps
    // the subtraction in signed numbers.
    report["failed"] = static_cast<int>(outcomes.size()) - succeeded;
    report["proven"] = proven;
    report["units"] = units;
    return JsonDocumentText(report);
}
