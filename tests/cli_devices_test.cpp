// SPDX-License-Identifier: MIT
// korvan-cli --list: the devices udev knows, as an operator needs them to choose a port.

#include "CliRunner.h"
#include "DeviceReport.h"
#include "HidUpsSim.h"
#include "TestSupport.h"
#include "UpsChoice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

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
                    "HID devices:", "  /dev/hidraw0  USB 0665:5161 \"UPS\"  matches the configured UPS  access: yes",
                    "  /dev/hidraw1  USB 0665:5161 \"USB to Serial\"  not the configured UPS: its release number is "
                    "0001; the UPS's is above 0001  access: yes"));
}

TEST(DeviceList, SaysWhatIsMissingAndWhyAccessFails)
{
    DeviceInventory inventory;
    inventory.hidDevices.push_back({"/dev/hidraw3", UsbIdentity{0x0665, 0x5161, "", ""}, "Permission denied"});
    inventory.hidDevices.push_back({"/dev/hidraw4", std::nullopt, ""});
    inventory.hidDevices.push_back(
        {"/dev/hidraw5", UsbIdentity{0x0665, 0x5161, "S5", ""}, "", "/dev/hidraw/by-id/usb-UPS_S5"});
    // The marks are the link's judgement, not udev's VID and PID.
    const std::vector<HidUpsCandidate> judged{{"/dev/hidraw3", ""}, {"/dev/hidraw5", "its release number is 0001"}};
    EXPECT_THAT(DescribeInventory(inventory, judged),
                ElementsAre("Serial ports:", "  none", "HID devices:",
                            "  /dev/hidraw3  USB 0665:5161  matches the configured UPS  access: no (Permission denied)",
                            "  /dev/hidraw4  access: yes",
                            "  /dev/hidraw5  /dev/hidraw/by-id/usb-UPS_S5  USB 0665:5161 serial S5  not the configured "
                            "UPS: its release number is 0001  access: yes"));
    // Without a configuration nothing is marked.
    EXPECT_THAT(DescribeInventory(inventory, {})[3], "  /dev/hidraw3  USB 0665:5161  access: no (Permission denied)");
    inventory.error = "udev is not available";
    EXPECT_EQ(DescribeInventory(inventory, {}).front(), "Cannot list the devices: udev is not available");
}

// --list --json: the same devices as records a script can read (docs/devices.schema.json).
TEST(DeviceList, JsonRecordsOfTheSameDevices)
{
    const CliResult r = RunCliOnMockedBench("--list --json --workdir " KORVAN_SOURCE_DIR "/samples");
    EXPECT_EQ(r.exitCode, 0);
    TempFolder work;
    std::string text;
    for (const std::string& line : r.lines)
        text += line + "\n";
    const auto output = work.Write("list.jsonl", text);
    const CliResult check = RunProgram(KORVAN_SOURCE_DIR "/scripts/check-json-records.py",
                                       KORVAN_SOURCE_DIR "/docs/devices.schema.json --first list '" +
                                           output.string() + "'");
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
    std::vector<std::string> seen;
    for (const std::string& line : r.lines) {
        const nlohmann::json record = nlohmann::json::parse(line);
        if (record["record"] == "list")
            continue;
        std::string text = record["record"].get<std::string>() + " " + record["node"].get<std::string>();
        if (record.contains("configured_ups") && !record["configured_ups"].is_null())
            text += " " + record["configured_ups"].get<std::string>();
        seen.push_back(text);
    }
    EXPECT_THAT(seen, ElementsAre("serial_port /dev/ttyACM0", "serial_port /dev/ttyS0", "serial_port /dev/ttyUSB0",
                                  "hid_device /dev/hidraw0 matches", "hid_device /dev/hidraw1 not_it"));
    const nlohmann::json ftdi = nlohmann::json::parse(r.lines.at(3));
    EXPECT_EQ(ftdi["by_id"], "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    EXPECT_EQ(ftdi["usb"]["serial"], "A10K1234");
    EXPECT_EQ(ftdi["access"], true);
    EXPECT_EQ(nlohmann::json::parse(r.lines.back())["why_not"],
              "its release number is 0001; the UPS's is above 0001");

    // Without udev: the list record says why, and the status says it failed.
    DeviceInventory broken;
    broken.error = "udev is not available";
    const std::vector<Json> records = InventoryRecords("1.0.0", broken, {});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front()["error"], "udev is not available");
}

// The signed sample firmware and its configuration in a folder of the test's own, since an
// update writes its scratch files there.
std::string SampleUpdate(const TempFolder& work)
{
    for (const char* name : {"IAPConfigFile.ini", "ups-fw.S19", "ups-fw.pub", "ups-fw.sig"})
        std::filesystem::copy_file(std::filesystem::path(KORVAN_SOURCE_DIR) / "samples" / name, work.Path() / name);
    return "--workdir '" + work.Path().string() + "' --file '" + (work.Path() / "ups-fw.S19").string() + "'";
}

