// SPDX-License-Identifier: MIT
#pragma once
// The units of a fleet: each device the operator named, with a name that is safe as a file
// name in the report folder and what identifies the unit beyond its device node.

#include "DeviceIdentity.h"
#include "DeviceInventory.h"

#include <string>
#include <optional>
#include <vector>

struct FleetUnit {
    std::string name;      // file name stem in the report folder: [A-Za-z0-9._+-], never "." or ".."
    std::string device;    // as the operator gave it
    bool hid = false;      // --hidraw (else --port)
    std::string byId;      // /dev/serial/by-id/… when udev knows one
    std::string usbSerial; // the adapter's or UPS's USB serial number, when it has one
    std::string usbPort;   // the USB port path (1-1.2) of the adapter or UPS, when on USB
    std::optional<std::string> nut; // the UPS's name at the NUT server, when the unit has one
};

// "/dev/serial/by-id/usb-FTDI_A10K-if00-port0" -> "usb-FTDI_A10K-if00-port0",
// "/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/3" -> "pts-3": the path below /dev with "/" as "-",
// any other character as "_"; never hidden, never empty.
std::string UnitNameFor(const std::string& device);

// In the order given; names made unique ("-2", "-3", …) and kept off the summary's name.
std::vector<FleetUnit> FleetUnitsFor(const std::vector<std::string>& ports, const std::vector<std::string>& hidraws,
                                     const DeviceInventory& inventory);
