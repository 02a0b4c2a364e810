// SPDX-License-Identifier: MIT
#pragma once

// korvan-cli --status [--json]: the updates running on this host, one a line, oldest first;
// those whose process is gone are shown as interrupted, then their files are removed. Exit
// status 1 when the status folder cannot be used.
int ShowLiveStatus(bool json);
