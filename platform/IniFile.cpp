// SPDX-License-Identifier: MIT
#include "IniFile.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <unordered_set>

namespace {

// Turns INI text into a list of entries in file order plus an index from lower-cased section and
// key to the first matching entry. Parse fills both, and Load feeds it the bytes of a file. Find
// goes through the index, and GetInt and GetString build on Find, adding number parsing, defaults
// and the length cut. Section walks the list itself, because it has to return keys in file order.
std::string Trim(const std::string& s)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    auto b = std::find_if(s.begin(), s.end(), notSpace);
    // base() of the reverse search points one past the last non-blank. In an all-blank string b is
    // the end and e the beginning, so b < e fails and the result is empty.
    auto e = std::find_if(s.rbegin(), s.rend(), notSpace).base();
    return b < e ? std::string(b, e) : std::string();
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than either base, so the digit loop in ParseProfileInt stops here just as it does at
    // an 'a' in a decimal number.
    return 99;
}

} // namespace

// "0x1F" gives 1, then 1 * 16 + 15 = 31; "12abc" gives 12; text without digits gives 0. "-5" comes
// back as 4294967295 - 4, the unsigned form of the negative number.
unsigned ParseProfileInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    unsigned value = 0;
    for (; i < text.size(); ++i) {
        int d = DigitValue(text[i]);
        if (d >= static_cast<int>(base))
            break;
        value = value * base + static_cast<unsigned>(d); // wraps like the 32-bit original
    }
    return negative ? 0u - value : value;
}

CIniFile CIniFile::Load(const std::filesystem::path& path, IFileReader& reader)
{
    const FileContent file = reader.Read(path, kSmallFileLimit);
    if (!file.Ok())
        return {};
    return Parse(std::string(file.bytes.begin(), file.bytes.end()));
}

CIniFile CIniFile::Parse(const std::string& text)
{
    CIniFile ini;
    // Set even for empty text, so Exists() tells a readable but empty file from one Load could not
    // read.
    ini.m_exists = true;
    std::string section;
    bool inSection = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Trimming also removes the '\r' that getline leaves on lines ending in CRLF.
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            auto close = t.find(']');
            // For "[Main]" close is 5 and the name is the 4 characters from 1. Without a ']' the
            // rest of the line is the name; text after a ']' is ignored.
            section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = true;
            continue;
        }
        if (!inSection)
            continue;
        // The first '=' divides the line, so "a=b=c" has the key a and the value b=c.
        auto eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = Trim(t.substr(eq + 1));
        // The profile reader drops one pair of matching quotes around a value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The entry must be in the list before it is indexed, since the index takes its position
        // from the list's size. For a repeated key emplace changes nothing, which is what lets the
        // first one win.
        ini.m_entries.push_back({section, Trim(t.substr(0, eq)), value});
        // Lines never hold a newline, so "section\nkey" names one pair only.
        ini.m_first.emplace(IndexKey(ini.m_entries.back().section, ini.m_entries.back().key), ini.m_entries.size() - 1);
    }
    return ini;
}

std::string CIniFile::IndexKey(const std::string& section, const std::string& key)
{
    return Lower(section) + '\n' + Lower(key);
}

std::optional<std::string> CIniFile::Find(const std::string& section, const std::string& key) const
{
    // Keys of a repeated section count in file order, so the first occurrence wins.
    const auto it = m_first.find(IndexKey(section, key));
    if (it == m_first.end())
        return std::nullopt;
    return m_entries[it->second].value;
}

unsigned CIniFile::GetInt(const std::string& section, const std::string& key, unsigned defaultValue) const
{
    auto value = Find(section, key);
    // The default covers a missing or empty value only: a text such as "on" goes to
    // ParseProfileInt and gives 0.
    if (!value || value->empty())
        return defaultValue;
    return ParseProfileInt(*value);
}

std::string CIniFile::GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                                std::size_t capacity) const
{
    std::string value = Find(section, key).value_or(defaultValue);
    // Must come before the cut, where capacity - 1 would wrap round. A capacity of 5 turns
    // "abcdef" into "abcd", and a default is cut the same way.
    if (capacity == 0)
        return {};
    if (value.size() > capacity - 1)
        value.resize(capacity - 1);
    return value;
}

std::vector<std::pair<std::string, std::string>> CIniFile::Section(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> result;
    std::unordered_set<std::string> seen;
    for (const Entry& e : m_entries) {
        // The section test has to come first: otherwise a key of another section would enter seen
        // and hide the same key here. Repeated blocks of one section are merged.
        if (EqualNoCase(e.section, section) && seen.insert(Lower(e.key)).second)
            result.emplace_back(e.key, e.value);
    }
    return result;
}
