// SPDX-License-Identifier: MIT
#include "DeviceIdentity.h"

#include "ControlText.h"

#include <filesystem>

// Ties a device path to its udev inventory entry and puts the result into words for a log line.
// IdentifyDevice resolves the path to its node, looks that up among the HID or the serial entries,
// and copies the names found; DescribeDevice then prints those that are not empty.
std::string DeviceNodeOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

DeviceIdentity IdentifyDevice(const std::string& path, bool hid, const DeviceInventory& inventory)
{
    DeviceIdentity device{path, hid, {}, {}, {}};
    const std::string node = DeviceNodeOf(path);
    auto takeUsb = [&](const std::optional<UsbIdentity>& usb) {
        if (usb) {
            device.usbPort = usb->port;
            device.usbSerial = usb->serial;
        }
    };
    if (hid) {
        // Nodes are compared after links are resolved, so a by-id path finds the entry listed
        // under /dev/hidraw0.
        for (const HidEntry& entry : inventory.hidDevices)
            if (entry.node == node) {
                device.byId = entry.byId;
                takeUsb(entry.usb);
            }
    } else {
        for (const SerialPortEntry& entry : inventory.serialPorts)
            if (entry.node == node) {
                device.byId = entry.byId;
                takeUsb(entry.usb);
            }
    }
    return device;
}

std::string DescribeDevice(const DeviceIdentity& device)
{
    // Names and serial numbers come from the device itself.
    std::string known;
    auto add = [&](const char* label, const std::string& value) {
        if (!value.empty())
            known += (known.empty() ? "" : ", ") + std::string(label) + EscapeControlText(value);
    };
    // A device opened through its by-id link already shows that name as its path, so it is not
    // repeated.
    if (device.byId != device.path)
        add("by-id ", device.byId);
    add("USB port ", device.usbPort);
    add("USB serial ", device.usbSerial);
    return EscapeControlText(device.path) + (known.empty() ? "" : " (" + known + ")");
}
