// SPDX-License-Identifier: MIT
#pragma once
// --simulate-ups[=FAULTS]: the UPS on a simulated HID bus inside korvan-cli.

#include "HidUpsSim.h"

#include <optional>
#include <string>

struct SimulatedUpsSpec {
    UpsFaults faults;
    std::string dumpPath; // the flash from ROMHEAD to ROMTAIL, written after the update
};

// FAULTS is a comma-separated list of the simulator's fault names (name or name=value)
// and dump=FILE.
// Nothing, with `error` set, when an item is not understood.
std::optional<SimulatedUpsSpec> ParseSimulatedUps(const std::string& faults, std::string& error);

std::string SimulatedUpsHelp();
