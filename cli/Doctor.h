// SPDX-License-Identifier: MIT
#pragma once
#include "DoctorChecks.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct DoctorRequest {
    std::filesystem::path workdir;
    std::string interface = "USB";   // USB or COMn
    std::optional<std::string> port; // --port: the device for the COM item
    std::optional<std::string> nut;  // --nut NAME@HOST[:PORT], before [NUT] UPS=
    std::chrono::milliseconds nutTimeout = kDefaultNutTimeout; // --nut-timeout
    int minCharge = 50;                                        // --min-charge
    std::optional<std::filesystem::path> config; // --config FILE instead of the search
    std::vector<std::filesystem::path> udevRuleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                          "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
};

// Looks at the configuration, the device, its access and who holds it. `configProblems`
// comes from the dialog's own start-up checks (the caller runs them).
DoctorFacts GatherFacts(const DoctorRequest& request, std::vector<std::string> configProblems);
