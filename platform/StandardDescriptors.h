// SPDX-License-Identifier: MIT
#pragma once
// A program started with standard input, output or error closed would hand those numbers
// to the next files it opens, and its printed lines would land in them (an image being
// written, a serial port). Called first thing in main.

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. False when one of
// them could not be made valid; the caller should then end at once.
bool OpenClosedStandardDescriptors();
