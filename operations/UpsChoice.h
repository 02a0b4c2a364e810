// SPDX-License-Identifier: MIT
#pragma once
// Over USB with more than one UPS of the configured model plugged in, korvan-cli does not
// choose one: it names them with what tells them apart, and the operator names one with
// --hidraw. Flashing whichever the kernel numbered first could update the wrong UPS.

#include "DeviceInventory.h"
#include "FleetUnits.h"
#include "HidUpsRule.h"

#include <functional>
#include <string>
#include <vector>

// The lines that name the UPSes among `candidates`, or none when at most one is the UPS.
std::vector<std::string> DescribeAmbiguousUps(const std::vector<HidUpsCandidate>& candidates,
                                              const DeviceInventory& inventory, UpsUsbId ups);
// The same for the devices of `bus` (udev asked for their names only when there are two).
std::vector<std::string> AmbiguousUps(IHidBus& bus, const ConfiguredUpsId& ups);

// Why the HID device at `path` (a link counts as the node it names) is not the configured
// UPS; empty when it is. A fleet starts no unit on a device the link would pass over.
std::string WhyNotTheUps(IHidBus& bus, const ConfiguredUpsId& ups, const std::string& path);
// Before a fleet starts: each --hidraw unit must be the UPS. `say` gets why one is not;
// false then, and no unit may start.
bool HidUnitsAreTheUps(const std::vector<FleetUnit>& units, const ConfiguredUpsId& ups, IHidBus& bus,
                       const std::function<void(const std::string&)>& say);
