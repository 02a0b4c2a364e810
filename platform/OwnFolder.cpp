// SPDX-License-Identifier: MIT
#include "OwnFolder.h"

#include "FileReader.h"
#include "ReplacingFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

// Decides whether a folder is ours and does file work relative to the descriptor that was checked.
// Opening by path and opening a subfolder share one routine, which makes the folder when missing,
// opens it, and judges the open descriptor by type, owner and mode. The object that results owns
// the descriptor and hands it to the calls that write, list and remove, while the stored path
// words the messages. A file copied in is read whole first and then takes the same writing step as
// other content.
std::string WhyNotOurFolder(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "others may write to it";
    return {};
}

std::string WhyNotOurFolder(const std::filesystem::path& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return std::strerror(errno);
    return WhyNotOurFolder(st);
}

int CreateMissingFolders(const std::filesystem::path& path)
{
    std::filesystem::path built;
    // The path grows by one part a round: "/a/b" tries "/", "/a" and "/a/b". EEXIST passes
    // whatever kind of entry has the name, so a caller that needs a folder of ours must still
    // check the result.
    for (const std::filesystem::path& part : path) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

std::optional<COwnFolder> COwnFolder::OpenAt(int at, const std::filesystem::path& path,
                                             const std::filesystem::path& shown, std::string& problem,
                                             unsigned mode)
{
    auto refuse = [&](const std::string& why) {
        problem = "Can not use the folder " + shown.string() + ": " + why;
        return std::nullopt;
    };
    if (::mkdirat(at, path.c_str(), mode) != 0 && errno != EEXIST)
        return refuse(std::strerror(errno));
    const int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept before fstatat can overwrite errno. The second look only finds better words for the
        // refusal, such as a link at the name; when it finds nothing to object to, the error of
        // the open is reported.
        const int error = errno;
        struct stat st {};
        const std::string why = ::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? WhyNotOurFolder(st)
                                                                                           : std::string();
        return refuse(why.empty() ? std::strerror(error) : why);
    }
    struct stat st {};
    // The descriptor is judged, not the path, so that what passed the check is the very folder
    // later calls work in.
    const std::string why = ::fstat(fd, &st) == 0 ? WhyNotOurFolder(st) : std::string(std::strerror(errno));
    if (!why.empty()) {
        ::close(fd);
        return refuse(why);
    }
    return COwnFolder(fd, shown);
}

std::optional<COwnFolder> COwnFolder::Open(const std::filesystem::path& path, std::string& problem, unsigned mode)
{
    return OpenAt(AT_FDCWD, path, path, problem, mode);
}

std::optional<COwnFolder> COwnFolder::Sub(const std::string& name, std::string& problem, unsigned mode) const
{
    // Only a single plain name stays directly inside this folder; ".." or "a/b" would lead
    // elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        problem = "Can not use the folder " + (m_path / name).string() + ": it is not one name";
        return std::nullopt;
    }
    return OpenAt(m_fd, name, m_path / name, problem, mode);
}

bool COwnFolder::Remove(const std::string& name, std::string& problem) const
{
    // With flags 0 unlinkat removes files and links but no folders, so a subfolder of that name is
    // reported as a problem.
    if (::unlinkat(m_fd, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    problem = "Can not remove " + (m_path / name).string() + ": " + std::strerror(errno);
    return false;
}

std::vector<std::string> COwnFolder::Names(std::size_t limit, std::string& problem) const
{
    std::vector<std::string> names;
    // The listing gets a descriptor of its own: closedir closes it, and m_fd stays ours.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        problem = "Can not list " + m_path.string() + ": " + std::strerror(errno);
        // fdopendir takes the descriptor over only when it succeeds; after a failure it is still
        // ours to close.
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    // "." and ".." are not added and so do not count towards the limit. A limit of 0 reads
    // nothing.
    while (names.size() < limit) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool COwnFolder::Write(const std::string& name, std::string_view content, unsigned mode, bool durable,
                       std::string& problem) const
{
    std::string why;
    if (WriteFileReplacingAt(m_fd, name, content, mode, durable, &why))
        return true;
    problem = "Can not write " + (m_path / name).string() + ": " + why;
    return false;
}

bool COwnFolder::CopyIn(const std::filesystem::path& from, const std::string& name, std::size_t limit, unsigned mode,
                        bool durable, std::string& problem) const
{
    // Cleared first because a missing source and a real failure both return false; an empty text
    // is all that tells them apart.
    problem.clear();
    CFileReader reader;
    const FileContent content = reader.Read(from, limit, FileLinks::Refuse);
    if (content.status == FileContent::Status::Missing)
        return false;
    if (!content.Ok()) {
        problem = "Can not read " + from.string() + ": " + content.Problem();
        return false;
    }
    return Write(name,
                 std::string_view(reinterpret_cast<const char*>(content.bytes.data()), content.bytes.size()), mode,
                 durable, problem);
}

COwnFolder::COwnFolder(COwnFolder&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    // Without this both destructors would close the same descriptor number, which may belong to
    // another file by then.
    other.m_fd = -1;
}

COwnFolder& COwnFolder::operator=(COwnFolder&& other) noexcept
{
    // The folder held until now goes to `other`, whose destructor closes it.
    std::swap(m_fd, other.m_fd);
    std::swap(m_path, other.m_path);
    return *this;
}

COwnFolder::~COwnFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
