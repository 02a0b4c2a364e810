// SPDX-License-Identifier: MIT
#pragma once
// Writing a file without ever writing through a name: the content goes into a new file
// created beside the name (O_CREAT|O_EXCL|O_NOFOLLOW), which is renamed over the name once
// it is complete. A link planted at the name is replaced, never followed, and a reader of
// the name sees the old file or the new one, never half of one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

class CReplacingFile {
public:
    // What becomes of a file (or a link) that already has the name.
    enum class Existing { Replace, Keep };

    CReplacingFile() = default;
    // A file never committed is removed.
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    // Creates the new file in the folder of `path`, with `mode` (less the umask).
    bool Create(const std::filesystem::path& path, unsigned mode = 0644);
    // The same in the open folder `folder` (kept open by the caller until the commit), for
    // `name` there: whatever becomes of the folder's path meanwhile, the file lands in the
    // folder that was checked. `name` is one name, never a path.
    bool Create(int folder, const std::string& name, unsigned mode = 0644);
    // Every byte or false; after a failure nothing more is written.
    bool Write(const void* data, std::size_t count);
    // Closes the new file and gives it the name. `durable` flushes the file and then the
    // folder to the disk, for files that must outlive a power cut. With Existing::Keep the
    // commit fails (EEXIST) when the name is taken. False, with the new file removed, on
    // any failure of this or an earlier step.
    bool Commit(bool durable, Existing existing = Existing::Replace);

    // errno of the first failure, and its text.
    int Error() const { return m_error; }
    std::string Problem() const;

private:
    bool CreateAt(int folder, const std::filesystem::path& path, unsigned mode);
    void Fail(int error);
    void Abandon();

    int m_folder = -1; // where m_path is: AT_FDCWD, or the folder given to Create
    int m_fd = -1;
    int m_error = 0;
    std::filesystem::path m_path;
    std::filesystem::path m_newPath;
};

// The whole of `content` through a CReplacingFile. False, with `problem` set to the
// system's words when given, on failure.
bool WriteFileReplacing(const std::filesystem::path& path, std::string_view content, unsigned mode, bool durable,
                        CReplacingFile::Existing existing = CReplacingFile::Existing::Replace,
                        std::string* problem = nullptr);
// The same for `name` in the open folder `folder`.
bool WriteFileReplacingAt(int folder, const std::string& name, std::string_view content, unsigned mode, bool durable,
                          std::string* problem = nullptr);
