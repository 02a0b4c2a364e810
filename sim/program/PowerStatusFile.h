// SPDX-License-Identifier: MIT
#pragma once
// ups-sim --status-file FILE: the UPS's power as words in a file that a test or an operator
// rewrites while the simulator runs ("OL", "OB", "OB LB"), read at each Q1.

#include "UpsDevice.h"

#include <string>

// A missing or unreadable file, or one without OB and LB, is a UPS on mains.
UpsPower ReadPowerStatusFile(const std::string& path);
