// SPDX-License-Identifier: MIT
#include "XferLineReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reads a text file line by line through one fixed buffer, so memory use does not grow with the
// file. Open resets all state and must succeed before Next is called. Next looks for a line end in
// the unread bytes between m_begin and m_end and calls Fill when it finds none. A line it returns
// is a view into the reader's own storage, so use or copy it before the next call.
constexpr std::size_t kBlock = 64 * 1024;
// Ends the text wherever it stands; Fill drops it and everything behind it.
constexpr char kCtrlZ = 0x1A;
} // namespace

CTextLineReader::~CTextLineReader() { Close(); }

bool CTextLineReader::Open(const std::filesystem::path& path)
{
    Close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat st {};
    // A size of 0 also stands for a pipe, a device or a failed fstat.
    m_fileSize = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    m_buffer.resize(kBlock);
    m_begin = m_end = 0;
    m_atEnd = m_failed = m_skipRest = false;
    return true;
}

void CTextLineReader::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// True means the caller should search again, even if no byte was added; false means end or error,
// which m_failed tells apart. Both states last until the next Open.
bool CTextLineReader::Fill()
{
    if (m_atEnd || m_failed)
        return false;
    // Keep the unread part at the front and read behind it.
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    // Must not be 0 here, since read would then return 0 and pass for the end of the file. Next
    // prevents this by handing out long lines first, which needs kLongestLine to be no greater
    // than kBlock.
    const std::size_t room = m_buffer.size() - m_end;
    ssize_t got;
    do
        got = ::read(m_fd, m_buffer.data() + m_end, room);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        m_failed = true;
        return false;
    }
    if (got == 0) {
        m_atEnd = true;
        return false;
    }
    const char* z = static_cast<const char*>(
        std::memchr(m_buffer.data() + m_end, kCtrlZ, static_cast<std::size_t>(got)));
    if (z) {
        // With the Ctrl-Z as first byte, got becomes 0 and the next Fill returns false.
        got = z - (m_buffer.data() + m_end);
        m_atEnd = true;
    }
    m_end += static_cast<std::size_t>(got);
    return true;
}

CTextLineReader::Result CTextLineReader::Next(std::string_view& line)
{
    if (m_skipRest && !SkipRestOfLine())
        return m_failed ? Result::Error : Result::End;
    for (;;) {
        const char* start = m_buffer.data() + m_begin;
        const std::size_t available = m_end - m_begin;
        if (const char* lf = static_cast<const char*>(std::memchr(start, '\n', available))) {
            std::size_t length = static_cast<std::size_t>(lf - start);
            // Steps past the LF before the CR is trimmed: "ab\r\n" advances by 4 and yields 2
            // characters.
            m_begin += length + 1;
            if (length > 0 && start[length - 1] == '\r')
                --length;
            line = std::string_view(start, length);
            return Result::Line;
        }
        if (available >= kLongestLine) {
            // Longer than any record: its beginning now, the rest skipped at the next
            // call (and never read at all when the caller stops here, as at a device
            // that never ends a line).
            m_longLine.assign(start, kLongestLine);
            m_begin += kLongestLine;
            m_skipRest = true;
            line = m_longLine;
            return Result::Line;
        }
        if (!Fill()) {
            if (m_failed)
                return Result::Error;
            if (available == 0)
                return Result::End;
            // The last line has no line end.
            line = std::string_view(start, available);
            m_begin = m_end;
            return Result::Line;
        }
    }
}

bool CTextLineReader::SkipRestOfLine()
{
    for (;;) {
        const char* start = m_buffer.data() + m_begin;
        if (const char* lf = static_cast<const char*>(std::memchr(start, '\n', m_end - m_begin))) {
            m_begin += static_cast<std::size_t>(lf - start) + 1;
            m_skipRest = false;
            return true;
        }
        // Dropping everything buffered gives Fill the whole buffer again, however long the line
        // is.
        m_begin = m_end;
        if (!Fill())
            return false;
    }
}
