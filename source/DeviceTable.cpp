// SPDX-License-Identifier: MIT
#include "DeviceTable.h"

#include "IniFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Reads the device table of an INI file and works out which USB identifiers name the UPS.
// ConfiguredUpsIdIn takes the device count first, has ReadDeviceSection fill a CDeviceConfig from
// section 0 when the count allows it, and hands both to ConfiguredUpsIdOf, which gives either an
// identifier or a state with a reason. CopyText fills the fixed text fields of such a config. No
// state is kept between calls.
void CopyText(char* field, std::size_t capacity, const std::string& text)
{
    std::memset(field, 0, capacity);
    // At most capacity - 1 bytes are copied, so the last byte stays zero from the memset: with a
    // capacity of 8, a text of 10 bytes keeps its first 7. The capacity must be at least 1.
    std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

} // namespace

unsigned ReadDeviceCount(const CIniFile& ini) { return ini.GetInt("DEVICELIST", "DEVICECOUNT", kNoDeviceCount); }

CDeviceConfig ReadDeviceSection(const CIniFile& ini, unsigned index)
{
    const std::string section = "DEVICE" + std::to_string(index);
    auto number = [&](const char* key) { return static_cast<int>(ini.GetInt(section, key, kNoDeviceCount)); };
    CDeviceConfig d;
    d.VID = number("VID");
    d.PID = number("PID");
    d.COMMUNICATBDRATE = number("COMMUNICATBDRATE");
    d.PROGRAMBDRATE = number("PROGRAMBDRATE");
    d.RAWDATASIZE = number("RAWDATASIZE");
    d.HEADLINE = number("HEADLINE");
    d.ROMHEAD = number("ROMHEAD");
    d.ROMTAIL = number("ROMTAIL");
    d.INTSTART = number("INTSTART");
    d.INTEND = number("INTEND");
    d.PAGESIZE = number("PAGESIZE");
    d.IAPSTART = number("IAPSTART");
    d.IAPEND = number("IAPEND");
    d.IAPMARK = number("IAPMARK");
    CopyText(d.FLASHCMD, sizeof d.FLASHCMD, ini.GetString(section, "FLASHCMD", "", sizeof d.FLASHCMD));
    CopyText(d.IAPCODEPROTECT, sizeof d.IAPCODEPROTECT,
             ini.GetString(section, "IAPCODEPROTECT", "", sizeof d.IAPCODEPROTECT));
    return d;
}

std::string UsbIdText(UpsUsbId id)
{
    // Two groups of four digits, the colon and the ending zero take 10 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vid, id.pid);
    return text;
}

ConfiguredUpsId ConfiguredUpsIdOf(unsigned deviceCount, const CDeviceConfig& first)
{
    using State = ConfiguredUpsId::State;
    // Tested before the table size: 65535 is also above 128 and would otherwise be reported as too
    // large a count.
    if (deviceCount == kNoDeviceCount)
        return {State::NoTable, std::nullopt, "IAPConfigFile.ini gives no DEVICECOUNT"};
    if (deviceCount > kDeviceTableSize)
        return {State::NoTable, std::nullopt,
                "DEVICECOUNT " + std::to_string(deviceCount) + " is above the 128 devices the tool supports"};
    if (deviceCount == 0)
        return {State::NoDevice, std::nullopt, "DEVICECOUNT is 0: no device section is read, so no UPS is named"};
    // Compared as the link compares them: a value outside 16 bits matches no device at all,
    // rather than the device its low 16 bits would name.
    auto usbNumber = [](int value) { return value >= 0 && value <= 0xFFFF; };
    if (!usbNumber(first.VID) || !usbNumber(first.PID))
        return {State::NotUsbId, std::nullopt,
                "[DEVICE0] VID " + std::to_string(first.VID) + " and PID " + std::to_string(first.PID) +
                    " are not both USB identifiers (0 to 0xFFFF)"};
    return {State::Named, UpsUsbId{static_cast<std::uint16_t>(first.VID), static_cast<std::uint16_t>(first.PID)}, {}};
}

ConfiguredUpsId ConfiguredUpsIdIn(const CIniFile& ini)
{
    const unsigned count = ReadDeviceCount(ini);
    // For a count outside 1 to 128 a default config is enough, since ConfiguredUpsIdOf returns
    // before it looks at VID or PID.
    return ConfiguredUpsIdOf(count,
                             count >= 1 && count <= kDeviceTableSize ? ReadDeviceSection(ini, 0) : CDeviceConfig());
}
