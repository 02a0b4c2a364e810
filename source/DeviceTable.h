// SPDX-License-Identifier: MIT
#pragma once
// The device table of IAPConfigFile.ini as the dialog reads it: DEVICECOUNT, then one
// [DEVICEi] section per device, and which of them names the UPS on USB. The dialog, the
// doctor, --list and the fleet read it through these, so that none of them looks for a UPS
// the dialog would not open.

#include "DeviceConfig.h"

#include <cstdint>
#include <optional>
#include <string>

class CIniFile;

inline constexpr unsigned kDeviceTableSize = 128;
// What a missing DEVICECOUNT reads as; the dialog takes it as no configuration at all.
inline constexpr unsigned kNoDeviceCount = 65535;

// DEVICECOUNT of [DEVICELIST], kNoDeviceCount when it is missing.
unsigned ReadDeviceCount(const CIniFile& ini);
// [DEVICE<index>] as read, before any masking: a missing number reads as 65535, texts are cut
// to their fields.
CDeviceConfig ReadDeviceSection(const CIniFile& ini, unsigned index);

struct UpsUsbId {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool operator==(const UpsUsbId&) const = default;
};
// "0665:5161", as udev and lsusb write it.
std::string UsbIdText(UpsUsbId id);

// The UPS the USB link looks for: the VID and PID of the first device section. There is none
// when the table has no device (DEVICECOUNT missing, 0 or above the table: the dialog then
// reads no section, or refuses the file) or when VID or PID is no USB identifier, which no
// device can carry.
struct ConfiguredUpsId {
    enum class State {
        Named,    // `id` is the UPS
        NoTable,  // DEVICECOUNT missing or above the table: the dialog refuses the configuration
        NoDevice, // DEVICECOUNT 0: the dialog reads no section
        NotUsbId, // VID or PID outside 0 to 0xFFFF
    };
    State state = State::NoTable;
    std::optional<UpsUsbId> id;
    std::string why; // when there is no id
};
ConfiguredUpsId ConfiguredUpsIdOf(unsigned deviceCount, const CDeviceConfig& first);
ConfiguredUpsId ConfiguredUpsIdIn(const CIniFile& ini);
