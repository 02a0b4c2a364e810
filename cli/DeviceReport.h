// SPDX-License-Identifier: MIT
#pragma once
#include "DeviceInventory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The UPS the configuration names, to mark the HID device that matches it.
struct ConfiguredUps {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
};

// korvan-cli --list: one line per device, what the operator needs to choose and check it.
std::vector<std::string> DescribeInventory(const DeviceInventory& inventory, const std::optional<ConfiguredUps>& ups);
