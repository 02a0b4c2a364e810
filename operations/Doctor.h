// SPDX-License-Identifier: MIT
#pragma once
#include "DoctorChecks.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct DoctorRequest {
    std::filesystem::path workdir;
    std::string interface = "USB";                             // USB or COMn
    std::optional<std::string> port;                           // --port: the device for the COM item
    std::optional<std::string> nut;                            // --nut NAME@HOST[:PORT], before [NUT] UPS=
    std::chrono::milliseconds nutTimeout = kDefaultNutTimeout; // --nut-timeout
    int minCharge = 50;                                        // --min-charge
    std::optional<std::filesystem::path> config;               // --config FILE instead of the search
    std::vector<std::filesystem::path> udevRuleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                          "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
};

// Installed udev rule files with a line in force that names the UPS by VID and PID and gives
// this user its node (the seat's uaccess tag, or a group the user is in).
std::vector<std::string> RulesGrantingUps(const std::vector<std::filesystem::path>& folders, std::uint16_t vid,
                                          std::uint16_t pid);

// Looks at the configuration (as the dialog's own start-up judges it), the device, its access
// and who holds it, and asks NUT. `say` gets a line before each wait that may be long.
DoctorFacts GatherFacts(const DoctorRequest& request, const std::function<void(const std::string&)>& say);
