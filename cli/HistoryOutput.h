// SPDX-License-Identifier: MIT
#pragma once
// korvan-cli --history: the updates recorded in the state folder.

#include <filesystem>

// One line an update, newest first, or with `json` the records as stored, newest first. A line
// that is no record is skipped and said on standard error. 0, or 1 when the history could not
// be read at all.
int ShowHistory(const std::filesystem::path& stateFolder, bool json);
