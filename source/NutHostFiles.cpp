// SPDX-License-Identifier: MIT
#include "NutHostFiles.h"

#include "ControlText.h"
#include "NutStatus.h"

#include <arpa/inet.h>
#include <charconv>
#include <sstream>
#include <vector>

namespace {

// Split on '=' too: ups.conf takes "driver=x" as well as "driver = x".
std::vector<std::string> SettingWords(const std::string& line)
{
    // Both "driver=x" and "driver = x" come out as the three words "driver", "=", "x", which
    // ConfiguredNutDriver relies on.
    std::vector<std::string> words;
    for (const std::string& w : NutConfigWords(line)) {
        // Only the first '=' of a word splits it: "a=b=c" gives "a", "=", "b=c". Quotes are
        // already gone here, so an '=' that stood inside them splits as well.
        const std::size_t eq = w.find('=');
        if (eq == std::string::npos || w == "=") {
            words.push_back(w);
            continue;
        }
        if (eq > 0)
            words.push_back(w.substr(0, eq));
        words.emplace_back("=");
        if (eq + 1 < w.size())
            words.push_back(w.substr(eq + 1));
    }
    return words;
}

std::optional<std::string> ReadLines(const std::filesystem::path& path, IFileReader& reader, std::string& note)
{
    // Root's file, in a folder root keeps: a link there is not ours to follow.
    const FileContent content = reader.Read(path, kSmallFileLimit, FileLinks::Refuse);
    // `note` is written only for a file that is there but unreadable; for a missing one the
    // caller's text stays as it was.
    if (!content.Ok()) {
        // A host without the file says nothing; one whose file cannot be read says why.
        if (content.status != FileContent::Status::Missing)
            note = EscapeControlText(path.string()) + " not read (" + content.Problem() + ")";
        return std::nullopt;
    }
    return std::string(content.bytes.begin(), content.bytes.end());
}

bool SameHost(const std::string& a, const std::string& b) { return a == b || (IsLoopbackHost(a) && IsLoopbackHost(b)); }

} // namespace

std::filesystem::path NutConfigFolder(const char* confPath)
{
    return confPath && *confPath ? std::filesystem::path(confPath) : std::filesystem::path("/etc/nut");
}

std::filesystem::path NutStateFolder(const char* statePath)
{
    return statePath && *statePath ? std::filesystem::path(statePath) : std::filesystem::path("/run/nut");
}

bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "localhost.localdomain" || host == "ip6-localhost" || host == "ip6-loopback" ||
        host == "::1")
        return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::vector<std::string> NutConfigWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before quotes and '#', so an escaped one is taken literally, inside quotes too. A
        // backslash at the very end of the line is an ordinary character.
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == '"') {
            // Quotes may open in mid-word: a"b c"d is the one word "ab cd". Setting inWord makes
            // an empty pair of quotes count as an empty word.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && c == '#') {
            break;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            // inWord keeps a run of blanks from adding empty words. The clear() below is needed
            // because a moved-from string has no specified content.
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it, and a comment sign also ends the loop with a word still
    // open.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

UpsmonFeed FindUpsmonFeed(const NutReading& reading, const std::filesystem::path& folder, IFileReader& reader)
{
    UpsmonFeed feed;
    const std::optional<std::string> text = ReadLines(folder / "upsmon.conf", reader, feed.note);
    if (!text)
        return feed;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> w = NutConfigWords(line);
        // MONITOR system powervalue username password type
        if (w.size() < 3 || w[0] != "MONITOR")
            continue;
        NutReading s;
        int power = 0;
        // The whole word must be a number: "1x" parses as 1 but leaves `end` short of the word's
        // end, and the line is passed over.
        const auto [end, error] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), power);
        if (!SplitNutAddress(w[1], s) || error != std::errc() || end != w[2].data() + w[2].size())
            continue;
        // UPS, port and host must all match. An entry with power value 0 does not count as feeding
        // this host, and the search goes on to later lines.
        if (s.ups != reading.ups || s.port != reading.port || !SameHost(s.host, reading.host) || power < 1)
            continue;
        feed.fed = true;
        feed.power = power;
        feed.entry = EscapeControlText(w[1]);
        break;
    }
    return feed;
}

std::optional<std::string> ConfiguredNutDriver(const std::string& ups, const std::filesystem::path& folder,
                                               std::string& note, IFileReader& reader)
{
    const std::optional<std::string> text = ReadLines(folder / "ups.conf", reader, note);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> w = SettingWords(line);
        if (w.empty())
            continue;
        // The header must be a single word, so a name with unquoted blanks is not recognised. Each
        // header sets inSection anew, and settings before the first one belong to no UPS.
        if (w[0].size() >= 2 && w[0].front() == '[' && w[0].back() == ']') {
            inSection = w[0].substr(1, w[0].size() - 2) == ups;
            continue;
        }
        // Exactly three words are needed, so "driver =" without a value is passed over. The first
        // complete setting in the section wins.
        if (inSection && w.size() == 3 && w[0] == "driver" && w[1] == "=")
            return w[2];
    }
    // Reached both when the UPS has no section and when its section sets no driver.
    note = "ups.conf in " + EscapeControlText(folder.string()) + " names no driver for " + EscapeControlText(ups);
    return std::nullopt;
}
