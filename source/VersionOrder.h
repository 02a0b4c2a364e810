// SPDX-License-Identifier: MIT
#pragma once
// The order of firmware versions as UPSes report them ("2.0", "V1.10", "3.1-rc2").
//
// A version is cut into parts at every '.' and '-'. Parts are compared in order, and the
// first that differs decides. Within a part, runs of digits are compared as numbers (leading
// zeros ignored, of any length) and other runs as text without regard to case, so that "10"
// comes after "9" and "V1.10" after "V1.9". A run of digits comes before a run of other
// characters at the same place. A version that runs out of parts while the other goes on
// is the older one ("1.0" before "1.0.1"). Blanks around the whole text are ignored.

#include <string_view>

// Less than zero when `a` is older than `b`, zero when they are the same version, greater
// than zero when `a` is newer.
int CompareVersions(std::string_view a, std::string_view b);
