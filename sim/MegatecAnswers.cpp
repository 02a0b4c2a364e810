// SPDX-License-Identifier: MIT
#include "MegatecAnswers.h"

#include "UpsDevice.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view kVersionMark = "KVER:";
constexpr std::size_t kVersionLength = 10;

std::string Field(const std::string& text, std::size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

} // namespace

bool IsMegatecQuery(const std::string& line) { return line == "Q1" || line == "F" || line == "I"; }

std::optional<std::string> MegatecAnswer(const std::string& query, const UpsPower& power,
                                         const MegatecIdentity& identity)
{
    if (query == "Q1") {
        // Input, fault and output voltage, load %, Hz, battery voltage, degrees; then the
        // flags b7..b0: utility fail (on battery), battery low, boost/buck, UPS failed,
        // line-interactive, self-test, shutdown active, beeper on.
        char answer[64];
        std::snprintf(answer, sizeof answer, "(%s 195.0 230.0 014 50.0 13.6 30.0 %c%c001000\r",
                      power.onBattery ? "000.0" : "230.0", power.onBattery ? '1' : '0', power.batteryLow ? '1' : '0');
        return answer;
    }
    if (query == "F")
        return "#230.0 004 12.00 50.0\r";
    if (query == "I")
        return "#" + Field(identity.company, 15) + " " + Field(identity.model, 10) + " " +
               Field(identity.version, kVersionLength) + "\r";
    return std::nullopt;
}

std::string FirmwareVersion(const CUpsFlash& flash, std::uint32_t romHead, std::uint32_t romTail)
{
    const auto written = flash.WrittenSpan();
    if (!written || romTail < romHead)
        return {};
    // Only written bytes can hold the mark; the rest of the area is erased.
    const std::uint32_t begin = std::max(romHead, written->first);
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{romTail} + 1, written->second));
    if (end <= begin)
        return {};
    const std::vector<std::uint8_t> bytes = flash.Dump(begin, end);
    const auto mark = std::search(bytes.begin(), bytes.end(), kVersionMark.begin(), kVersionMark.end());
    if (mark == bytes.end())
        return {};
    std::string version;
    for (auto at = mark + static_cast<std::ptrdiff_t>(kVersionMark.size());
         at != bytes.end() && version.size() < kVersionLength && *at >= 0x20 && *at < 0x7F; ++at)
        version += static_cast<char>(*at);
    return version;
}
