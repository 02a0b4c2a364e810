// SPDX-License-Identifier: MIT
#pragma once
#include "LogLevel.h"
// Before any unit starts: the firmware, its key and signature, its manifest, and the configuration are
// read once into a private folder, and the image and the signature are checked there as
// "File" and "Update Firmware" would. Every unit then reads those copies, so that all of
// them get the very bytes that were checked, whatever happens to the originals meanwhile.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct FleetCheckRequest {
    std::filesystem::path firmware;              // the operator's file
    std::filesystem::path workdir;               // where the configuration is looked for
    std::optional<std::filesystem::path> config; // the one configuration file named instead
    std::string interface;                       // the item the units select: USB or COMn
    std::optional<std::filesystem::path> manifest; // instead of the one beside the firmware
    bool requireManifest = false;
    bool allowDowngrade = false;
};

struct FleetInputs {
    std::filesystem::path firmware; // the copy the units are given
    std::string configuration;      // the configuration's bytes, for each unit's folder
    std::string firmwareSha256;     // as the signature check found it
};

// `say` gets each line of the check's log and boxes when it refuses, with its level.
// nullopt: nothing may start.
std::optional<FleetInputs> CheckFleetInputs(const FleetCheckRequest& request,
                                            const std::filesystem::path& privateFolder,
                                            const std::function<void(const std::string&, LogLevel)>& say);
