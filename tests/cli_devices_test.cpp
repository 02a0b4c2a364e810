// SPDX-License-Identifier: MIT
// korvan-cli --list: the devices udev knows, as an operator needs them to choose a port.

#include "CliRunner.h"
#include "DeviceReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using ::testing::ElementsAre;

namespace {

// A bench as udev would show it, mocked with umockdev: an FTDI adapter, an Arduino-like ACM
// device, one UART and one ttyS without hardware, the demo UPS on USB HID and a console tty.
TEST(DeviceList, ListsWhatUdevShowsThroughUmockdev)
{
    const CliResult r = RunCliOnMockedBench("--list --workdir " KORVAN_SOURCE_DIR "/samples");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(
        r.lines,
        ElementsAre("Serial ports:", "  /dev/ttyACM0  driver cdc_acm  USB 2341:0043  access: yes",
                    "  /dev/ttyS0  driver serial  access: yes",
                    "  /dev/ttyUSB0  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0  driver "
                    "ftdi_sio  USB 0403:6001 \"FT232R USB UART\" serial A10K1234  access: yes",
                    "HID devices:", "  /dev/hidraw0  USB 0665:5161 \"UPS\"  matches the configured UPS  access: yes"));
}

TEST(DeviceList, SaysWhatIsMissingAndWhyAccessFails)
{
    DeviceInventory inventory;
    inventory.hidDevices.push_back({"/dev/hidraw3", UsbIdentity{0x0665, 0x5161, "", ""}, "Permission denied"});
    inventory.hidDevices.push_back({"/dev/hidraw4", std::nullopt, ""});
    EXPECT_THAT(DescribeInventory(inventory, ConfiguredUps{0x0665, 0x5161}),
                ElementsAre("Serial ports:", "  none", "HID devices:",
                            "  /dev/hidraw3  USB 0665:5161  matches the configured UPS  access: no (Permission denied)",
                            "  /dev/hidraw4  access: yes"));
    // Without a configuration nothing is marked.
    EXPECT_THAT(DescribeInventory(inventory, std::nullopt)[3],
                "  /dev/hidraw3  USB 0665:5161  access: no (Permission denied)");
    inventory.error = "udev is not available";
    EXPECT_EQ(DescribeInventory(inventory, std::nullopt).front(), "Cannot list the devices: udev is not available");
}

} // namespace
