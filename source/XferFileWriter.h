// SPDX-License-Identifier: MIT
#pragma once
// Writes a file through one large buffer into a new file that replaces the name when it
// is complete (ReplacingFile.h), so that a link planted at the name is never followed.
// Any failure on the way (create, write, rename) is remembered and reported by Close().

#include "ReplacingFile.h"
#include "Sha256.h"

#include <cstddef>
#include <filesystem>
#include <vector>

class CBufferedFileWriter {
public:
    CBufferedFileWriter() = default;
    CBufferedFileWriter(const CBufferedFileWriter&) = delete;
    CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;

    // Creates the new file for `path`. False when it cannot be created.
    bool Create(const std::filesystem::path& path);
    // Every byte written also goes into `hash`: the digest of what was written, taken from
    // the bytes in memory rather than read back from the disk.
    void HashInto(CSha256* hash) { m_hash = hash; }
    // Room for `count` bytes at the end of the buffer; commit what was written with Commit.
    char* Reserve(std::size_t count);
    void Commit(char* end) { m_used = static_cast<std::size_t>(end - m_buffer.data()); }
    void Append(const void* data, std::size_t count);
    // True when every byte reached the file and it took the name.
    bool Close();

private:
    void Flush();

    CReplacingFile m_file;
    bool m_failed = false;
    CSha256* m_hash = nullptr;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};
