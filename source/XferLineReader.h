// SPDX-License-Identifier: MIT
#pragma once
// Reads a text file a line at a time the way a Windows text-mode stream delivers it: a line
// ends at LF, a CR right before that LF is dropped with it, and a Ctrl-Z (0x1A) ends the
// data. Reads in large blocks, so a multi-megabyte firmware file costs a few system calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class CTextLineReader {
public:
    enum class Result { Line, End, Error };

    CTextLineReader() = default;
    ~CTextLineReader();
    CTextLineReader(const CTextLineReader&) = delete;
    CTextLineReader& operator=(const CTextLineReader&) = delete;

    // False when the file cannot be opened.
    bool Open(const std::filesystem::path& path);
    void Close();
    // The file's size in bytes when it was opened (0 when unknown).
    std::uint64_t FileSize() const { return m_fileSize; }
    // The next line, without its line end; valid until the next call. A line longer than
    // kLongestLine comes cut to that length (no record is half as long).
    Result Next(std::string_view& line);

    static constexpr std::size_t kLongestLine = 1024;

private:
    // Reads more data behind what is left in the buffer; false at the end or on an error.
    bool Fill();
    bool SkipRestOfLine();

    int m_fd = -1;
    std::uint64_t m_fileSize = 0;
    std::vector<char> m_buffer;
    std::string m_longLine;
    std::size_t m_begin = 0; // first unread character
    std::size_t m_end = 0;   // end of the data in the buffer
    bool m_atEnd = false;    // no more data from the file (end, or a Ctrl-Z)
    bool m_failed = false;
    bool m_skipRest = false; // the last line was cut; its rest comes first
};
