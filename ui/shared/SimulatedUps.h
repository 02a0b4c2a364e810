// SPDX-License-Identifier: MIT
#pragma once
// --simulate-ups[=FAULTS]: the UPS on a simulated HID bus inside korvan-cli and korvan.

#include "HidUpsSim.h"
#include "KorvanDlg.h"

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

// Puts the simulated UPS on `bus` for the image the dialog has prepared: it takes the record
// size and address form in force and the configured USB identity.
CHidUps& AddSimulatedUps(CHidUpsSim& bus, const SimulatedUpsSpec& spec, const CKorvanDlg& dlg);

// The simulated UPS's flash over the configured firmware area (ROMHEAD to ROMTAIL), for
// comparison with the file, once the UPS has seen the update end. False, said on standard
// error, when the file cannot be written.
bool WriteFlashDump(const CHidUps& ups, const CIapParams& params, const std::string& path);
