// SPDX-License-Identifier: MIT
#pragma once
// The protocol and nothing else, on the tool's side of the line: the floor that the
// pseudo-terminal and the simulator allow, against which korvan-cli's figures are read.

#include "UpdateFigures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace benchupdate {

// Sends `image` (tmp.bin's records) to a fresh paced simulator from this process.
Figures RunDirect(const std::string& name, const std::vector<std::uint8_t>& image, bool realTime, bool realTimeClient);

} // namespace benchupdate
