// SPDX-License-Identifier: MIT
#include "ReplacingFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Bounds the tries in CreateAt when the random name is taken or the open is interrupted.
constexpr int kNameAttempts = 16;

// ".NAME.<12 random hex digits>": hidden, and never a name anyone else would choose.
std::filesystem::path NewFileName(const std::filesystem::path& path)
{
    // Zeroed so that the digits are defined even when getrandom stops early.
    std::uint8_t random[6] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Two digits for each of the 6 bytes and the final null make 13. Each snprintf puts its null
    // where the next pair begins; only the last one stays.
    char suffix[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i)
        std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    // The new file sits in the folder of the final name, because a rename cannot cross file
    // systems.
    return path.parent_path() / ("." + path.filename().string() + "." + suffix);
}

bool SyncFolder(int at, const std::filesystem::path& folder)
{
    // A folder given by descriptor holds the name directly, so it is flushed itself. Otherwise the
    // parent folder is opened for it, "." when the path has no folder part.
    if (at != AT_FDCWD)
        return ::fsync(at) == 0;
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

CReplacingFile::~CReplacingFile() { Abandon(); }

void CReplacingFile::Fail(int error)
{
    // The first error is kept, since later ones tend to follow from it. Zero becomes EIO, so that
    // a failure cannot be recorded as success.
    if (m_error == 0)
        m_error = error ? error : EIO;
}

void CReplacingFile::Abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // A path here means a new file without its final name yet. It is removed relative to m_folder,
    // so the caller's folder descriptor must still be open. Both members are reset, which makes a
    // second call do nothing.
    if (!m_newPath.empty())
        ::unlinkat(m_folder, m_newPath.c_str(), 0);
    m_newPath.clear();
}

bool CReplacingFile::Create(const std::filesystem::path& path, unsigned mode)
{
    return CreateAt(AT_FDCWD, path, mode);
}

bool CReplacingFile::Create(int folder, const std::string& name, unsigned mode)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        Abandon();
        // Fail keeps an earlier error, so one left from a previous file must go before EINVAL can
        // be recorded.
        m_error = 0;
        Fail(EINVAL);
        return false;
    }
    return CreateAt(folder, name, mode);
}

bool CReplacingFile::CreateAt(int folder, const std::filesystem::path& path, unsigned mode)
{
    // Must come before m_folder changes: a file left from an earlier Create is removed relative to
    // the old folder.
    Abandon();
    m_error = 0;
    m_folder = folder;
    m_path = path;
    // A path such as "dir/" ends in a folder and names no file.
    if (path.filename().empty()) {
        Fail(EISDIR);
        return false;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::filesystem::path candidate = NewFileName(path);
        const int fd = ::openat(m_folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd >= 0) {
            m_fd = fd;
            m_newPath = candidate;
            return true;
        }
        // Only a taken name or an interrupted open is worth another try; any other error would
        // come back with the next name as well.
        if (errno != EEXIST && errno != EINTR) {
            Fail(errno);
            return false;
        }
    }
    Fail(EEXIST);
    return false;
}

bool CReplacingFile::Write(const void* data, std::size_t count)
{
    if (m_fd < 0) {
        Fail(EBADF);
        return false;
    }
    // An earlier failure has left a gap in the content, and writing on would hide it.
    if (m_error)
        return false;
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(m_fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so it is recorded as a full disk instead
            // of being tried for ever.
            Fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CReplacingFile::Commit(bool durable, Existing existing)
{
    if (m_fd < 0) {
        Fail(EBADF);
        Abandon();
        return false;
    }
    // The bytes must reach the disk before the rename; otherwise a power cut could leave the name
    // on a file without its content.
    if (!m_error && durable && ::fsync(m_fd) != 0)
        Fail(errno);
    // close can report a write error that was held back until now, so its result counts too. The
    // descriptor is given up either way, or Abandon would close it again.
    if (::close(m_fd) != 0)
        Fail(errno);
    m_fd = -1;
    // An error from an earlier Write also stops the rename, even when the caller ignored its
    // result.
    if (!m_error) {
        int renamed;
        if (existing == Existing::Keep) {
            renamed = ::renameat2(m_folder, m_newPath.c_str(), m_folder, m_path.c_str(), RENAME_NOREPLACE);
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without the flag: a hard link is refused just as well
                // when the name is taken.
                renamed = ::linkat(m_folder, m_newPath.c_str(), m_folder, m_path.c_str(), 0);
                // The link gave the file a second name; the temporary one goes.
                if (renamed == 0)
                    ::unlinkat(m_folder, m_newPath.c_str(), 0);
            }
        } else {
            renamed = ::renameat(m_folder, m_newPath.c_str(), m_folder, m_path.c_str());
        }
        if (renamed != 0)
            Fail(errno);
        else
            m_newPath.clear();
    }
    if (m_error) {
        Abandon();
        return false;
    }
    if (durable && !SyncFolder(m_folder, m_path.parent_path())) {
        // The file has its name and its bytes are on the disk; only the folder entry may
        // not be yet. Reported, but the file stays.
        Fail(errno);
        return false;
    }
    return true;
}

std::string CReplacingFile::Problem() const { return m_error ? std::strerror(m_error) : std::string(); }

namespace {

bool WriteAndCommit(CReplacingFile& file, bool created, std::string_view content, bool durable,
                    CReplacingFile::Existing existing, std::string* problem)
{
    // Stops at the first step that fails, and the file then holds the error of that step. The
    // caller's destructor removes whatever was not committed.
    const bool written = created && file.Write(content.data(), content.size()) && file.Commit(durable, existing);
    if (!written && problem)
        *problem = file.Problem();
    return written;
}

} // namespace

bool WriteFileReplacing(const std::filesystem::path& path, std::string_view content, unsigned mode, bool durable,
                        CReplacingFile::Existing existing, std::string* problem)
{
    CReplacingFile file;
    return WriteAndCommit(file, file.Create(path, mode), content, durable, existing, problem);
}

bool WriteFileReplacingAt(int folder, const std::string& name, std::string_view content, unsigned mode, bool durable,
                          std::string* problem)
{
    CReplacingFile file;
    return WriteAndCommit(file, file.Create(folder, name, mode), content, durable, CReplacingFile::Existing::Replace,
                          problem);
}
