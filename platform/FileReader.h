// SPDX-License-Identifier: MIT
#pragma once
// Reading an input file (firmware, key, signature, configuration, image) once: the path is
// opened a single time, checked to be a regular file, read whole under a bound and closed.
// Whatever is derived from a file (a digest, a parsed image, a verdict) is derived from the
// bytes of that one read; a second open of the same name is another, unrelated file.
//
// The reader is an interface so that a test can count or alter what each step reads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Bounds on what an input file may hold. Anything larger is refused, not cut.
inline constexpr std::size_t kSmallFileLimit = std::size_t{1} << 20;      // configuration, keys, signatures
inline constexpr std::size_t kFirmwareFileLimit = std::size_t{128} << 20; // firmware files and images

struct FileContent {
    enum class Status { Read, Missing, NotRegular, TooLarge, Failed };
    Status status = Status::Failed;
    int error = 0;                   // errno of the call that failed (Missing, Failed)
    std::size_t limit = 0;           // the bound it was read under
    std::vector<std::uint8_t> bytes; // the whole file when Read

    bool Ok() const { return status == Status::Read; }
    // Why the file was not read, for a log line: "no such file", "not a regular file",
    // "larger than 1 MiB", or the system's own words.
    std::string Problem() const;
};

// What to do with a symbolic link at the path itself.
enum class FileLinks { Follow, Refuse };

class IFileReader {
public:
    virtual ~IFileReader() = default;
    virtual FileContent Read(const std::filesystem::path& path, std::size_t limit,
                             FileLinks links = FileLinks::Follow) = 0;
};

// The real reader. The path is opened non-blocking, so a FIFO or a device cannot hold the
// caller; anything but a regular file is refused before a byte is read.
class CFileReader : public IFileReader {
public:
    FileContent Read(const std::filesystem::path& path, std::size_t limit,
                     FileLinks links = FileLinks::Follow) override;
};

// A descriptor closed when it goes out of scope.
class CFileDescriptor {
public:
    explicit CFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~CFileDescriptor();
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The rest of the regular file open at `fd`, read to its end under `limit`, as the reader
// reads a file it opened; the descriptor stays the caller's.
FileContent ReadOpenFile(int fd, std::size_t limit);

// A reader for callers that are handed none. It keeps no state.
IFileReader& SystemFileReader();
