// SPDX-License-Identifier: MIT
#pragma once
#include "NutHostFiles.h"
#include "NutStatus.h"

#include <string>

// Whether to go on with the flash command, from what NUT said of the UPS: a UPS on battery,
// with a low or a weak battery, being shut down, off, on bypass, calibrating, overloaded or
// with a battery to replace may drop its load when its programmer takes over, and a UPS that
// cannot be seen cannot be judged. --force overrides that, and says so. An alarm the UPS
// raises, and a host that upsmon.conf has powered by this very UPS, refuse too, each with an
// override of its own: accepting one risk must not accept the others silently.
struct PreflightDecision {
    bool allowed = false;
    std::string seen;   // the log line that records what was seen
    std::string reason; // why it is refused (box and log line); empty when allowed
};

constexpr int kDefaultMinimumCharge = 50; // % of battery.charge

struct PreflightOverrides {
    bool force = false;           // the power state, and a NUT server that cannot say it
    bool acceptAlarm = false;     // ups.alarm set
    bool acceptPowerLoss = false; // this host is fed by the UPS
    // NUT cannot see the UPS (its driver is not connected, or its data are stale), as when
    // an earlier update left the UPS in its bootloader: go ahead; what NUT does report
    // still refuses.
    bool recover = false;
    int minimumCharge = kDefaultMinimumCharge;
};

// `feed`: what this host's upsmon.conf says of the UPS; none when not asked.
PreflightDecision DecideNutPreflight(const NutReading& reading, const PreflightOverrides& overrides,
                                     const UpsmonFeed* feed = nullptr);
PreflightDecision DecideNutPreflight(const NutReading& reading, bool force, int minimumCharge = kDefaultMinimumCharge);

// The server answered, but not for the UPS: its driver is not connected or its data are
// stale, which is how a UPS waiting in its bootloader looks.
bool NutCannotSeeUps(const NutReading& reading);
