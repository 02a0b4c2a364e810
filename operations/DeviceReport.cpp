// SPDX-License-Identifier: MIT
#include "DeviceReport.h"

#include "ConfigSearch.h"
#include "HidRaw.h"
#include "IniFile.h"

#include <cstdio>

// Turns a device inventory into what an operator or a script reads: DescribeInventory makes text
// lines, InventoryRecords makes JSON records. Both expect the candidates to be judged beforehand:
// the UPS identity comes out of a configuration file, JudgeHidraw weighs the hidraw devices
// against it, and its result is passed in beside the inventory. The two lists are joined by device
// node alone. A text that is empty is left out of a line but becomes null in a record, so the
// records keep the same fields for each kind of device.
std::string Hex4(std::uint16_t value)
{
    // A 16-bit value needs at most four hex digits, so the buffer has room to spare; 0x665 is
    // padded to "0665".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

namespace {

// Each part brings its own leading blanks, so callers append the result as it is: VID 0x0665 and
// PID 0x5161 without product or serial give "  USB 0665:5161", and a device without USB identity
// adds nothing.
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

// What the link's rule says of the HID device at `node`; none when it has not the UPS's VID and PID.
const HidUpsCandidate* CandidateAt(const std::vector<HidUpsCandidate>& candidates, const std::string& node)
{
    // The paths are compared as plain text, so a link to the same node would not match. The
    // pointer returned points into `candidates` and lasts only as long as that vector is
    // unchanged.
    for (const HidUpsCandidate& candidate : candidates)
        if (candidate.path == node)
            return &candidate;
    return nullptr;
}

Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : JsonText(text); }

Json UsbJson(const std::optional<UsbIdentity>& usb)
{
    if (!usb)
        return nullptr;
    return {{"vid", Hex4(usb->vid)},
            {"pid", Hex4(usb->pid)},
            {"product", OrNull(usb->product)},
            {"serial", OrNull(usb->serial)},
            {"port", OrNull(usb->port)}};
}

// The fields every device has, in the order the records show them.
Json DeviceRecord(const char* kind, const std::string& node, const std::string& byId,
                  const std::optional<UsbIdentity>& usb, const std::string& access)
{
    // An empty `access` text means the device can be used, so "access" is true exactly when
    // "access_problem" is null.
    return {{"record", kind},
            {"node", JsonText(node)},
            {"by_id", OrNull(byId)},
            {"usb", UsbJson(usb)},
            {"access", access.empty()},
            {"access_problem", OrNull(access)}};
}

} // namespace

ConfiguredUpsId ReadConfiguredUps(const std::filesystem::path& config)
{
    return ConfiguredUpsIdIn(CIniFile::Load(config));
}

ConfiguredUpsId ConfiguredUpsIn(const std::filesystem::path& workdir)
{
    // No file is named here, so the lookup is left to the search from `workdir`.
    const ConfigSearch search = FindConfiguration(workdir, std::nullopt, "IAPConfigFile.ini");
    return search.found ? ReadConfiguredUps(*search.found) : ConfiguredUpsId{};
}

std::vector<HidUpsCandidate> JudgeHidraw(const ConfiguredUpsId& ups)
{
    // Without an identity there is nothing to compare with, so the hidraw bus is not even created.
    if (!ups.id)
        return {};
    CHidRawBus hidraw;
    return JudgeUpsCandidates(hidraw, *ups.id);
}

std::vector<std::string> DescribeInventory(const DeviceInventory& inventory,
                                           const std::vector<HidUpsCandidate>& candidates)
{
    std::vector<std::string> lines;
    // An error does not end the report: both headings still follow, with whatever entries the
    // inventory holds.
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
        // A device without a candidate gets no remark at all; "not the configured UPS" is kept for
        // one that was judged and turned down, together with the reason.
        if (const HidUpsCandidate* candidate = CandidateAt(candidates, hid.node))
            line += candidate->IsUps() ? "  matches the configured UPS"
                                       : "  not the configured UPS: " + candidate->whyNot;
        lines.push_back(line + Access(hid.access));
    }
    return lines;
}

std::vector<Json> InventoryRecords(const std::string& version, const DeviceInventory& inventory,
                                   const std::vector<HidUpsCandidate>& candidates)
{
    // Raised with every change of the records' fields.
    constexpr int kDevicesSchema = 1;
    std::vector<Json> records;
    // This record goes out even when the inventory failed or is empty, so a reader finds the error
    // here rather than an empty output.
    records.push_back({{"record", "list"},
                       {"schema", kDevicesSchema},
                       {"version", JsonText(version)},
                       {"error", OrNull(inventory.error)}});
    for (const SerialPortEntry& port : inventory.serialPorts) {
        Json record = DeviceRecord("serial_port", port.node, port.byId, port.usb, port.access);
        record["driver"] = OrNull(port.driver);
        records.push_back(std::move(record));
    }
    for (const HidEntry& hid : inventory.hidDevices) {
        Json record = DeviceRecord("hid_device", hid.node, hid.byId, hid.usb, hid.access);
        const HidUpsCandidate* candidate = CandidateAt(candidates, hid.node);
        // Three answers are kept apart: null for a device that was not judged, "matches" for the
        // UPS, "not_it" for a candidate the rule turned down.
        record["configured_ups"] = !candidate ? Json(nullptr) : candidate->IsUps() ? Json("matches") : Json("not_it");
        record["why_not"] = candidate ? OrNull(candidate->whyNot) : Json(nullptr);
        records.push_back(std::move(record));
    }
    return records;
}
