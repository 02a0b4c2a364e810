/*
 * Puts a dialog and a simulated UPS at the two ends of one pseudo-terminal and drives an update by
 * calling the dialog's own button handlers. The constructor does all the wiring, so the file
 * choice and then the update can follow at once. Success is judged from the dialog's log, while
 * the flash check reads the simulator, so a test can compare what was reported with what was
 * programmed.
 */
#include "SerialUpdateHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

SerialUpdateHarness::SerialUpdateHarness(const FirmwareLayout& l, UpsFaults faults, const std::string& flashCommand)
    : layout(l)
{
    firmware = MakeSignedFirmware(work.Path(), "fw", layout);
    PtyUpsOptions options;
    options.device.longAddresses = layout.longAddresses;
    options.device.recordSize = layout.recordSize;
    options.device.faults = faults;
    ups = std::make_unique<CPtyUpsServer>(options);
    ups->Start();
    DeviceSection device = layout.Device();
    device.FLASHCMD = flashCommand;
    // The slave path exists only once the server does, so the configuration comes after it, and
    // before the dialog that works in this folder.
    work.Write("IAPConfigFile.ini", ConfigText({device}, "[PORTS]\nCOM1=" + ups->SlavePath() + "\n[SECURITY]\nKEYPIN1=" + TestKeyPin() + "\n"));
    h = std::make_unique<DialogHarness>(work.Path());
    h->dlg->OnInitDialog();
    h->dlg->m_comboInterface.SetCurSel(1); // COM1
}

void SerialUpdateHarness::ChooseFirmware()
{
    h->backend.QueueFileAnswer(firmware.path.string());
    h->dlg->OnBnClickedFile();
}

void SerialUpdateHarness::PressUpdate()
{
    h->dlg->OnBnClickedUpdateFirmware();
    h->dlg->WaitForTransfer();
    // The tool is done once the end frame is written; the UPS reads it a moment later.
    if (Succeeded())
        ups->WaitForEnd(std::chrono::seconds(5));
}

void SerialUpdateHarness::RunUpdate()
{
    ChooseFirmware();
    ASSERT_TRUE(h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
    PressUpdate();
}

bool SerialUpdateHarness::Succeeded() const
{
    auto lines = h->backend.LogLines();
    // Whole lines are compared, so a line with anything before or after this text does not count.
    return std::find(lines.begin(), lines.end(), "UPS firmware update successful!") != lines.end();
}

::testing::AssertionResult SerialUpdateHarness::FlashMatchesFirmware() const
{
    CUpsFlash flash = ups->Flash();
    for (auto [address, byte] : firmware.bytes)
        if (flash.At(address) != byte)
            return ::testing::AssertionFailure() << "flash differs at 0x" << std::hex << address;
    return ::testing::AssertionSuccess() << firmware.bytes.size() << " bytes match";
}
