// SPDX-License-Identifier: MIT
// Which device a link is, for the audit trail: what udev knows of its node, however it was named.

#include "DeviceIdentity.h"
#include "SerialPtyPair.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Describes a device path with what a hand-filled inventory holds about it, so no real USB
// hardware is needed. IdentifyDevice looks the path up and DescribeDevice turns the result into
// one line of text; a path without an entry comes back bare.
TEST(DeviceIdentity, NamesTheNodeByWhatUdevKnows)
{
    SerialPtyPair pty;
    TempFolder folder;
    const std::string link = (folder.Path() / "usb-FTDI_A10K-if00-port0").string();
    // A real link to a real node, so that either name can lead to the same inventory entry.
    std::filesystem::create_symlink(pty.Path(), link);
    DeviceInventory inventory;
    inventory.serialPorts = {{pty.Path(), link, "ftdi_sio", UsbIdentity{0x0403, 0x6001, "A10K", "FT232R", "1-1.2"}}};
    inventory.hidDevices = {{"/dev/hidraw7", UsbIdentity{0x0665, 0x5161, "UPS\x1b[2J", "UPS", "3-4"}, "", ""}};
    const struct {
        const char* name;
        std::string path;
        // Says which kind of device is meant. /dev/hidraw7 is listed as a HID device, so with true
        // it gets its USB port and serial, and with false the path alone.
        bool hid;
        std::string described;
    } cases[] = {
        {"by its node", pty.Path(), false,
         pty.Path() + " (by-id " + link + ", USB port 1-1.2, USB serial A10K)"},
        {"by its by-id link", link, false, link + " (USB port 1-1.2, USB serial A10K)"},
        {"a UPS on USB, its serial as it sent it", "/dev/hidraw7", true,
         "/dev/hidraw7 (USB port 3-4, USB serial UPS\\x1B[2J)"},
        {"a node of the other kind", "/dev/hidraw7", false, "/dev/hidraw7"},
        {"unknown to udev", "/dev/ttyS9", false, "/dev/ttyS9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeDevice(IdentifyDevice(c.path, c.hid, inventory)), c.described) << c.name;
}

} // namespace
