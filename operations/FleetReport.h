// SPDX-License-Identifier: MIT
#pragma once
// What a fleet reports: one JSON document per unit and a summary (docs/report.schema.json
// describes them).

#include "FleetUnits.h"
#include "UpdateEvent.h"

#include <optional>
#include <string>
#include <vector>

// The reports' schema: raised with every change of the documents' fields.
inline constexpr int kReportSchema = 3;

// What became of the UPS itself, beside the unit's status: a failure in update mode leaves it
// without working firmware until an update is run again; one before it leaves it as it was.
enum class UpsState {
    Updated,    // the update went through
    UpdateMode, // it entered update mode and the update did not finish: run it again
    Unchanged,  // it never entered update mode
    Unknown,    // the unit ended without saying: it may be in update mode
};

// "updated", "update_mode", "unchanged", "unknown": the name in the reports.
const char* UpsStateName(UpsState state);
// "failed in update mode — run it again", ...: for the operator's line.
const char* UpsStateText(UpsState state);

struct UnitOutcome {
    FleetUnit unit;
    // As korvan-cli's "result" says; a child that ended without one failed (it may have left
    // the UPS in update mode).
    UpdateStatus status = UpdateStatus::Failed;
    UpsState upsState = UpsState::Unknown;
    int framesSent = 0;
    int resends = 0;
    double durationSeconds = 0;
    std::optional<std::string> firmwareSha256;
    std::optional<std::string> keyFingerprint;
    std::string started; // ISO 8601, as the log's time stamps
    std::string ended;
    std::string reason; // why it did not succeed (the procedure's first cause); empty on success
    // What the unit's NUT showed, as its result says.
    bool verified = false;
    NutProofFacts nut;
    std::string proof;
};

struct FleetSummary {
    std::string firmware; // the file the operator named
    std::optional<std::string> firmwareSha256;
    std::string started;
    std::string ended;
    int exitCode = 0;
};

std::string UnitReportJson(const UnitOutcome& outcome);
std::string SummaryJson(const FleetSummary& summary, const std::vector<UnitOutcome>& outcomes);
