// SPDX-License-Identifier: MIT
#include "UpdateHarness.h"
#include "UpdateOutcome.h"

#include <algorithm>

UpsSettings SimulatedUpsSettings(const FirmwareLayout& layout, const UpdateOptions& options)
{
    UpsSettings settings;
    settings.longAddresses = layout.longAddresses;
    // Records of 64 go out as two frames of 32.
    settings.recordSize = layout.recordSize == 64 ? 32 : layout.recordSize;
    settings.faults = options.faults;
    settings.communicationBaud = 2400; // the configuration's COMMUNICATBDRATE
    // Any rate text other than "9600" makes the UPS program at 2400, while the configuration gets
    // the text as it stands.
    settings.programBaud = options.programRate == "9600" ? 9600 : 2400;
    settings.resumeAtCommunicationBaud = options.resumeAtCommunication;
    settings.romHead = layout.romHead;
    settings.romTail = layout.romTail;
    // The version mark goes at the start of the ROM range. Without a version, settings.firmware
    // keeps its default.
    if (!options.installedVersion.empty())
        settings.firmware = FlashWithVersion(layout.romHead, options.installedVersion);
    return settings;
}

UpdateHarness::UpdateHarness(Link l, const FirmwareLayout& fl, UpdateOptions options) : link(l), layout(fl)
{
    firmware = MakeSignedFirmware(work.Path(), "fw", layout);
    const UpsSettings settings = SimulatedUpsSettings(layout, options);

    std::string extra = "[SECURITY]\nKEYPIN1=" + TestKeyPin() + "\n";
    // Just one of ups and hidUps is set here, and the methods below pick the simulator by testing
    // ups.
    if (link == Link::Serial) {
        PtyUpsOptions serial;
        serial.device = settings;
        serial.modelLineSpeed = options.lineSpeed;
        ups = std::make_unique<CPtyUpsServer>(serial);
        ups->Start();
        extra += "[PORTS]\nCOM1=" + ups->SlavePath() + "\n";
    } else {
        // The pointer refers to a UPS obtained from hidBus and owns nothing.
        hidUps = &hidBus.AddUps(settings);
    }
    DeviceSection device = layout.Device();
    device.FLASHCMD = options.flashCommand;
    device.PROGRAMBDRATE = options.programRate;
    work.Write("IAPConfigFile.ini", ConfigText({device}, extra));
    // The dialog gets the bus on a serial link too; this harness then puts no UPS on it.
    h = std::make_unique<DialogHarness>(work.Path(), &hidBus, options.reader);
    h->dlg->OnInitDialog();
    h->dlg->m_comboInterface.SetCurSel(link == Link::Serial ? 1 : 0); // COM1 or USB
}

void UpdateHarness::ChooseFirmware()
{
    // The click handler runs to its end within this function, so its file answer has to be waiting
    // beforehand.
    h->backend.QueueFileAnswer(firmware.path.string());
    h->dlg->OnBnClickedFile();
}

void UpdateHarness::PressUpdate()
{
    h->dlg->OnBnClickedUpdateFirmware();
    h->dlg->WaitForTransfer();
    // The tool is done once the end frame is written; the UPS reads it a moment later.
    if (Succeeded()) {
        if (ups)
            ups->WaitForEnd(std::chrono::seconds(5));
        else
            hidUps->WaitForEnd(std::chrono::seconds(5));
    }
}

