// SPDX-License-Identifier: MIT
#pragma once
#include "KorvanDlg.h"

#include <filesystem>
#include <optional>

// Where a run without a window takes the configuration from: the one file the operator
// named (--config), or else the search of the working folder, the user's and the system's.
inline CKorvanDlg::ConfigSource ConfigSourceFor(const std::optional<std::filesystem::path>& config)
{
    return config ? CKorvanDlg::ConfigSource::File : CKorvanDlg::ConfigSource::Search;
}
