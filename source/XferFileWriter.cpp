// SPDX-License-Identifier: MIT
#include "XferFileWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

CBufferedFileWriter::~CBufferedFileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CBufferedFileWriter::Create(const std::filesystem::path& path)
{
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    m_failed = m_fd < 0;
    m_buffer.resize(kBufferSize);
    m_used = 0;
    return !m_failed;
}

void CBufferedFileWriter::Flush()
{
    const char* p = m_buffer.data();
    std::size_t left = m_used;
    while (left > 0 && !m_failed) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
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
    if (m_fd < 0)
        return false;
    Flush();
    if (::close(m_fd) != 0)
        m_failed = true;
    m_fd = -1;
    return !m_failed;
}
