// SPDX-License-Identifier: MIT
#include "VersionOrder.h"

#include <cctype>
#include <vector>

namespace {

// Orders two version strings, answering -1, 0 or 1. CompareVersions trims blanks, cuts both texts
// at dots and hyphens and compares the parts pair by pair; CompareParts walks a pair in runs of
// digits and of other characters, comparing numbers by value and text without regard to case. The
// first difference decides. The parts are views into the caller's text, so nothing is copied.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> Parts(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop goes one step past the end to push the last part. Empty parts are kept: "1..2"
    // gives "1", "" and "2", and an empty text gives one empty part.
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '.' || text[i] == '-') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// The run of digits or of other characters that starts at `at`.
std::string_view RunAt(std::string_view part, std::size_t at)
{
    // The position must lie inside the part, which the loop in CompareParts ensures. A run then
    // has at least one character, so that loop moves on each time.
    const bool digits = IsDigit(part[at]);
    std::size_t end = at;
    while (end < part.size() && IsDigit(part[end]) == digits)
        ++end;
    return part.substr(at, end - at);
}

// Compared digit by digit rather than converted, so that no length overflows.
int CompareNumbers(std::string_view a, std::string_view b)
{
    // The last digit stays, so "000" becomes "0". Without leading zeros the longer number is the
    // larger: "010" against "9" is 2 digits against 1.
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

int CompareParts(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::string_view x = RunAt(a, i);
        const std::string_view y = RunAt(b, j);
        const bool xDigits = IsDigit(x.front());
        const bool yDigits = IsDigit(y.front());
        int c = 0;
        // A number ranks below text in the same place, so "1.2" comes before "1.b".
        if (xDigits != yDigits)
            c = xDigits ? -1 : 1;
        else
            c = xDigits ? CompareNumbers(x, y) : CompareText(x, y);
        if (c != 0)
            return c;
        i += x.size();
        j += y.size();
    }
    // All shared runs were equal, so the part with something left ranks higher: "2a" comes after
    // "2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

int CompareVersions(std::string_view a, std::string_view b)
{
    const std::vector<std::string_view> x = Parts(Trimmed(a));
    const std::vector<std::string_view> y = Parts(Trimmed(b));
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (const int c = CompareParts(x[i], y[i]); c != 0)
            return c;
    // With equal shared parts the version with more of them ranks higher: "1.2" comes before
    // "1.2.0".
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return 0;
}
