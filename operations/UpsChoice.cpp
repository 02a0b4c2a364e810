// SPDX-License-Identifier: MIT
#include "UpsChoice.h"

#include <algorithm>

// Tells apart several HID devices that all pass as the configured UPS, and explains why a given
// device does not pass. AmbiguousUps judges the devices on the bus and hands two or more matches
// to DescribeAmbiguousUps, which joins them with the device inventory by node path to add by-id
// names and serials. HidUnitsAreTheUps puts the HID units of a fleet through WhyNotTheUps. An
// empty list or an empty reason means that nothing stands in the way.
std::vector<std::string> DescribeAmbiguousUps(const std::vector<HidUpsCandidate>& candidates,
                                              const DeviceInventory& inventory, UpsUsbId ups)
{
    const std::size_t count = CountUps(candidates);
    if (count < 2)
        return {};
    std::vector<std::string> lines{std::to_string(count) + " HID devices are the UPS " + UsbIdText(ups) +
                                   "; name the one to update with --hidraw:"};
    for (const HidUpsCandidate& candidate : candidates) {
        if (!candidate.IsUps())
            continue;
        std::string line = "  " + candidate.path;
        const auto entry = std::find_if(inventory.hidDevices.begin(), inventory.hidDevices.end(),
                                        [&](const HidEntry& hid) { return hid.node == candidate.path; });
        const std::string byId = entry != inventory.hidDevices.end() ? entry->byId : "";
        // An inventory entry may lack its USB details, so both the entry and its `usb` are tested
        // before the serial is read.
        const std::string serial = entry != inventory.hidDevices.end() && entry->usb ? entry->usb->serial : "";
        if (!byId.empty())
            line += "  " + byId;
        if (!serial.empty())
            line += "  USB serial " + serial;
        if (byId.empty() && serial.empty())
            line += "  (no by-id name, no USB serial: unplug the others to tell it apart)";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> AmbiguousUps(IHidBus& bus, const ConfiguredUpsId& ups)
{
    if (!ups.id)
        return {};
    const std::vector<HidUpsCandidate> candidates = JudgeUpsCandidates(bus, *ups.id);
    return CountUps(candidates) < 2 ? std::vector<std::string>{}
                                    : DescribeAmbiguousUps(candidates, TakeDeviceInventory(), *ups.id);
}

std::string WhyNotTheUps(IHidBus& bus, const ConfiguredUpsId& ups, const std::string& path)
{
    if (!ups.id)
        return "the configuration names no UPS: " + ups.why;
    // Both sides are reduced to their node, so that a link and the device it names compare equal.
    const std::string node = DeviceNodeOf(path);
    for (const HidUpsCandidate& candidate : JudgeUpsCandidates(bus, *ups.id))
        if (DeviceNodeOf(candidate.path) == node)
            return candidate.whyNot;
    return "it is no hidraw device with the VID and PID of the UPS " + UsbIdText(*ups.id);
}

bool HidUnitsAreTheUps(const std::vector<FleetUnit>& units, const ConfiguredUpsId& ups, IHidBus& bus,
                       const std::function<void(const std::string&)>& say)
{
    bool all = true;
    for (const FleetUnit& unit : units) {
        if (!unit.hid)
            continue;
        // The loop goes on after a mismatch, so that one run names every wrong unit.
        if (const std::string why = WhyNotTheUps(bus, ups, unit.device); !why.empty()) {
            say("korvan-cli: " + unit.device + " is not the UPS: " + why);
            all = false;
        }
    }
    return all;
}
