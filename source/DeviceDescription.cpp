// SPDX-License-Identifier: MIT
#include "DeviceDescription.h"

#include "DeviceTable.h"
#include "IniFile.h"
#include "Sha256.h"
#include "XferHex.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void AddSection(const CIniFile& ini, const std::string& section, std::vector<std::string>& lines)
{
    for (const auto& [key, value] : ini.Section(section))
        lines.push_back(section + "." + Upper(key) + "=" + value);
}

} // namespace

std::string DeviceDescriptionText(const CIniFile& ini)
{
    std::vector<std::string> lines;
    AddSection(ini, "DEVICELIST", lines);
    const unsigned count = ReadDeviceCount(ini);
    // A missing count is ruled out first; otherwise std::min would treat the marker as a number of
    // devices.
    if (count != kNoDeviceCount)
        for (unsigned i = 0; i < std::min(count, kDeviceTableSize); ++i)
            AddSection(ini, "DEVICE" + std::to_string(i), lines);
    // Sorting makes the text, and so its digest, independent of the order in which sections and
    // differently named keys stand in the file.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Values are hashed as they are, so even a change of letter case in one gives another digest.
std::string DeviceDescriptionSha256(const CIniFile& ini)
{
    const std::string text = DeviceDescriptionText(ini);
    return xferhex::LowerHex(Sha256(text.data(), text.size()));
}
