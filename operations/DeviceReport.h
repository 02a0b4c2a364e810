// SPDX-License-Identifier: MIT
#pragma once
#include "DeviceInventory.h"
#include "DeviceTable.h"
#include "HidUpsRule.h"
#include "JsonText.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A USB identifier as udev and lsusb write it: four lower-case hex digits.
std::string Hex4(std::uint16_t value);

// The UPS a configuration file names, read as the dialog reads it.
ConfiguredUpsId ReadConfiguredUps(const std::filesystem::path& config);
// The UPS of the configuration that the search from `workdir` finds; none without one.
ConfiguredUpsId ConfiguredUpsIn(const std::filesystem::path& workdir);
// The hidraw devices with the configured UPS's VID and PID, judged by the link's rule; none
// when the configuration names no UPS.
std::vector<HidUpsCandidate> JudgeHidraw(const ConfiguredUpsId& ups);

// korvan-cli --list: one line per device, what the operator needs to choose and check it.
// `candidates` (JudgeHidraw) mark the configured UPS.
std::vector<std::string> DescribeInventory(const DeviceInventory& inventory,
                                           const std::vector<HidUpsCandidate>& candidates);
// korvan-cli --list --json: the same as JSON Lines (docs/devices.schema.json): a "list" record
// first, then one record per device.
std::vector<Json> InventoryRecords(const std::string& version, const DeviceInventory& inventory,
                                   const std::vector<HidUpsCandidate>& candidates);
