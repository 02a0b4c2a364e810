// SPDX-License-Identifier: MIT
#pragma once
// Line speeds as numbers and as the codes termios keeps them in, both ways: the tool sets a
// port by number, the simulated UPS reads back what the tool set.

#include <termios.h>

// B0 for a rate that is not one of the standard ones (50 to 4000000).
speed_t SpeedCode(int baudRate);
// 0 for B0 or a code not in the table.
int BaudRateOf(speed_t code);
