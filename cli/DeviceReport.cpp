// SPDX-License-Identifier: MIT
#include "DeviceReport.h"

#include "IniFile.h"

#include <cstdio>

// Turns the device inventory into text lines for the operator. ReadConfiguredUps takes the
// expected USB identity from the configuration, and DescribeInventory compares each HID device
// with it while listing ports and devices. The small helpers build the parts that both lists
// share.
std::string Hex4(std::uint16_t value)
{
    // A 16-bit value has at most four hex digits, so text and terminator fit; 0x1a becomes "001a".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

namespace {

std::string Usb(const std::optional<UsbIdentity>& usb)
{
    if (!usb)
        return {};
    std::string text = "  USB " + Hex4(usb->vid) + ":" + Hex4(usb->pid);
    if (!usb->product.empty())
        text += " \"" + usb->product + "\"";
    if (!usb->serial.empty())
        text += " serial " + usb->serial;
    return text;
}

std::string Access(const std::string& problem)
{
    return problem.empty() ? "  access: yes" : "  access: no (" + problem + ")";
}

} // namespace

std::optional<ConfiguredUps> ReadConfiguredUps(const std::filesystem::path& config)
{
    const CIniFile ini = CIniFile::Load(config);
    // Presence is tested first because GetInt's fallback of 0 would look like a configured
    // identity.
    if (!ini.Find("DEVICE0", "VID") || !ini.Find("DEVICE0", "PID"))
        return std::nullopt;
    return ConfiguredUps{static_cast<std::uint16_t>(ini.GetInt("DEVICE0", "VID", 0)),
                         static_cast<std::uint16_t>(ini.GetInt("DEVICE0", "PID", 0))};
}

std::vector<std::string> DescribeInventory(const DeviceInventory& inventory, const std::optional<ConfiguredUps>& ups)
{
    std::vector<std::string> lines;
    // An error does not end the report: whatever was found is still listed below it.
    if (!inventory.error.empty())
        lines.push_back("Cannot list the devices: " + inventory.error);
    lines.push_back("Serial ports:");
    if (inventory.serialPorts.empty())
        lines.push_back("  none");
    for (const SerialPortEntry& port : inventory.serialPorts) {
        std::string line = "  " + port.node;
        if (!port.byId.empty())
            line += "  " + port.byId;
        if (!port.driver.empty())
            line += "  driver " + port.driver;
        lines.push_back(line + Usb(port.usb) + Access(port.access));
    }
    lines.push_back("HID devices:");
    if (inventory.hidDevices.empty())
        lines.push_back("  none");
    for (const HidEntry& hid : inventory.hidDevices) {
        std::string line = "  " + hid.node + Usb(hid.usb);
        // Without a configuration or a known USB identity nothing is marked; several devices with
        // the same pair are all marked.
        if (ups && hid.usb && hid.usb->vid == ups->vid && hid.usb->pid == ups->pid)
            line += "  matches the configured UPS";
        lines.push_back(line + Access(hid.access));
    }
    return lines;
}
