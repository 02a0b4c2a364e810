// SPDX-License-Identifier: MIT
#include "JournalFile.h"

#include "FileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string OpenProblem(int error)
{
    // ELOOP is O_NOFOLLOW meeting a link; ENXIO a FIFO that nobody reads.
    if (error == ELOOP)
        return "it is a symbolic link";
    if (error == ENXIO)
        return "it is not a regular file";
    return std::strerror(error);
}

std::string WhyNotOurFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    return {};
}

bool Lock(int fd, int how)
{
    int result;
    do
        result = ::flock(fd, how);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// The descriptor is still the file at `name`: a writer that rotated the file while we waited
// for the lock has made ours the older generation.
bool StillNamed(int fd, int folder, const std::string& name)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Non-blocking only for the open itself: a FIFO must not stall us before it is refused.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

} // namespace

bool AppendJournalRecord(const COwnFolder& folder, const std::string& name, std::string_view record,
                         std::size_t rotateAt, std::string& problem)
{
    const std::string shown = (folder.Path() / name).string();
    auto fail = [&](const std::string& why) {
        problem = "Can not write " + shown + ": " + why;
        return false;
    };
    const std::string older = name + ".1";
    // Each turn either writes or finds the file rotated under it; a few turns are plenty
    // unless someone keeps replacing the file.
    for (int turn = 0; turn < 8; ++turn) {
        bool created = true;
        int fd = ::openat(folder.Fd(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | kOpenFlags, 0600);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::openat(folder.Fd(), name.c_str(), O_WRONLY | O_APPEND | kOpenFlags);
        }
        if (fd < 0)
            return fail(OpenProblem(errno));
        const CFileDescriptor file(fd);
        if (const std::string why = WhyNotOurFile(fd); !why.empty())
            return fail(why);
        if (!Lock(fd, LOCK_EX))
            return fail(std::strerror(errno));
        if (!StillNamed(fd, folder.Fd(), name))
            continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return fail(std::strerror(errno));
        const auto size = static_cast<std::size_t>(st.st_size);
        if (size > 0 && size + record.size() > rotateAt) {
            if (::renameat(folder.Fd(), name.c_str(), folder.Fd(), older.c_str()) != 0)
                return fail("it could not be renamed to " + older + ": " + std::strerror(errno));
            ::fsync(folder.Fd());
            continue;
        }
        ssize_t written;
        do
            written = ::write(fd, record.data(), record.size());
        while (written < 0 && errno == EINTR);
        if (written != static_cast<ssize_t>(record.size())) {
            const int error = written < 0 ? errno : ENOSPC;
            // Whole records only: a reader must never meet half of one.
            if (written > 0 && ::ftruncate(fd, st.st_size) != 0)
                return fail(std::string(std::strerror(error)) + "; a part of the record is left in it");
            return fail(std::strerror(error));
        }
        if (::fdatasync(fd) != 0)
            return fail(std::strerror(errno));
        if (created)
            ::fsync(folder.Fd());
        return true;
    }
    return fail("it keeps being replaced");
}

JournalText ReadJournal(const COwnFolder& folder, const std::string& name, std::size_t limit)
{
    JournalText text;
    auto readInto = [&](int fd, const std::string& fileName, std::string& into) {
        const FileContent content = ReadOpenFile(fd, limit);
        if (content.Ok())
            into.assign(content.bytes.begin(), content.bytes.end());
        else
            text.problems.push_back("Can not read " + (folder.Path() / fileName).string() + ": " +
                                    content.Problem());
    };
    auto open = [&](const std::string& fileName) {
        const int fd = ::openat(folder.Fd(), fileName.c_str(), O_RDONLY | kOpenFlags);
        if (fd < 0 && errno != ENOENT)
            text.problems.push_back("Can not read " + (folder.Path() / fileName).string() + ": " +
                                    OpenProblem(errno));
        return fd;
    };
    const std::string older = name + ".1";
    for (int turn = 0; turn < 8; ++turn) {
        text = {};
        const CFileDescriptor current(open(name));
        // Held on the current file, the lock keeps a writer from rotating it while the older
        // generation is read too.
        if (current.Get() >= 0) {
            if (!Lock(current.Get(), LOCK_SH)) {
                text.problems.push_back("Can not read " + (folder.Path() / name).string() + ": " +
                                        std::strerror(errno));
                return text;
            }
            if (!StillNamed(current.Get(), folder.Fd(), name))
                continue;
        }
        if (const CFileDescriptor old(open(older)); old.Get() >= 0)
            readInto(old.Get(), older, text.older);
        if (current.Get() >= 0)
            readInto(current.Get(), name, text.current);
        return text;
    }
    text.problems.push_back("Can not read " + (folder.Path() / name).string() + ": it keeps being replaced");
    return text;
}
