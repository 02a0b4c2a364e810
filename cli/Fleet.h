// SPDX-License-Identifier: MIT
#pragma once
#include "CliOptions.h"

// Several units at once (or one with --report): the inputs are checked once, then each
// unit is updated by a child korvan-cli of its own, watched and reported here. The exit
// status: 0 when every unit succeeded, 6 when any did not, 3 when nothing was started.
int RunFleet(const CliOptions& options);
