// SPDX-License-Identifier: MIT
#pragma once
// Where korvan keeps what must outlive a run, such as the record of past updates: a folder
// private to its owner, the same for every face.

#include "ConfigSearch.h"
#include "OwnFolder.h"

#include <filesystem>
#include <optional>
#include <string>

// KORVAN_STATE_DIR when set and not empty: the folder that holds all of korvan's state, the
// live status files of running updates too (tests and unusual hosts name one).
std::optional<std::filesystem::path> StateFolderOverride(const EnvironmentLookup& environment);

// KORVAN_STATE_DIR when set; else /var/lib/korvan for root; else $XDG_STATE_HOME/korvan when
// that is an absolute path, else $HOME/.local/state/korvan. Empty when none is known.
std::filesystem::path KorvanStateFolder(const EnvironmentLookup& environment, bool root);
// The same for this process.
std::filesystem::path KorvanStateFolder();

// `folder` opened as a folder of our own: made with mode 0700 (and its missing parents) when
// missing, refused when it is a link, another user's, or others may write to it. nullopt with
// `problem` otherwise.
std::optional<COwnFolder> OpenStateFolder(const std::filesystem::path& folder, std::string& problem);
