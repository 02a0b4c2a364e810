// SPDX-License-Identifier: MIT
#pragma once
#include "NutStatus.h"

#include <string>

// Whether to go on with the flash command, from what NUT said of the UPS: a UPS on battery,
// with a low or a weak battery, being shut down, off, on bypass, calibrating, overloaded or
// with a battery to replace may drop its load when its programmer takes over, and a UPS that
// cannot be seen cannot be judged. --force overrides, and says so.
struct PreflightDecision {
    bool allowed = false;
    std::string seen;   // the log line that records what was seen
    std::string reason; // why it is refused (box and log line); empty when allowed
};

constexpr int kDefaultMinimumCharge = 50; // % of battery.charge

PreflightDecision DecideNutPreflight(const NutReading& reading, bool force, int minimumCharge = kDefaultMinimumCharge);
