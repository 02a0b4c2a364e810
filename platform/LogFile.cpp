// SPDX-License-Identifier: MIT
#include "LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds time-stamped log records and appends them to a file the operator names. The record text
// is made first, outside the lock, and a mutex then guards the descriptor while the bytes go out.
// Opening is a factory that gives either a log owning a checked descriptor or an error text.
// Ownership of the descriptor moves with the object, and -1 marks an object that has none.
std::string FormatLogTimestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto sinceEpoch = when.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(floor<std::chrono::seconds>(sinceEpoch).count());
    const int millis = static_cast<int>(floor<milliseconds>(sinceEpoch).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff counts seconds east of UTC. The sign is printed apart from the digits: -12600
    // gives -210 minutes, then 210, and so "-03:30".
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, millis, offsetMinutes < 0 ? '-' : '+', absolute / 60,
                  absolute % 60);
    return text;
}

std::optional<CLogFile> CLogFile::Open(const std::string& path, std::string& error)
{
    // Non-blocking only for the open itself: a FIFO must not stall us before fstat refuses it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        // ELOOP is O_NOFOLLOW meeting a link; ENXIO a FIFO that nobody reads.
        const int why = errno;
        error = "Can not open the log file " + path + ": " +
                (why == ELOOP   ? std::string("it is a symbolic link")
                 : why == ENXIO ? std::string("it is not a regular file")
                                : std::string(std::strerror(why)));
        return std::nullopt;
    }
    struct stat st {};
    // Asked of the open descriptor, so that a file swapped in at the path meanwhile cannot change
    // the answer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "Can not open the log file " + path + ": it is not a regular file";
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return CLogFile(fd);
}

CLogFile::CLogFile(int fd) : m_fd(fd) {}

// The mutex is not moved, the new object has its own. The source is left with -1, so that only one
// destructor closes the descriptor.
CLogFile::CLogFile(CLogFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

CLogFile::~CLogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string FormatLogRecord(std::string_view text, std::chrono::system_clock::time_point when)
{
    const std::string stamp = FormatLogTimestamp(when) + ' ';
    std::string record;
    record.reserve(stamp.size() + text.size() + 1);
    std::size_t begin = 0;
    // Runs at least once, so that an empty text still gives one stamped line. For "a\nb" `begin`
    // goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
    do {
        const std::size_t end = text.find('\n', begin);
        const std::string_view line = text.substr(begin, end == std::string_view::npos ? end : end - begin);
        record += stamp;
        record += line;
        record += '\n';
        begin = end == std::string_view::npos ? text.size() + 1 : end + 1;
    } while (begin <= text.size());
    return record;
}

bool CLogFile::WriteLine(std::string_view text, std::chrono::system_clock::time_point when)
{
    const std::string record = FormatLogRecord(text, when);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return false;
    std::size_t written = 0;
    // write() may take only part of the record; the next round goes on from the first byte not yet
    // taken, still under the lock.
    while (written < record.size()) {
        const ssize_t n = ::write(m_fd, record.data() + written, record.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}
