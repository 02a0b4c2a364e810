// SPDX-License-Identifier: MIT
// IAPConfigFile.ini through the dialog's start-up: whatever the file holds, the dialog
// starts, keeps within its device table, and leaves "File" enabled only with a usable
// flash layout in effect.

#include "FuzzSupport.h"
#include "IniFile.h"
#include "KeyPin.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path folder = FuzzFolder() / "config";
    WriteFuzzFile("config/IAPConfigFile.ini", data, size);

    // Declared before the dialog that is given it, so it is destroyed after the dialog.
    CNoHidBus noHid;
    FuzzDialog face(folder, noHid);
    CKorvanDlg& dlg = face.Dlg();

    const std::string text(reinterpret_cast<const char*>(data), size);
    // The same bytes are parsed a second time in memory, and the dialog's count must agree. 65535
    // is the fallback for a missing DEVICECOUNT, so a file that states 65535 is treated alike
    // below.
    const unsigned count = CIniFile::Parse(text).GetInt("DEVICELIST", "DEVICECOUNT", 65535);
    if (dlg.m_nDeviceCount != count)
        FuzzFault("DEVICECOUNT read as " + std::to_string(dlg.m_nDeviceCount) + " from the file but " +
                  std::to_string(count) + " from the same text");
    if (count == 65535 && !face.Logged("A config file is needed for IAP progress"))
        FuzzFault("no DEVICECOUNT, yet no \"config file is needed\" line");

    const CIapParams& p = g_IapParams;
    // ROMHEAD and IAPMARK need their low four bits clear: 0x8000 passes, 0x8008 leaves 8 and
    // faults. ROMTAIL only has to lie within 0 to 0xFFFFFF.
    if ((p.ROMHEAD & 0xF) != 0 || (p.IAPMARK & 0xF) != 0 || p.ROMTAIL < 0 || p.ROMTAIL > 0xFFFFFF)
        FuzzFault("active addresses not masked to 24 bits / 16-byte multiples");

    const bool fileEnabled = face.Backend().IsWindowEnabled(IDC_BUTTON_FILE);
    // A count of 0 is exempt from the table and layout checks; a count equal to the table size
    // still passes.
    if (fileEnabled && count != 0) {
        if (count > dlg.m_IapDevices.size())
            FuzzFault("\"File\" enabled with DEVICECOUNT " + std::to_string(count) + " above the table");
        if (p.PAGESIZE == 0 || p.INTEND == 0 || p.INTSTART == 0 || p.IAPEND == 0 || p.IAPSTART == 0 || p.ROMHEAD == 0 ||
            p.ROMTAIL == 0 || p.RAWDATASIZE == 0)
            FuzzFault("\"File\" enabled with a zero in the flash layout");
    }
    if (fileEnabled != face.Backend().IsWindowEnabled(IDC_COMBO_INTERFACE))
        FuzzFault("\"File\" and the interface combo box disagree");

    // Only rows that the count covers are examined: none when it is missing, and never more than
    // the table holds, so the index stays in range.
    const unsigned stored = std::min<unsigned>(count == 65535 ? 0 : count, dlg.m_IapDevices.size());
    for (unsigned i = 0; i < stored; ++i) {
        const CDeviceConfig& d = dlg.m_IapDevices[i];
        // strnlen returns the full array size when it finds no terminator, so equality means an
        // unterminated text, and nothing past the array is read.
        if (::strnlen(d.FLASHCMD, sizeof d.FLASHCMD) == sizeof d.FLASHCMD ||
            ::strnlen(d.IAPCODEPROTECT, sizeof d.IAPCODEPROTECT) == sizeof d.IAPCODEPROTECT)
            FuzzFault("a text of DEVICE" + std::to_string(i) + " is not terminated");
    }

    // A pin that is no fingerprint still locks the update, and the operator is told.
    std::size_t unreadablePins = 0, pinLines = 0;
    for (const std::string& pin : dlg.m_trustedKeyPins)
        unreadablePins += !NormalizeKeyPin(pin).has_value();
    // rfind with position 0 is a prefix test. Each unreadable pin needs its own line, so two bad
    // pins among three call for exactly two.
    for (const std::string& line : face.Backend().LogLines())
        pinLines += line.rfind("Key pin ", 0) == 0;
    if (unreadablePins != pinLines)
        FuzzFault(std::to_string(unreadablePins) + " unreadable key pins kept but " + std::to_string(pinLines) +
                  " reported");
    // Whatever the file says about ports, each number from 1 to 30 must still give a non-empty
    // path.
    for (int port = 1; port <= 30; ++port)
        if (dlg.m_comPortMap.DevicePath(port).empty())
            FuzzFault("COM" + std::to_string(port) + " maps to no device");
    return 0;
}
