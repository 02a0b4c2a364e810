// SPDX-License-Identifier: MIT
#pragma once
#include "CliOptions.h"

// Several units at once (or one with --report), as the options ask, shown on standard output
// and in the --log file. The exit status: 0 when every unit succeeded, 6 when any did not,
// 3 when nothing was started.
int RunFleet(const CliOptions& options);
// --retry-failed DIR: the units of DIR that did not succeed, run again as a fleet into a new
// report folder; exit 2 when DIR is not a fleet's reports, 0 when there is nothing to retry.
int RunRetryFailed(const CliOptions& options);
