// SPDX-License-Identifier: MIT
#pragma once
#include "DeviceInventory.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The UPS the configuration names, to mark the HID device that matches it.
struct ConfiguredUps {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
};

// A USB identifier as udev and lsusb write it: four lower-case hex digits.
std::string Hex4(std::uint16_t value);

// The [DEVICE0] VID and PID of a configuration file, when it gives both.
std::optional<ConfiguredUps> ReadConfiguredUps(const std::filesystem::path& config);

// korvan-cli --list: one line per device, what the operator needs to choose and check it.
std::vector<std::string> DescribeInventory(const DeviceInventory& inventory, const std::optional<ConfiguredUps>& ups);
