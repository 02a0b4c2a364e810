// SPDX-License-Identifier: MIT
// Start-up of the main dialog and the configuration file, seen through the transcript.

#include "DeviceTable.h"
#include "IniFile.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The folder is declared before the harness because the harness is built from its path; members go
// in reverse order, so the dialog is gone before its folder is removed. Building the fixture does
// not start the dialog: a test calls StartWith once, then reads the controls through the dialog or
// through the recording backend.
struct StartupFixture : ::testing::Test {
    TempFolder folder;
    DialogHarness h{folder.Path()};
    CKorvanDlg& dlg() { return *h.dlg; }

    // The file has to be in the folder before OnInitDialog, which is where the dialog reads it.
    void StartWith(const std::string& config)
    {
        folder.Write("IAPConfigFile.ini", config);
        dlg().OnInitDialog();
    }
    bool Enabled(int id) { return h.backend.IsWindowEnabled(id); }
};

} // namespace

TEST_F(StartupFixture, InterfaceListHoldsUsbAndThirtyPortsInInsertionOrder)
{
    StartWith(ConfigText({DeviceSection{}}));
    // USB plus COM1 to COM30 makes 31. An assertion, so that the reads by index below do not run
    // on a shorter list.
    ASSERT_EQ(dlg().m_comboInterface.GetCount(), 31);
    EXPECT_EQ(dlg().m_comboInterface.GetLBText(0), "USB");
    // USB takes index 0, so index and port number agree: entry 10 is COM10. A sorted list would
    // put COM10 right after COM1 and USB last.
    for (int n = 1; n <= 30; ++n)
        EXPECT_EQ(dlg().m_comboInterface.GetLBText(n), "COM" + std::to_string(n));
    EXPECT_EQ(dlg().m_comboInterface.GetCurSel(), 0);
    EXPECT_EQ(g_pMainDlg, &dlg());
}

TEST_F(StartupFixture, GoodConfigurationLeavesNoLineAndControlsInStartState)
{
    StartWith(ConfigText({DeviceSection{}}));
    // Log lines and message boxes come in one list, so an empty list rules out both.
    EXPECT_THAT(h.backend.LogAndBoxes(), IsEmpty());
    EXPECT_TRUE(Enabled(IDC_BUTTON_FILE));
    EXPECT_TRUE(Enabled(IDC_COMBO_INTERFACE));
    EXPECT_FALSE(Enabled(IDC_BUTTON_UPDATE));
    EXPECT_FALSE(Enabled(IDC_BUTTON_CANCEL));
    // Hidden is a state of its own beside disabled, so the Cancel button is checked for both.
    EXPECT_FALSE(h.backend.IsWindowVisible(IDC_BUTTON_CANCEL));
    // The two fonts, in the order the controls receive them.
    EXPECT_THAT(h.backend.Lines({TranscriptEvent::Kind::Font}),
                ElementsAre("font 1006 Arial 19", "font 1005 Arial 19", "font 1008 Arial 19", "font 1015 Arial 19",
                            "font 1010 Arial 19", "font 1009 Arial 19", "font 1 Arial 19", "font 1003 Arial 19",
                            "font 1012 Arial 19", "font 1004 Arial 15"));
}

TEST_F(StartupFixture, LogKeepsLoggedOrderDespiteSortStyle)
{
    StartWith(ConfigText({DeviceSection{}}));
    for (const char* line : {"zeta", "alpha", "Mid", "0 first"})
        dlg().AppendLog(line);
    // Sorting would bring "0 first" to the top and "zeta" to the end, so these four lines tell the
    // two orders apart.
    EXPECT_THAT(h.backend.LogLines(), ElementsAre("zeta", "alpha", "Mid", "0 first"));
    // The selection follows the newest line: four lines, so index 3.
    EXPECT_EQ(dlg().m_listLog.GetCurSel(), 3);
}

TEST_F(StartupFixture, AboutBoxOnlyForItsSystemCommand)
{
    StartWith(ConfigText({DeviceSection{}}));
    dlg().OnSysCommand(0x10, 0);
    dlg().OnSysCommand(0x1F, 0);   // low four bits are the system's own
    dlg().OnSysCommand(0xF060, 0); // close: the window's default handling
    dlg().OnSysCommand(0xF010, 0); // move
    // With the low four bits dropped, 0x10 and 0x1F both give 0x10, hence two boxes from four
    // commands. 0xF010 shares the low byte 0x10 and must still not match, so the high bits count.
    EXPECT_EQ(h.backend.Lines({TranscriptEvent::Kind::About}).size(), 2u);
}

