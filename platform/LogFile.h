// SPDX-License-Identifier: MIT
#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// "2026-12-16T11:02:46.123+01:00": local time with milliseconds and the offset, so that a
// log read on another machine or after a change of daylight saving time still orders.
std::string FormatLogTimestamp(std::chrono::system_clock::time_point when);
// `text` as the log keeps it: each of its lines behind the time stamp, each ending in '\n'.
std::string FormatLogRecord(std::string_view text, std::chrono::system_clock::time_point when);

// A log the operator keeps (--log FILE): every line behind its time stamp, appended and
// written through at once, so that a crash or a power cut loses no line already shown.
class CLogFile {
public:
    // Appends to the file, creating it (mode 0644 less the umask). The path is the
    // operator's, but nothing planted there is written through: a link is refused, and so
    // is anything but a regular file (a FIFO would block every log line).
    static std::optional<CLogFile> Open(const std::string& path, std::string& error);

    CLogFile(CLogFile&& other) noexcept;
    CLogFile& operator=(CLogFile&&) = delete;
    CLogFile(const CLogFile&) = delete;
    ~CLogFile();

    // Each line of `text` gets the time stamp; one write per call, so that lines from two
    // threads never interleave. False once a write failed (a full disk): the caller says so
    // once, the update is not stopped for it.
    bool WriteLine(std::string_view text,
                   std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

private:
    explicit CLogFile(int fd);
    int m_fd;
    std::mutex m_mutex;
};
