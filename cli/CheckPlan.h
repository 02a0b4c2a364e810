// SPDX-License-Identifier: MIT
#pragma once
// What korvan-cli --check prints of each unit it rehearsed: the plan as lines for the
// operator, or as JSON records (docs/plan.schema.json), and the summary of all units.

#include "JsonText.h"
#include "UnitRun.h"

#include <string>
#include <vector>

struct CheckedUnit {
    std::string name;   // as the fleet names units: the device below /dev, or the interface
    std::string device; // as the operator gave it; empty when the configuration names it
    UnitRun run;
};

// "ready", "refused", "no_link", "cancelled" or "failed".
const char* CheckVerdict(UpdateStatus status);
// The exit status of the whole check: the worst unit's (4 over 3 over 0).
int CheckExitCode(const std::vector<CheckedUnit>& units);

std::vector<std::string> PlanLines(const CheckedUnit& unit);
std::string SummaryLine(const std::vector<CheckedUnit>& units);

Json PlanRecord(const CheckedUnit& unit);
Json SummaryRecord(const std::vector<CheckedUnit>& units, const char* version);
