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

using ::testing::ElementsAre;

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

TEST_F(InterfaceFixture, UsbWithoutUpsGivesItsLinesAndAHintButNoBox)
{
    Start();
    h.dlg->OpenSelectedInterface();
    EXPECT_THAT(h.backend.LogAndBoxes(),
                ElementsAre("log: Open The HID Interface!", "log: Can not find the HID Device!",
                            "log: Hint: no usable hidraw device is the UPS 0665:5161: plug its USB cable in; a UPS "
                            "monitoring driver (NUT's usbhid-ups) takes it away while it runs; korvan-cli --doctor "
                            "--interface USB checks access and the udev rule"));
    EXPECT_EQ(h.dlg->m_nInterfaceType, LinkKind::None);
}

// Two UPSes of the configured model: the dialog takes the first, as it always has, and says
// which, and that another one matches.
TEST(InterfaceTwoUps, TheDialogSaysWhichUpsItTookAndThatAnotherMatches)
{
    TempFolder work;
    CHidUpsSim bus;
    bus.AddDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId, 1); // same model, not the UPS
    bus.AddDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId, 0x0200);
    bus.AddDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId, 0x0200);
    DialogHarness h(work.Path(), &bus);
    work.Write("IAPConfigFile.ini", ConfigText({DeviceSection{}}));
    h.dlg->OnInitDialog();
    h.backend.ClearTranscript();
    h.dlg->OpenSelectedInterface();
    EXPECT_THAT(h.backend.LogAndBoxes(),
                ElementsAre("log: Open The HID Interface!", "log: Find the HID Device OK!",
                            "log: The HID device sim:hidraw1 is used; sim:hidraw2 matches the UPS 0665:5161 as well",
                            "log: Hint: to be sure which UPS is updated, unplug the others, or name its node with "
                            "korvan-cli --hidraw"));
    EXPECT_EQ(h.dlg->m_nInterfaceType, LinkKind::Hid);
    h.dlg->m_HidDevice.CloseDevice();
}

TEST_F(InterfaceFixture, MissingComPortShowsTheBoxBeforeTheLine)
{
    Start("[PORTS]\nCOM12=" + (work.Path() / "no-such-tty").string() + "\n");
    Select(12);
    h.dlg->OpenSelectedInterface();
    EXPECT_THAT(
        h.backend.LogAndBoxes(),
        ElementsAre("box[korvan]: Can Not Open Com12,Please Choose the right Com Port (warning)",
                    "log: Can Not Open Com12 !",
                    "log: Can not open " + (work.Path() / "no-such-tty").string() + ": No such file or directory",
                    "log: Hint: " + (work.Path() / "no-such-tty").string() +
                        " does not exist: plug the adapter in, or name its /dev/serial/by-id path in [PORTS] or with "
                        "--port; korvan-cli --list shows the serial ports"));
    EXPECT_EQ(h.dlg->m_nInterfaceType, LinkKind::None);
    EXPECT_EQ(h.dlg->m_nComPort, 12);
}

TEST_F(InterfaceFixture, NoSelectionIsRefusedNotGuessed)
{
    Start();
    Select(-1);
    h.dlg->OpenSelectedInterface();
    EXPECT_THAT(h.backend.LogAndBoxes(),
                ElementsAre("log: Please select interface", "log: Can Not Open Ihis Interface,Don't Support!"));
    EXPECT_EQ(h.dlg->m_nInterfaceType, LinkKind::None);
}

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