// The bench holds the UPS (hidraw0) and a device of its VID and PID with release number 1
// (hidraw1), which udev's VID and PID alone would take for the UPS. --list and --doctor take
// hidraw0 for the UPS, and only it, as the link does.
TEST(UpsNode, TheListAndTheDoctorJudgeAsTheLinkOnAUmockdevBench)
{
    const CliResult list = RunCliOnMockedBench("--list --workdir " KORVAN_SOURCE_DIR "/samples");
    EXPECT_THAT(list.lines, Contains(HasSubstr("/dev/hidraw0  USB 0665:5161 \"UPS\"  matches the configured UPS")));
    EXPECT_THAT(list.lines,
                Contains(HasSubstr("/dev/hidraw1  USB 0665:5161 \"USB to Serial\"  not the configured UPS")));

    const CliResult doctor = RunCliOnMockedBench("--doctor --workdir " KORVAN_SOURCE_DIR "/samples");
    EXPECT_THAT(doctor.lines, Contains("OK    the UPS 0665:5161 is /dev/hidraw0"));
    EXPECT_THAT(doctor.lines, Not(Contains(HasSubstr("is /dev/hidraw1"))));
    EXPECT_THAT(doctor.lines, Contains(HasSubstr("WARN  /dev/hidraw1 has the VID and PID of the UPS 0665:5161 but the "
                                                 "update passes it over: its release number is 0001")));

    // The link judges by the same rule on the same sysfs view (hid_control_test pins that
    // it opens exactly what JudgeUpsCandidates calls the UPS). It is not run here: umockdev's
    // realpath() on a /dev path corrupts the heap, and --hidraw resolves its path.
}

// A fleet starts no unit on a --hidraw device the link would pass over.
TEST(UpsNode, AFleetRefusesAHidUnitThatIsNotTheUps)
{
    CHidUpsSim bus;
    bus.AddDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId, 0x0200);
    bus.AddDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId, 1);
    const std::vector<FleetUnit> units{
        {"a", "sim:hidraw0", true, {}, {}}, {"b", "sim:hidraw1", true, {}, {}}, {"c", "/dev/ttyUSB0", false, {}, {}}};
    const ConfiguredUpsId ups{ConfiguredUpsId::State::Named, UpsUsbId{0x0665, 0x5161}, {}};
    std::vector<std::string> said;
    auto say = [&](const std::string& line) { said.push_back(line); };
    EXPECT_FALSE(HidUnitsAreTheUps(units, ups, bus, say));
    EXPECT_THAT(said, ElementsAre("korvan-cli: sim:hidraw1 is not the UPS: its release number is 0001; the UPS's is "
                                  "above 0001"));
    said.clear();
    EXPECT_TRUE(HidUnitsAreTheUps({units[0], units[2]}, ups, bus, say));
    EXPECT_THAT(said, ::testing::IsEmpty());
    EXPECT_FALSE(HidUnitsAreTheUps({units[0]}, ConfiguredUpsIdOf(0, {}), bus, say));
    EXPECT_THAT(said, ElementsAre("korvan-cli: sim:hidraw0 is not the UPS: the configuration names no UPS: "
                                  "DEVICECOUNT is 0: no device section is read, so no UPS is named"));
}

// Two UPSes of the configured model: korvan-cli sends nothing until --hidraw names one, and
// names them so that the operator can.
TEST(UpsNode, TwoUpsesAreListedAndNeitherIsUpdatedUnlessOneIsNamed)
{
    TempFolder work;
    const std::string update = SampleUpdate(work);
    const CliResult refused = RunCliOnMockedBench(update, "two-ups");
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_THAT(refused.lines,
                ElementsAre("2 HID devices are the UPS 0665:5161; name the one to update with --hidraw:",
                            "  /dev/hidraw0  /dev/hidraw/by-id/usb-UPS_UPS-A-1001  USB serial UPS-A-1001",
                            "  /dev/hidraw1  USB serial UPS-B-2002"));
    EXPECT_FALSE(std::filesystem::exists(work.Path() / "tmp.bin"));

    const CliResult json = RunCliOnMockedBench(update + " --json", "two-ups");
    EXPECT_EQ(json.exitCode, 3);
    ASSERT_FALSE(json.lines.empty());
    EXPECT_THAT(json.lines.back(), HasSubstr("\"status\":\"refused\""));

    // Preparing alone opens nothing and is not refused. (A run with --hidraw is not made on
    // umockdev: see above.)
    EXPECT_EQ(RunCliOnMockedBench(update + " --prepare-only", "two-ups").exitCode, 0);

    const CliResult list = RunCliOnMockedBench("--list --workdir '" + work.Path().string() + "'", "two-ups");
    EXPECT_THAT(list.lines, Contains(HasSubstr("/dev/hidraw0  /dev/hidraw/by-id/usb-UPS_UPS-A-1001  USB 0665:5161 "
                                               "\"UPS\" serial UPS-A-1001  matches the configured UPS")));
    EXPECT_THAT(list.lines, Contains(HasSubstr("/dev/hidraw1  USB 0665:5161 \"UPS\" serial UPS-B-2002  matches the "
                                               "configured UPS")));
}

TEST(UpsNode, TheRefusalNamesWhatTellsTheUpsesApart)
{
    DeviceInventory inventory;
    inventory.hidDevices = {{"/dev/hidraw0", UsbIdentity{0x0665, 0x5161, "A1", "UPS"}, "", "/dev/hidraw/by-id/a"},
                            {"/dev/hidraw2", std::nullopt, "", ""}};
    const std::vector<HidUpsCandidate> one{{"/dev/hidraw0", ""}, {"/dev/hidraw1", "its release number is 0001"}};
    EXPECT_THAT(DescribeAmbiguousUps(one, inventory, {0x0665, 0x5161}), ::testing::IsEmpty());
    const std::vector<HidUpsCandidate> two{{"/dev/hidraw0", ""}, {"/dev/hidraw2", ""}};
    EXPECT_THAT(DescribeAmbiguousUps(two, inventory, {0x0665, 0x5161}),
                ElementsAre("2 HID devices are the UPS 0665:5161; name the one to update with --hidraw:",
                            "  /dev/hidraw0  /dev/hidraw/by-id/a  USB serial A1",
                            "  /dev/hidraw2  (no by-id name, no USB serial: unplug the others to tell it apart)"));
}

} // namespace
