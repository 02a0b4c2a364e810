// SPDX-License-Identifier: MIT
// Opening the chosen link, without a UPS: what the operator is told.

#include "HidUpsSim.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <unistd.h>

namespace {
struct InterfaceFixture : ::testing::Test {
    TempFolder work;
    DialogHarness h{work.Path()};
    void Start(const std::string& extraConfig = {})
    {
        work.Write("IAPConfigFile.ini", ConfigText({DeviceSection{}}, extraConfig));
        h.dlg->OnInitDialog();
        h.backend.ClearTranscript();
    }
    void Select(int index) { h.dlg->m_comboInterface.SetCurSel(index); }
};
} // namespace

namespace {

const std::string kNoUpsHint = "log: Hint: no usable hidraw device is the UPS 0665:5161: plug its USB cable in; a UPS "
                               "monitoring driver (NUT's usbhid-ups) takes it away while it runs; korvan-cli --doctor "
                               "--interface USB checks access and the udev rule";

struct OpeningCase {
    const char* name;
    std::vector<unsigned> hidReleases; // devices of the configured VID and PID on the bus
    DeviceSection device;
    std::string ports; // [PORTS] lines
    int selection;     // 0 is "USB", n is "COMn", -1 none
    std::vector<std::string> said;
    LinkKind opened;
};
void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }

DeviceSection WithVid(const char* vid)
{
    DeviceSection d;
    d.VID = vid;
    return d;
}

const std::string kMissingTty = "/nonexistent/korvan-no-such-tty";

const OpeningCase kOpenings[] = {
    // No box: the lines and a hint say it all.
    {"UsbWithoutUps",
     {},
     {},
     {},
     0,
     {"log: Open The HID Interface!", "log: Can not find the HID Device!", kNoUpsHint},
     LinkKind::None},
    // A release number of 1 is a device of the same model that is not the UPS.
    {"UsbWithOnlyADeviceThatIsNotTheUps",
     {1},
     {},
     {},
     0,
     {"log: Open The HID Interface!", "log: Can not find the HID Device!", kNoUpsHint},
     LinkKind::None},
    // The failure first, then the reason.
    {"UsbWithAConfigurationThatNamesNoUps",
     {0x0200},
     WithVid("0x10000"),
     {},
     0,
     {"log: Open The HID Interface!", "log: Can not find the HID Device!",
      "log: Hint: the configuration names no UPS: [DEVICE0] VID 65536 and PID 20833 are not both USB identifiers (0 "
      "to 0xFFFF)"},
     LinkKind::None},
    // Two UPSes of the configured model: the dialog takes the first, as it always has, and
    // says which, and that another one matches.
    {"UsbWithTwoUpsesSaysWhichItTook",
     {1, 0x0200, 0x0200},
     {},
     {},
     0,
     {"log: Open The HID Interface!", "log: Find the HID Device OK!",
      "log: The HID device sim:hidraw1 is used; sim:hidraw2 matches the UPS 0665:5161 as well",
      "log: Hint: to be sure which UPS is updated, unplug the others, or name its node with korvan-cli --hidraw",
      "log: Device: sim:hidraw1"},
     LinkKind::Hid},
    // Every shell holds /dev/null: that is no reason to end one.
    {"NotATerminal",
     {},
     {},
     "COM12=/dev/null\n",
     12,
     {"box[korvan]: Can Not Open Com12,Please Choose the right Com Port (warning)", "log: Can Not Open Com12 !",
      "log: Can not open /dev/null: not a serial port",
      "log: Hint: /dev/null is not a serial port: name the adapter's /dev/serial/by-id path in [PORTS] or with "
      "--port; korvan-cli --list shows the serial ports"},
     LinkKind::None},
    // The box comes before the line.
    {"MissingComPort",
     {},
     {},
     "COM12=" + kMissingTty + "\n",
     12,
     {"box[korvan]: Can Not Open Com12,Please Choose the right Com Port (warning)", "log: Can Not Open Com12 !",
      "log: Can not open " + kMissingTty + ": No such file or directory",
      "log: Hint: " + kMissingTty +
          " does not exist: plug the adapter in, or name its /dev/serial/by-id path in [PORTS] or with --port; "
          "korvan-cli --list shows the serial ports"},
     LinkKind::None},
    // Refused, not guessed.
    {"NoSelection",
     {},
     {},
     {},
     -1,
     {"log: Please select interface", "log: Can Not Open Ihis Interface,Don't Support!"},
     LinkKind::None},
};

class OpeningTheLink : public ::testing::TestWithParam<OpeningCase> {};

} // namespace

TEST_P(OpeningTheLink, SaysWhatItFoundInOrder)
{
    const OpeningCase& c = GetParam();
    TempFolder work;
    CHidUpsSim bus;
    for (unsigned release : c.hidReleases)
        bus.AddDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId, release);
    DialogHarness h(work.Path(), c.hidReleases.empty() ? nullptr : &bus);
    work.Write("IAPConfigFile.ini", ConfigText({c.device}, c.ports.empty() ? "" : "[PORTS]\n" + c.ports));
    h.dlg->OnInitDialog();
    h.backend.ClearTranscript();
    h.dlg->m_comboInterface.SetCurSel(c.selection);
    h.dlg->OpenSelectedInterface();
    EXPECT_EQ(h.backend.LogAndBoxes(), c.said);
    EXPECT_EQ(h.dlg->m_nInterfaceType, c.opened);
    if (c.selection > 0)
        EXPECT_EQ(h.dlg->m_nComPort, c.selection);
    h.dlg->m_HidDevice.CloseDevice();
}

INSTANTIATE_TEST_SUITE_P(Links, OpeningTheLink, ::testing::ValuesIn(kOpenings),
                         [](const auto& info) { return std::string(info.param.name); });

// The faces select the link by its name: only an item's exact text selects it, and a name
// that is none leaves the selection alone.
TEST_F(InterfaceFixture, SelectInterfaceTakesOnlyAnItemsExactText)
{
    Start();
    struct Case {
        const char* name;
        bool found;
        int selectionAfter;
    };
    for (Case c : {Case{"COM12", true, 12}, Case{"USB", true, 0}, Case{"COM1", true, 1}, Case{"COM31", false, 1},
                   Case{"com2", false, 1}, Case{"COM2 ", false, 1}, Case{"", false, 1}, Case{"COM30", true, 30}}) {
        EXPECT_EQ(h.dlg->SelectInterface(c.name), c.found) << c.name;
        EXPECT_EQ(h.dlg->m_comboInterface.GetCurSel(), c.selectionAfter) << c.name;
    }
}

// A port the operator may not open: the log carries the system's word for it. Root opens
// anything, so the check runs in a child that has given its rights up.
TEST_F(InterfaceFixture, ComPortWithoutPermissionLogsTheSystemsReason)
{
    const std::filesystem::path device = work.Write("locked-tty", "");
    std::filesystem::permissions(device, std::filesystem::perms::none);
    Start("[PORTS]\nCOM2=" + device.string() + "\n");
    Select(2);
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::_Exit(3);
            h.dlg->OpenSelectedInterface();
            for (const std::string& line : h.backend.LogAndBoxes())
                std::fprintf(stderr, "%s\n", line.c_str());
            std::_Exit(h.dlg->m_nInterfaceType == LinkKind::None ? 0 : 4);
        },
        ::testing::ExitedWithCode(0),
        ::testing::HasSubstr("log: Can Not Open Com2 !\nlog: Can not open " + device.string() +
                             ": Permission denied\n"));
}
