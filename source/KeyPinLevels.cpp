// SPDX-License-Identifier: MIT
#include "KeyPinLevels.h"

#include "IniFile.h"
#include "KeyPin.h"

#include <algorithm>
#include <cctype>

namespace {

// Only the first six characters count, in either case: "keypin2", "KEYPIN" and "KeyPinBackup" are
// all pins.
bool IsKeyPinEntry(const std::string& key)
{
    static const std::string kPrefix = "KEYPIN";
    if (key.size() < kPrefix.size())
        return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(key[i])) != kPrefix[i])
            return false;
    return true;
}

} // namespace

std::vector<ConfiguredKeyPin> ConfiguredKeyPins(const CIniFile& ini)
{
    // [SECURITY]
    // KEYPIN1=<SHA-256 of the DER RSAPublicKey, 64 hex digits, ':' between them allowed>
    // KEYPIN2=...
    std::vector<ConfiguredKeyPin> pins;
    // An entry whose value is no fingerprint is kept with an empty `pin`, so that a mistyped pin
    // still shows that something is pinned.
    for (const auto& [key, value] : ini.Section("SECURITY"))
        if (IsKeyPinEntry(key))
            pins.push_back({key, value, NormalizeKeyPin(value)});
    return pins;
}

std::vector<std::string> NarrowKeyPins(const std::vector<std::vector<std::string>>& levels)
{
    std::optional<std::vector<std::string>> admitted;
    for (const std::vector<std::string>& level : levels) {
        if (level.empty())
            continue;
        // The first level that pins anything is taken as written, unreadable entries included;
        // IsTrustedKeyPin normalises them when a later level is compared.
        if (!admitted) {
            admitted = level;
            continue;
        }
        std::vector<std::string> kept;
        for (const std::string& configured : level) {
            const std::optional<std::string> pin = NormalizeKeyPin(configured);
            // With A and B admitted, a level listing B, C, B keeps a single B.
            if (pin && IsTrustedKeyPin(*pin, *admitted) && std::find(kept.begin(), kept.end(), *pin) == kept.end())
                kept.push_back(*pin);
        }
        // An empty list here differs from no value: later levels are then compared with nothing
        // and cannot bring a key back.
        admitted = std::move(kept);
    }
    if (!admitted)
        return {};
    if (admitted->empty())
        return {kNoKeyPinnedAtEveryLevel};
    return *admitted;
}

bool RequiresManifest(const CIniFile& ini)
{
    const std::optional<std::string> value = ini.Find("SECURITY", "REQUIREMANIFEST");
    // Values such as "no" or "false" also turn it on.
    return value && !value->empty() && *value != "0";
}
