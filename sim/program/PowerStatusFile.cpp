// SPDX-License-Identifier: MIT
#include "PowerStatusFile.h"

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

UpsPower ReadPowerStatusFile(const std::string& path)
{
    // Anyone may write the file: a regular file only, and no more than a status line of it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    char text[256] = {};
    ssize_t n = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    UpsPower power;
    std::istringstream words(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0));
    for (std::string word; words >> word;) {
        power.onBattery |= word == "OB";
        power.batteryLow |= word == "LB";
    }
    return power;
}