void UpdateHarness::RunUpdate()
{
    ChooseFirmware();
    // A failed ASSERT returns from this function only: the update is not pressed, but the calling
    // test goes on unless it checks for the failure.
    ASSERT_TRUE(h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
    PressUpdate();
}

UpdateStatus UpdateHarness::Outcome() const
{
    // Each call replays the recorded events from the first into a new outcome, so asking twice
    // changes nothing.
    CUpdateOutcome outcome;
    for (const UpdateEvent& event : h->backend.UpdateEvents())
        outcome.Take(event);
    return outcome.Status(false);
}

bool UpdateHarness::Succeeded() const { return Outcome() == UpdateStatus::Success; }

UpsResults UpdateHarness::Results() const { return ups ? ups->Results() : hidUps->Results(); }
CUpsFlash UpdateHarness::Flash() const { return ups ? ups->Flash() : hidUps->Flash(); }

bool UpdateHarness::LinkOpen() const
{
    return link == Link::Serial ? h->dlg->m_SerialPort.IsOpen() : h->dlg->m_HidDevice.IsOpen();
}

::testing::AssertionResult UpdateHarness::FlashMatchesFirmware() const { return FlashMatches(Flash(), firmware); }

CUpsFlash FlashWithVersion(std::uint32_t address, const std::string& version)
{
    // The NUL is added as a char because one at the end of a literal would be lost in the
    // conversion. Version "1.02" gives 5 + 4 + 1 = 10 bytes.
    const std::string mark = "KVER:" + version + '\0';
    CUpsFlash flash;
    flash.Program(address, std::vector<std::uint8_t>(mark.begin(), mark.end()));
    return flash;
}

::testing::AssertionResult FlashMatches(const CUpsFlash& flash, const Firmware& firmware)
{
    // Only addresses present in the firmware are compared; what the flash holds elsewhere does not
    // matter. The first difference ends the check.
    for (auto [address, byte] : firmware.bytes)
        if (flash.At(address) != byte)
            return ::testing::AssertionFailure() << "flash differs at 0x" << std::hex << address;
    return ::testing::AssertionSuccess() << firmware.bytes.size() << " bytes match";
}

int RecordCount(const FirmwareLayout& layout)
{
    // The preparation runs in a folder and dialog of its own, with no UPS. Making that dialog
    // resets the global g_IapParams, so take the count before preparing the dialog under test.
    TempFolder work;
    Firmware fw = MakeSignedFirmware(work.Path(), "fw", layout);
    work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}));
    DialogHarness h(work.Path());
    h.dlg->OnInitDialog();
    h.backend.QueueFileAnswer(fw.path.string());
    h.dlg->OnBnClickedFile();
    // The File click has left the image in tmp.bin, where a record takes 5 bytes besides its data.
    // With a record size of 16 that is 21 bytes, so a file of 2100 bytes holds 100 records.
    return static_cast<int>(std::filesystem::file_size(work.Path() / "tmp.bin") / (layout.recordSize + 5));
}

std::vector<std::string> LinesFrom(const std::vector<std::string>& lines, const std::string& first, std::size_t count)
{
    auto at = std::find(lines.begin(), lines.end(), first);
    if (at == lines.end())
        return {};
    // The count is cut to what is left: with 10 lines, a match at index 8 and a count of 5, min(5,
    // 2) gives the last two.
    return {at, at + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(count), lines.end() - at)};
}

const std::vector<std::string> kTransferHelpLines = {
    "1. Please do not disconnect UPS AC input & battery pack",
    "2. Please re-connect the communication cable between UPS and PC", "3. Please re-select FW file to update firmware",
    "4. If failed 5 times above on updating firmware, please connect with Dravo service team"};

void ExpectFailedTransferState(const UpdateHarness& s)
{
    // EXPECT rather than ASSERT lets one run report every part of the state that is wrong.
    EXPECT_FALSE(s.Succeeded());
    EXPECT_EQ(s.h->backend.GetPos(IDC_PROGRESS), 0);
    EXPECT_EQ(s.h->backend.GetWindowText(IDC_STATIC_PERCENT), "0 %");
    EXPECT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_FILE));
    EXPECT_FALSE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
    EXPECT_FALSE(s.h->backend.IsWindowVisible(IDC_BUTTON_CANCEL));
    EXPECT_FALSE(s.LinkOpen());
    EXPECT_EQ(s.Results().updatesCompleted, 0);
}
