// SPDX-License-Identifier: MIT
#pragma once
#include "CliOptions.h"

// korvan-cli --check: each unit rehearsed in turn, in this process, then its plan and a summary
// (lines, or JSON Lines with --json). The exit status is the worst unit's.
int RunCheck(const CliOptions& options);
