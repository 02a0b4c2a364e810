// SPDX-License-Identifier: MIT
#include "PrivateKeyFile.h"

#include "ReplacingFile.h"

#include <stdexcept>

void WriteNewPrivateFile(const std::string& path, const std::string& content)
{
    // A key already there is somebody's signing identity; losing it is worse than asking
    // the user to move it away first. The new file is 0600 from the moment it exists and
    // takes the name only when it is whole and on the disk.
    std::string problem;
    if (!WriteFileReplacing(path, content, 0600, true, CReplacingFile::Existing::Keep, &problem))
        throw std::runtime_error("cannot write " + path + ": " + problem);
}
