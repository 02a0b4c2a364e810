// SPDX-License-Identifier: MIT
#pragma once
// Reads an INI file the way the Windows profile reader answers the questions the
// configuration asks: section and key names without regard to case, the first
// occurrence wins, numbers in decimal or with a 0x prefix, the caller's default for a
// missing key, and texts cut to the caller's buffer.

#include "FileReader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CIniFile {
public:
    CIniFile() = default;
    // A file that cannot be read (missing, not a regular file, above kSmallFileLimit) gives
    // an empty INI: every key then takes its default.
    static CIniFile Load(const std::filesystem::path& path, IFileReader& reader = SystemFileReader());
    static CIniFile Parse(const std::string& text);

    bool Exists() const { return m_exists; }

    // GetPrivateProfileInt: a missing key, or an empty value, gives the default.
    // The value is read as the profile reader does: leading blanks, an optional sign,
    // "0x"/"0X" for hexadecimal, then digits up to the first other character.
    unsigned GetInt(const std::string& section, const std::string& key, unsigned defaultValue) const;
    // GetPrivateProfileString with a buffer of `capacity` characters including the NUL:
    // at most capacity - 1 characters come back.
    std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          std::size_t capacity) const;
    std::optional<std::string> Find(const std::string& section, const std::string& key) const;
    // Every key of a section in file order (first occurrence of each).
    std::vector<std::pair<std::string, std::string>> Section(const std::string& section) const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    // "section\nkey" in lower case -> the first entry with them: a look-up costs the same
    // however many keys the file has.
    static std::string IndexKey(const std::string& section, const std::string& key);
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, std::size_t> m_first;
    bool m_exists = false;
};

// The profile reader's number syntax, on its own.
unsigned ParseProfileInt(const std::string& text);
