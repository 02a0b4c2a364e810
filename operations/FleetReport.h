// SPDX-License-Identifier: MIT
#pragma once
// What a fleet reports: one JSON document per unit and a summary (docs/report.schema.json
// describes them).

#include "FleetUnits.h"
#include "UpdateEvent.h"

#include <optional>
#include <string>
#include <vector>

struct UnitOutcome {
    FleetUnit unit;
    // As korvan-cli's "result" says; a child that ended without one failed (it may have left
    // the UPS in update mode).
    UpdateStatus status = UpdateStatus::Failed;
    int framesSent = 0;
    int resends = 0;
    double durationSeconds = 0;
    std::optional<std::string> firmwareSha256;
    std::optional<std::string> keyFingerprint;
    std::string started; // ISO 8601, as the log's time stamps
    std::string ended;
    std::string reason; // why it did not succeed; empty on success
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