TEST_F(StartupFixture, CancelWithoutSessionOnlySetsTheFlag)
{
    StartWith(ConfigText({DeviceSection{}}));
    // Start-up has already filled the transcript, so the size is taken here and compared after the
    // click: a new line, box or control change would make it longer.
    auto before = h.backend.Transcript().size();
    dlg().OnBnClickedCancelUpdate();
    EXPECT_EQ(dlg().m_bCancelUpdate.load(), 1);
    EXPECT_EQ(h.backend.Transcript().size(), before);
}

// One row of the table below: what the folder holds, then exactly what the operator is shown and
// whether the file button and interface list stay usable.
struct ConfigCase {
    const char* name;
    std::string config; // empty: no file at all
    std::vector<std::string> operatorSees;
    bool fileEnabled;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ConfigCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigFailure : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFailure, BoxThenLineThenControls)
{
    const ConfigCase& c = GetParam();
    TempFolder folder;
    // An empty string leaves the folder without the file, so this table cannot express a file of
    // zero length.
    if (!c.config.empty())
        folder.Write("IAPConfigFile.ini", c.config);
    DialogHarness h(folder.Path());
    h.dlg->OnInitDialog();
    // The whole list is compared, so an extra, missing or swapped line fails the row.
    EXPECT_EQ(h.backend.LogAndBoxes(), c.operatorSees);
    EXPECT_EQ(h.backend.IsWindowEnabled(IDC_BUTTON_FILE), c.fileEnabled);
    EXPECT_EQ(h.backend.IsWindowEnabled(IDC_COMBO_INTERFACE), c.fileEnabled);
    // The Update button stays disabled in each row, even where the file button is left enabled.
    EXPECT_FALSE(h.backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
}

namespace {
// The pair shown when no usable device table was found; rows that know more append their own line
// with Join.
const std::vector<std::string> kNotExist = {"box[korvan]: IAP Config File is not exist (information)",
                                            "log: A config file is needed for IAP progress"};
const std::vector<std::string> kLayout = {"box[korvan]: IAP Config File is error (information)",
                                          "log: Please check the config file"};
// The box is the same as for a layout fault, so the log line alone tells the two apart. A speed
// fault by itself leaves the file button enabled, a layout fault does not.
const std::vector<std::string> kSpeed = {"box[korvan]: IAP Config File is error (information)",
                                         "log: Please check the modify the Baud rate"};

// The pointer to member picks the key to spoil: With(&DeviceSection::PAGESIZE, "0") is the default
// section with that one value changed, so a failure can be put down to it.
DeviceSection With(std::string DeviceSection::*field, std::string value)
{
    DeviceSection d;
    d.*field = std::move(value);
    return d;
}

// The first list is taken by value, so the shared constants above stay as they are.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// Several rows sit on an edge. ROMHEAD 8 loses its low four bits and becomes 0; RAWDATASIZE 256
// keeps its low byte, also 0; 129 devices is one above the limit. A count of 0 reads no section,
// so nothing is reported and the controls stay enabled. With two faulty sections both pairs appear
// in section order, and the layout fault decides that the controls are disabled.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFailure,
    ::testing::Values(
        ConfigCase{"NoFile", "", kNotExist, false},
        // The box says "not exist" for a file that is there; the log says what was found.
        ConfigCase{"NoDeviceCount", "[DEVICELIST]\nCOUNT=1\n" + DeviceSection{}.Text(0),
                   Join(kNotExist, {"log: IAPConfigFile.ini has no DEVICECOUNT in a [DEVICELIST] section"}), false},
        ConfigCase{"ByteOrderMarkHidesTheSection", "\xEF\xBB\xBF" + ConfigText({DeviceSection{}}),
                   Join(kNotExist, {"log: IAPConfigFile.ini has no DEVICECOUNT in a [DEVICELIST] section"}), false},
        ConfigCase{"DeviceCountEmpty", "[DEVICELIST]\nDEVICECOUNT=\n",
                   Join(kNotExist, {"log: IAPConfigFile.ini gives DEVICECOUNT no value"}), false},
        ConfigCase{"DeviceCount65535", "[DEVICELIST]\nDEVICECOUNT=0xFFFF\n",
                   Join(kNotExist, {"log: IAPConfigFile.ini gives DEVICECOUNT=0xFFFF, which stands for no file"}),
                   false},
        ConfigCase{"DeviceCountZero", "[DEVICELIST]\nDEVICECOUNT=0\n", {}, true},
        ConfigCase{"RomHead8MasksToZero", ConfigText({With(&DeviceSection::ROMHEAD, "8")}), kLayout, false},
        ConfigCase{"PageSizeZero", ConfigText({With(&DeviceSection::PAGESIZE, "0")}), kLayout, false},
        ConfigCase{"RawDataSize256", ConfigText({With(&DeviceSection::RAWDATASIZE, "256")}), kLayout, false},
        ConfigCase{"ProgramRate4800", ConfigText({With(&DeviceSection::PROGRAMBDRATE, "4800")}), kSpeed, true},
        ConfigCase{"LinkRate4800", ConfigText({With(&DeviceSection::COMMUNICATBDRATE, "4800")}), kSpeed, true},
        ConfigCase{"MissingKeysFailOnlyTheSpeedCheck", "[DEVICELIST]\nDEVICECOUNT=1\n[DEVICE0]\n", kSpeed, true},
        ConfigCase{"IntEndZero", ConfigText({With(&DeviceSection::INTEND, "0x0")}), kLayout, false},
        ConfigCase{"EveryFaultySectionReports",
                   ConfigText({With(&DeviceSection::PROGRAMBDRATE, "1"), With(&DeviceSection::IAPSTART, "0")}),
                   Join(kSpeed, kLayout), false},
        ConfigCase{"MoreThan128DevicesRefused", "[DEVICELIST]\nDEVICECOUNT=129\n",
                   Join(kLayout, {"log: DEVICECOUNT 129 is above the 128 devices the tool supports"}), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Config, ActiveParametersAreMaskedFromTheLastSection)
{
    TempFolder folder;
    DeviceSection first;
    // The second section keeps the default VID, so finding 0x1234 later proves that the identity
    // came from the first.
    first.VID = "0x1234";
    first.FLASHCMD = "ABCDEFGHIJKLMNOPQR#";
    DeviceSection second;
    // Each value but PAGESIZE has bits that must go: 0x8008 loses its low four bits and gives
    // 0x8000, 0x1FFFFFF is cut to 24 bits, 288 is 256 + 32 and keeps 32, and 0x12345F becomes
    // 0x123450.
    second.ROMHEAD = "0x8008";
    second.ROMTAIL = "0x1FFFFFF";
    second.RAWDATASIZE = "288";
    second.IAPMARK = "0x12345F";
    second.PAGESIZE = "512";
    folder.Write("IAPConfigFile.ini", ConfigText({first, second}));
    DialogHarness h(folder.Path());
    h.dlg->OnInitDialog();

    EXPECT_THAT(h.backend.LogAndBoxes(), IsEmpty());
    EXPECT_EQ(g_IapParams.ROMHEAD, 0x8000);
    EXPECT_EQ(g_IapParams.ROMTAIL, 0xFFFFFF);
    EXPECT_EQ(g_IapParams.RAWDATASIZE, 32);
    EXPECT_EQ(g_IapParams.IAPMARK, 0x123450);
    // 512 comes through whole: unlike RAWDATASIZE, the page size is not cut to one byte.
    EXPECT_EQ(g_IapParams.PAGESIZE, 512);
    // Identity and command come from the first section, cut to the field.
    EXPECT_EQ(h.dlg->m_IapDevices[0].VID, 0x1234);
    // The command has 19 characters; 15 are kept, and the closing '#' is lost with the rest.
    EXPECT_STREQ(h.dlg->m_IapDevices[0].FLASHCMD, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(h.dlg->m_nDeviceCount, 2u);
}

TEST(Config, PortsSectionMapsComNames)
{
    TempFolder folder;
    folder.Write("IAPConfigFile.ini", ConfigText({DeviceSection{}}, "[PORTS]\nCOM3=/dev/ttyUSB0\n"));
    DialogHarness h(folder.Path());
    h.dlg->OnInitDialog();
    EXPECT_EQ(h.dlg->m_comPortMap.DevicePath(3), "/dev/ttyUSB0");
    // COM1 is not named in [PORTS], so it keeps its default path; the section overrides single
    // ports and does not replace the whole map.
    EXPECT_EQ(h.dlg->m_comPortMap.DevicePath(1), "/dev/ttyS0");
}

TEST(Config, FileThatCannotBeReadIsRefusedAtOnceAndToldWhy)
{
    // A FIFO nobody writes into would block the start for ever, a link to /dev/zero would
    // fill the memory; a folder or a file beyond 1 MiB is no configuration either.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* why;
    };
    for (const Case& c : {
             // ASSERT_EQ needs a function without a return value, which this lambda is; a failure
             // leaves the lambda, not the test.
             Case{"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
             Case{"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
                  "not a regular file"},
             Case{"folder", [](const auto& p) { std::filesystem::create_directory(p); }, "not a regular file"},
             Case{"beyond 1 MiB",
                  [](const auto& p) {
                      // The text starts as a good configuration and goes on with 1,048,576
                      // semicolons, so its size is the one reason to refuse it.
                      std::ofstream(p, std::ios::binary)
                          << ConfigText({DeviceSection{}}) << std::string(std::size_t{1} << 20, ';');
                  },
                  "larger than 1 MiB"},
         }) {
        TempFolder folder;
        c.make(folder.Path() / "IAPConfigFile.ini");
        DialogHarness h(folder.Path());
        h.dlg->OnInitDialog();
        // The operator gets the same box and line as for a missing file, then one more line with
        // the reason.
        EXPECT_EQ(h.backend.LogAndBoxes(),
                  Join(kNotExist, {std::string("log: IAPConfigFile.ini cannot be read: ") + c.why}))
            << c.name;
        EXPECT_FALSE(h.backend.IsWindowEnabled(IDC_BUTTON_FILE)) << c.name;
    }
}

// The UPS the HID link looks for is read in one place: the dialog after its start, and
// --list, --doctor and the fleet from the file, take the same one, honouring DEVICECOUNT.
TEST(ConfiguredUps, IsTheDialogsForEveryFaceAndHonoursDeviceCount)
{
    // Differs from the default device in both ids, so picking the wrong section would show in the
    // result.
    DeviceSection other;
    other.VID = "0x1234";
    other.PID = "0x0001";
    DeviceSection noVid;
    noVid.VID = "";
    DeviceSection wideVid;
    // Cut to 16 bits, 0x10665 would become 0x0665, the default device's own VID. It has to be
    // refused rather than shortened, or the link would look for a device the file does not name.
    wideVid.VID = "0x10665";
    const std::string two = ConfigText({DeviceSection{}, other});
    const struct {
        const char* name;
        std::string config;
        std::string expected; // the id, or why there is none
    } cases[] = {
        {"one device", ConfigText({DeviceSection{}}), "0665:5161"},
        {"the first of two devices", two, "0665:5161"},
        {"DEVICECOUNT 0 reads no section", "[DEVICELIST]\nDEVICECOUNT=0\n" + DeviceSection{}.Text(0), "no device"},
        {"no DEVICECOUNT", DeviceSection{}.Text(0), "no table"},
        {"DEVICECOUNT above the table", "[DEVICELIST]\nDEVICECOUNT=129\n" + DeviceSection{}.Text(0), "no table"},
        {"a missing VID reads as 65535", ConfigText({noVid}), "ffff:5161"},
        {"a VID beyond 16 bits names no device", ConfigText({wideVid}), "not a USB id"},
    };
    auto describe = [](const ConfiguredUpsId& ups) -> std::string {
        using State = ConfiguredUpsId::State;
        // The state is looked at only when there is no id, so the last branch stands for an id
        // that was given but does not fit.
        return ups.id                         ? UsbIdText(*ups.id)
               : ups.state == State::NoTable  ? "no table"
               : ups.state == State::NoDevice ? "no device"
                                              : "not a USB id";
    };
    for (const auto& c : cases) {
        TempFolder folder;
        folder.Write("IAPConfigFile.ini", c.config);
        DialogHarness h(folder.Path());
        h.dlg->OnInitDialog();
        // Both ways must agree on the same row: the dialog after its start, and the plain function
        // on the parsed text without any dialog.
        EXPECT_EQ(describe(h.dlg->ConfiguredHidIdentity()), c.expected) << c.name;
        EXPECT_EQ(describe(ConfiguredUpsIdIn(CIniFile::Parse(c.config))), c.expected) << c.name;
    }
}
