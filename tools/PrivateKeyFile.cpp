// SPDX-License-Identifier: MIT
#include "PrivateKeyFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

std::string SystemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

void WriteNewPrivateFile(const std::string& path, const std::string& content)
{
    // O_EXCL: a key already there is somebody's signing identity; losing it is worse
    // than asking the user to move it away first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(SystemError("cannot create", path));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string message = SystemError("cannot write", path);
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error(message);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string message = SystemError("cannot write", path);
        ::unlink(path.c_str());
        throw std::runtime_error(message);
    }
}
