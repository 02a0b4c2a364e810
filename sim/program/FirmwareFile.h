// SPDX-License-Identifier: MIT
#pragma once
// ups-sim --firmware FILE: an S-record file put into the flash at power-on, as if an
// earlier update had left it there.

#include "UpsFlash.h"

#include <string>

// S1 and S2 data records are programmed at their addresses; reading stops at S8 or S9.
// False, with `error` set, for a file that cannot be read or a record that is not whole.
bool LoadFirmwareFile(const std::string& path, CUpsFlash& flash, std::string& error);
