// SPDX-License-Identifier: MIT
#pragma once
// Files that hold a private key.

#include <string>

// Creates `path` readable and writable by its owner only (mode 0600 from the moment it
// exists, never widened and narrowed later) and writes `content` into it. An existing
// file is never overwritten. Raises std::runtime_error; a file that could not be written
// whole is removed again.
void WriteNewPrivateFile(const std::string& path, const std::string& content);
