// SPDX-License-Identifier: MIT
#include "XferFileWriter.h"

#include <cstring>

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

bool CBufferedFileWriter::Create(const std::filesystem::path& path)
{
    m_failed = !m_file.Create(path);
    m_buffer.resize(kBufferSize);
    m_used = 0;
    return !m_failed;
}

void CBufferedFileWriter::Flush()
{
    if (m_used > 0 && !m_failed) {
        if (m_hash)
            m_hash->Update(m_buffer.data(), m_used);
        m_failed = !m_file.Write(m_buffer.data(), m_used);
    }
    m_used = 0;
}

char* CBufferedFileWriter::Reserve(std::size_t count)
{
    if (m_buffer.size() - m_used < count) {
        Flush();
        if (m_buffer.size() < count)
            m_buffer.resize(count);
    }
    return m_buffer.data() + m_used;
}

void CBufferedFileWriter::Append(const void* data, std::size_t count)
{
    char* out = Reserve(count);
    std::memcpy(out, data, count);
    m_used += count;
}

bool CBufferedFileWriter::Close()
{
    Flush();
    // Scratch files of one preparation: a power cut costs only a new preparation, so they
    // are not forced to the disk.
    const bool committed = m_file.Commit(false);
    return committed && !m_failed;
}
