// SPDX-License-Identifier: MIT
#pragma once
// Where tmp.txt and tmp.bin go: the working folder, or the user's cache folder when the
// working folder cannot be written (a dialog started from a launcher works in $HOME or /).

#include <filesystem>
#include <string>

struct ScratchFolder {
    std::filesystem::path folder;
    // For the log, when the files do not go to the working folder; empty when they do.
    std::string note;
};

// The user's cache folder for korvan: $XDG_CACHE_HOME/korvan when that is an absolute path,
// else $HOME/.cache/korvan; empty when neither is known.
std::filesystem::path KorvanCacheFolder(const char* xdgCacheHome, const char* home);

// Whether this process may create files in `folder`.
bool IsWritableFolder(const std::filesystem::path& folder);

// The working folder when it is writable and not under /usr (what the package installed, the
// samples among them, is no place for scratch files, even for root). Otherwise `cache`, created with mode 0700 (and
// its missing parents) when it does not exist; it is used only when it is a folder of our
// own that others cannot write and not a link. When the cache cannot be used either, the
// working folder stays, and the preparation reports its own failure to write there.
ScratchFolder ChooseScratchFolder(const std::filesystem::path& working, bool workingWritable,
                                  const std::filesystem::path& cache);
