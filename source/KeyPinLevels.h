// SPDX-License-Identifier: MIT
#pragma once
// Key pins from more than one place. The system's configuration pins the keys every user
// may flash with; a user's may pin fewer of them, and the configuration in use fewer still.
// A level that pins nothing leaves the levels above as they are; a level never admits a key
// that a level above it does not list.

#include <optional>
#include <string>
#include <vector>

class CIniFile;

// One KEYPINn entry of the [SECURITY] section, as written; `pin` is its canonical form when
// it is a fingerprint. One that is not still counts as a pin, and matches no key.
struct ConfiguredKeyPin {
    std::string key;
    std::string value;
    std::optional<std::string> pin;
};
std::vector<ConfiguredKeyPin> ConfiguredKeyPins(const CIniFile& ini);

// Stands in the pins in effect when levels pin keys but no key is listed by every one of
// them. Like an unreadable pin it matches no key, so the check refuses every key rather than
// take an empty list for "nothing pinned".
inline constexpr const char* kNoKeyPinnedAtEveryLevel = "no key is pinned at every level";

// The pins in effect, from the levels in order (the system's first, the configuration in
// use last), each as configured: empty when no level pins anything; the one pinning level as
// configured when only one does; otherwise the canonical pins every pinning level lists, in
// the order of the last one, or kNoKeyPinnedAtEveryLevel alone when there is none.
std::vector<std::string> NarrowKeyPins(const std::vector<std::vector<std::string>>& levels);

// REQUIREMANIFEST of the [SECURITY] section: a firmware without a signed manifest is refused.
// Only a missing, empty or "0" value leaves it off: a value not understood locks, like a
// pin that is no fingerprint.
bool RequiresManifest(const CIniFile& ini);
