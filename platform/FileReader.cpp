// SPDX-License-Identifier: MIT
#include "FileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileContent Failure(FileContent::Status status, int error, std::size_t limit)
{
    FileContent content;
    content.status = status;
    content.error = error;
    content.limit = limit;
    return content;
}

std::string SizeText(std::size_t bytes)
{
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

CFileDescriptor::~CFileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string FileContent::Problem() const
{
    switch (status) {
    case Status::Read: return {};
    case Status::Missing: return "no such file";
    case Status::NotRegular: return "not a regular file";
    case Status::TooLarge: return "larger than " + SizeText(limit);
    case Status::Failed: break;
    }
    return error ? std::strerror(error) : "read error";
}

FileContent ReadOpenFile(int fd, std::size_t limit)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Failure(FileContent::Status::Failed, errno, limit);
    if (!S_ISREG(st.st_mode))
        return Failure(FileContent::Status::NotRegular, 0, limit);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
        return Failure(FileContent::Status::TooLarge, 0, limit);

    // Read to the end rather than to the size: a file that grows meanwhile is read whole
    // or refused, never cut at the size it had when it was looked at.
    FileContent content;
    content.limit = limit;
    content.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.bytes.size()) {
            if (used > limit)
                return Failure(FileContent::Status::TooLarge, 0, limit);
            content.bytes.resize(std::min(limit + 1, used + used / 2 + 4096));
        }
        const ssize_t n = ::read(fd, content.bytes.data() + used, content.bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failure(FileContent::Status::Failed, errno, limit);
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit)
        return Failure(FileContent::Status::TooLarge, 0, limit);
    content.bytes.resize(used);
    content.status = FileContent::Status::Read;
    return content;
}

FileContent CFileReader::Read(const std::filesystem::path& path, std::size_t limit, FileLinks links)
{
    // A look before the open spares a device the side effects of being opened (a serial
    // line raises its modem lines, a tape rewinds); the check on the open file below is
    // the one that counts, since the name can change in between.
    struct stat st {};
    const int looked = links == FileLinks::Refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (looked == 0 && !S_ISREG(st.st_mode))
        return Failure(FileContent::Status::NotRegular, 0, limit);

    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == FileLinks::Refuse)
        flags |= O_NOFOLLOW;
    int fd;
    do
        fd = ::open(path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return Failure(FileContent::Status::Missing, error, limit);
        if (error == ELOOP && links == FileLinks::Refuse)
            return Failure(FileContent::Status::NotRegular, error, limit);
        return Failure(FileContent::Status::Failed, error, limit);
    }
    const CFileDescriptor file(fd);
    return ReadOpenFile(fd, limit);
}

IFileReader& SystemFileReader()
{
    static CFileReader reader;
    return reader;
}
