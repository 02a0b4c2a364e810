// SPDX-License-Identifier: MIT
#pragma once
// Folders of our own: ones no one else can put a file into, swap a file in, or point
// elsewhere. A folder others may write to is hostile ground for what we read back or write.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>

// Why the folder `st` describes (as lstat or fstat gave it) is not ours; empty when it is:
// a real folder, not a link, owned by the effective user, that neither group nor others
// may write to.
std::string WhyNotOurFolder(const struct stat& st);
// The same for `folder`, which is not followed when it is a link.
std::string WhyNotOurFolder(const std::filesystem::path& folder);

// Creates each missing folder of `path` with mode 0700 (less the umask); the errno of the
// first failure, else 0. What already exists is left as it is.
int CreateMissingFolders(const std::filesystem::path& path);

// A folder of our own, opened once: made when missing, refused as above when not ours.
// What is written into it goes in by the replacing writer relative to the folder opened,
// so that a link planted at a name is replaced, never followed, and a folder renamed away
// and replaced by a link after the check still gets nothing of ours.
class COwnFolder {
public:
    // `path`, made with `mode` (less the umask) when missing. nullopt with `problem`
    // ("Can not use the folder PATH: why") otherwise.
    static std::optional<COwnFolder> Open(const std::filesystem::path& path, std::string& problem,
                                          unsigned mode = 0755);
    // The folder `name` in this one, on the same terms.
    std::optional<COwnFolder> Sub(const std::string& name, std::string& problem, unsigned mode = 0755) const;

    // `content` as the file `name` in this folder.
    bool Write(const std::string& name, std::string_view content, unsigned mode, bool durable,
               std::string& problem) const;
    // The regular file `from` (not followed when a link), read once whole under `limit`, as
    // `name` in this folder. A missing `from` is no fault: false with `problem` empty.
    bool CopyIn(const std::filesystem::path& from, const std::string& name, std::size_t limit, unsigned mode,
                bool durable, std::string& problem) const;

    // The file `name` in this folder gone; one already gone is no fault.
    bool Remove(const std::string& name, std::string& problem) const;
    // The names in this folder, "." and ".." left out, in no particular order; at most
    // `limit` of them, so that a folder stuffed with names cannot hold the caller.
    std::vector<std::string> Names(std::size_t limit, std::string& problem) const;

    const std::filesystem::path& Path() const { return m_path; }
    // The folder opened, for the *at() calls of whoever works in it; ours until destroyed.
    int Fd() const { return m_fd; }

    COwnFolder(COwnFolder&& other) noexcept;
    COwnFolder& operator=(COwnFolder&& other) noexcept;
    COwnFolder(const COwnFolder&) = delete;
    ~COwnFolder();

private:
    COwnFolder(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    static std::optional<COwnFolder> OpenAt(int at, const std::filesystem::path& path,
                                            const std::filesystem::path& shown, std::string& problem, unsigned mode);
    int m_fd;
    std::filesystem::path m_path;
};
