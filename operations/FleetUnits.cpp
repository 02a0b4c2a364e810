// SPDX-License-Identifier: MIT
#include "FleetUnits.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace {

constexpr std::size_t kNameLimit = 120; // leaves room for ".json" within any file system's 255

} // namespace

std::string UnitNameFor(const std::string& device)
{
    std::string_view rest = device;
    for (std::string_view prefix : {"/dev/serial/by-id/", "/dev/serial/by-path/", "/dev/"}) {
        if (rest.substr(0, prefix.size()) == prefix) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    std::string name;
    for (char c : rest.substr(0, kNameLimit)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '+' || c == '-';
        name += c == '/' ? '-' : plain ? c : '_';
    }
    // Never hidden, never "." or "..", never taken for an option.
    if (name.empty() || name.front() == '.' || name.front() == '-')
        name.insert(0, "unit");
    return name;
}

std::vector<FleetUnit> FleetUnitsFor(const std::vector<std::string>& ports, const std::vector<std::string>& hidraws,
                                     const DeviceInventory& inventory)
{
    std::vector<FleetUnit> units;
    auto add = [&](const std::string& device, bool hid) {
        const DeviceIdentity identity = IdentifyDevice(device, hid, inventory);
        // A hidraw node's by-id link is not a serial port's name: the reports keep it apart.
        units.push_back({UnitNameFor(device), device, hid, hid ? std::string() : identity.byId, identity.usbSerial,
                         identity.usbPort});
    };
    for (const std::string& port : ports)
        add(port, false);
    for (const std::string& hidraw : hidraws)
        add(hidraw, true);
    // Case-blind: the report folder may sit on a file system that folds case.
    auto folded = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return text;
    };
    std::set<std::string> taken{"summary"};
    for (FleetUnit& unit : units) {
        std::string name = unit.name;
        for (int n = 2; taken.count(folded(name)); ++n)
            name = unit.name + "-" + std::to_string(n);
        unit.name = name;
        taken.insert(folded(name));
    }
    return units;
}
