// SPDX-License-Identifier: MIT
#pragma once
// Writes a file through one large buffer; any failure on the way (create, write, close)
// is remembered and reported by Close().

#include <cstddef>
#include <filesystem>
#include <vector>

class CBufferedFileWriter {
public:
    CBufferedFileWriter() = default;
    ~CBufferedFileWriter();
    CBufferedFileWriter(const CBufferedFileWriter&) = delete;
    CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;

    // Creates the file anew or truncates it. False when it cannot be created.
    bool Create(const std::filesystem::path& path);
    // Room for `count` bytes at the end of the buffer; commit what was written with Commit.
    char* Reserve(std::size_t count);
    void Commit(char* end) { m_used = static_cast<std::size_t>(end - m_buffer.data()); }
    void Append(const void* data, std::size_t count);
    // True when every byte reached the file and it was closed cleanly.
    bool Close();

private:
    void Flush();

    int m_fd = -1;
    bool m_failed = false;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};
