// SPDX-License-Identifier: MIT
#pragma once
// The rules a checked firmware manifest holds an update to. Each refusal names its rule and
// both values, what the manifest says and what was found, for the operator's box and log.

#include "FirmwareManifest.h"

#include <optional>
#include <string>

struct ManifestRefusal {
    std::string rule;     // e.g. "firmware digest"
    std::string expected; // what the manifest (or the configuration) asks for
    std::string found;    // what this update has
    // "Update refused by the firmware manifest: RULE: expected EXPECTED, found FOUND"
    std::string Text() const;
};

// The firmware and the configuration in use are among those the manifest names.
std::optional<ManifestRefusal> CheckManifestBinding(const FirmwareManifest& manifest, const std::string& firmwareSha256,
                                                    const std::string& configSha256);

// What NUT says of the UPS about to be flashed; a value NUT does not report is not checked.
struct InstalledUps {
    std::optional<std::string> model;    // device.model
    std::optional<std::string> firmware; // ups.firmware
};
// The model is listed (when the manifest lists models); the installed version is not newer
// than the manifest's (unless a downgrade is allowed by it or by the operator) and not older
// than its min_installed.
std::optional<ManifestRefusal> CheckManifestAgainstUps(const FirmwareManifest& manifest, const InstalledUps& ups,
                                                       bool operatorAllowsDowngrade);
