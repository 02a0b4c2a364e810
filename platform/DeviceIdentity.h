// SPDX-License-Identifier: MIT
#pragma once
// Which device a link is, beyond its node: what names it for the log, the JSON events and
// the reports, so that an audit trail can say which UPS was flashed. Node numbers move from
// one boot or plug-in to the next; a by-id name, a USB port and a serial number do not.

#include "DeviceInventory.h"

#include <string>

struct DeviceIdentity {
    std::string path;      // as it was given or opened
    bool hid = false;      // a hidraw node (else a serial port)
    std::string byId;      // /dev/serial/by-id/… (or a hidraw by-id link) when udev made one
    std::string usbPort;   // the USB port path (1-1.2) of the adapter or UPS, when on USB
    std::string usbSerial; // the adapter's or UPS's USB serial number, when it has one
};

// The node a device path names, links resolved; the path itself when it cannot be resolved.
std::string DeviceNodeOf(const std::string& path);

// `path` as udev's inventory knows it; only the path when udev does not.
DeviceIdentity IdentifyDevice(const std::string& path, bool hid, const DeviceInventory& inventory);

// "/dev/ttyUSB0 (by-id /dev/serial/by-id/usb-FTDI_A10K-if00-port0, USB port 1-1.2, USB serial
// A10K)": what is known, escaped for one log line.
std::string DescribeDevice(const DeviceIdentity& device);
