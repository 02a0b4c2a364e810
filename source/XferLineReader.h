// SPDX-License-Identifier: MIT
#pragma once
// The lines of a text file already in memory, as a Windows text-mode stream delivers them
// and as the signed form of a firmware file has them: a line ends at LF, a CR right before
// that LF goes with it, a lone CR stays inside the line, and a Ctrl-Z (0x1A) ends the text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

class CTextLines {
public:
    explicit CTextLines(std::span<const std::uint8_t> text)
        : m_text(reinterpret_cast<const char*>(text.data())), m_end(text.size())
    {
        if (const void* z = text.empty() ? nullptr : std::memchr(text.data(), 0x1A, text.size()))
            m_end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - text.data());
    }

    // The next line without its line end; false after the last one. The last line needs
    // no line end.
    bool Next(std::string_view& line)
    {
        if (m_at >= m_end)
            return false;
        const char* start = m_text + m_at;
        const std::size_t available = m_end - m_at;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', available));
        std::size_t length = lf ? static_cast<std::size_t>(lf - start) : available;
        m_at += lf ? length + 1 : length;
        if (lf && length > 0 && start[length - 1] == '\r')
            --length;
        line = std::string_view(start, length);
        ++m_number;
        return true;
    }

    // The number of the line Next gave last, from 1.
    int Number() const { return m_number; }

private:
    const char* m_text;
    std::size_t m_end;
    std::size_t m_at = 0;
    int m_number = 0;
};
