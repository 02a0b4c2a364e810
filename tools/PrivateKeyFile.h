// SPDX-License-Identifier: MIT
#pragma once
// Files that hold a private key.

#include <string>

// Writes `content` as `path`, readable and writable by its owner only (mode 0600 from the
// moment the file exists, never widened and narrowed later). An existing file or link at
// the name is never overwritten or followed. Raises std::runtime_error; nothing is left
// behind by a write that failed.
void WriteNewPrivateFile(const std::string& path, const std::string& content);
