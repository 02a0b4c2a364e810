// SPDX-License-Identifier: MIT
#include "DeviceReport.h"

#include "ConfigSearch.h"
#include "HidRaw.h"
#include "IniFile.h"

#include <cstdio>

std::string Hex4(std::uint16_t value)
{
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

ConfiguredUpsId ReadConfiguredUps(const std::filesystem::path& config)
{
    return ConfiguredUpsIdIn(CIniFile::Load(config));
}

ConfiguredUpsId ConfiguredUpsIn(const std::filesystem::path& workdir)
{
    const ConfigSearch search = FindConfiguration(workdir, std::nullopt, "IAPConfigFile.ini");
    return search.found ? ReadConfiguredUps(*search.found) : ConfiguredUpsId{};
}

std::vector<HidUpsCandidate> JudgeHidraw(const ConfiguredUpsId& ups)
{
    if (!ups.id)
        return {};
    CHidRawBus hidraw;
    return JudgeUpsCandidates(hidraw, *ups.id);
}

std::vector<std::string> DescribeInventory(const DeviceInventory& inventory,
                                           const std::vector<HidUpsCandidate>& candidates)
{
    std::vector<std::string> lines;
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
        std::string line = "  " + hid.node;
        if (!hid.byId.empty())
            line += "  " + hid.byId;
        line += Usb(hid.usb);
        for (const HidUpsCandidate& candidate : candidates) {
            if (candidate.path == hid.node)
                line += candidate.IsUps() ? "  matches the configured UPS"
                                          : "  not the configured UPS: " + candidate.whyNot;
        }
        lines.push_back(line + Access(hid.access));
    }
    return lines;
}
