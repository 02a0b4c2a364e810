// SPDX-License-Identifier: MIT
#include "ManifestRules.h"

#include "VersionOrder.h"

#include <algorithm>

namespace {

// An empty list gives an empty text, so a refusal then shows the field's name with nothing after
// it.
std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

std::string ManifestRefusal::Text() const
{
    return "Update refused by the firmware manifest: " + rule + ": expected " + expected + ", found " + found;
}

std::optional<ManifestRefusal> CheckManifestBinding(const FirmwareManifest& manifest, const std::string& firmwareSha256,
                                                    const std::string& configSha256)
{
    // The digests are compared as plain text, so both sides must use the same letter case.
    if (manifest.firmwareSha256 != firmwareSha256)
        return ManifestRefusal{"firmware digest", "firmware_sha256 " + manifest.firmwareSha256,
                               firmwareSha256 + " (the firmware file)"};
    const auto& configs = manifest.configSha256;
    // One match among the listed configurations is enough; an empty list refuses every
    // configuration.
    if (std::find(configs.begin(), configs.end(), configSha256) == configs.end())
        return ManifestRefusal{"configuration digest", "config_sha256 " + Joined(configs),
                               configSha256 + " (the configuration in use)"};
    return std::nullopt;
}

std::optional<ManifestRefusal> CheckManifestAgainstUps(const FirmwareManifest& manifest, const InstalledUps& ups,
                                                       bool operatorAllowsDowngrade)
{
    // The rule applies only when both sides name a model. A list that is present but empty refuses
    // whatever model is reported.
    if (manifest.models && ups.model &&
        std::find(manifest.models->begin(), manifest.models->end(), *ups.model) == manifest.models->end())
        return ManifestRefusal{"model", "models " + Joined(*manifest.models), "device.model " + *ups.model};
    // Both rules below compare the installed version, so without one the update passes them
    // unchecked.
    if (!ups.firmware)
        return std::nullopt;
    // Equal versions compare as 0 and pass, so the installed version can be flashed again. Either
    // permission alone lifts this rule.
    if (!manifest.allowDowngrade && !operatorAllowsDowngrade && CompareVersions(*ups.firmware, manifest.version) > 0)
        return ManifestRefusal{"downgrade", "ups.firmware not newer than version " + manifest.version,
                               "ups.firmware " + *ups.firmware};
    // A permitted downgrade does not lift this lower bound; an installed version equal to
    // min_installed passes.
    if (manifest.minInstalled && CompareVersions(*ups.firmware, *manifest.minInstalled) < 0)
        return ManifestRefusal{"min_installed", "ups.firmware not older than min_installed " + *manifest.minInstalled,
                               "ups.firmware " + *ups.firmware};
    return std::nullopt;
}
