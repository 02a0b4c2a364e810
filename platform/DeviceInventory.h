// SPDX-License-Identifier: MIT
#pragma once
// What is plugged in, as udev sees it: the serial ports and the HID devices an operator can
// point Korvan at, with what identifies them across re-plugging, and whether this user may
// open them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UsbIdentity {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string serial;  // the adapter's or UPS's serial number, when it has one
    std::string product; // the product name it gives
    std::string port;    // its USB port path (1-1.2): the bus, then the hub ports down to it
};

struct SerialPortEntry {
    std::string node;   // /dev/ttyUSB0
    std::string byId;   // /dev/serial/by-id/usb-…, empty when udev made none
    std::string driver; // ftdi_sio, cp210x, cdc_acm, serial8250…
    std::optional<UsbIdentity> usb;
    std::string access; // empty when this user may open it for reading and writing, else why not
    // USB-serial adapters that buffer their input (FTDI): how long a short answer may wait
    // in the adapter before it is sent on, in ms.
    std::optional<int> latencyTimerMs;
    std::string latencyTimerPath;
};

struct HidEntry {
    std::string node; // /dev/hidraw0
    std::optional<UsbIdentity> usb;
    std::string access;
    std::string byId; // a by-id link to the node when a udev rule made one, else empty
};

struct DeviceInventory {
    std::vector<SerialPortEntry> serialPorts;
    std::vector<HidEntry> hidDevices;
    std::string error; // udev could not be asked at all
};

// Serial ports: ttyUSB*, ttyACM*, and the ttyS* behind which a UART was found (the kernel
// makes ttyS0–ttyS31 whether or not the hardware exists). In the order of their names.
DeviceInventory TakeDeviceInventory();
