// SPDX-License-Identifier: MIT
// Reading IAPConfigFile.ini into the device table and the active parameters.

#include "KorvanDlg.h"
#include "IniFile.h"

#include <cstring>

namespace {
constexpr unsigned kMissing = 65535;
constexpr unsigned kDeviceTableSize = 128;

void CopyText(char* field, std::size_t capacity, const std::string& text)
{
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}
} // namespace

void CKorvanDlg::ExplainMissingConfig(const FileContent& file, const CIniFile& ini)
{
    // "not exist" is the procedure's word for all of these; the log says which it was.
    if (file.status == FileContent::Status::Missing)
        return;
    if (!file.Ok()) {
        AppendLog("IAPConfigFile.ini cannot be read: " + file.Problem());
        return;
    }
    const std::optional<std::string> count = ini.Find("DEVICELIST", "DEVICECOUNT");
    if (!count)
        AppendLog("IAPConfigFile.ini has no DEVICECOUNT in a [DEVICELIST] section");
    else if (count->empty())
        AppendLog("IAPConfigFile.ini gives DEVICECOUNT no value");
    else
        AppendLog("IAPConfigFile.ini gives DEVICECOUNT=" + *count + ", which stands for no file");
}

void CKorvanDlg::LoadDeviceConfig()
{
    const FileContent file = m_fileReader.Read(WorkingFile("IAPConfigFile.ini"), kSmallFileLimit);
    const CIniFile ini = file.Ok() ? CIniFile::Parse(std::string(file.bytes.begin(), file.bytes.end())) : CIniFile();

    m_nDeviceCount = ini.GetInt("DEVICELIST", "DEVICECOUNT", kMissing);
    if (m_nDeviceCount == kMissing) {
        AppMessageBox("IAP Config File is not exist", MsgIcon::Information);
        AppendLog("A config file is needed for IAP progress");
        ExplainMissingConfig(file, ini);
        m_btnFile.EnableWindow(false);
        m_comboInterface.EnableWindow(false);
        return;
    }

    // The table holds 128 devices. A larger count is refused like any other faulty
    // layout rather than read past the table or silently cut.
    if (m_nDeviceCount > kDeviceTableSize) {
        AppMessageBox("IAP Config File is error", MsgIcon::Information);
        AppendLog("Please check the config file");
        AppendLog("DEVICECOUNT " + std::to_string(m_nDeviceCount) + " is above the 128 devices the tool supports");
        m_btnFile.EnableWindow(false);
        m_comboInterface.EnableWindow(false);
        return;
    }

    for (unsigned i = 0; i < m_nDeviceCount; ++i) {
        const std::string StrDeviceSectionName = "DEVICE" + std::to_string(i);
        CDeviceConfig& d = m_IapDevices[i];
        auto number = [&](const char* key) {
            return static_cast<int>(ini.GetInt(StrDeviceSectionName, key, kMissing));
        };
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
        CopyText(d.FLASHCMD, sizeof d.FLASHCMD, ini.GetString(StrDeviceSectionName, "FLASHCMD", "", sizeof d.FLASHCMD));
        CopyText(d.IAPCODEPROTECT, sizeof d.IAPCODEPROTECT,
                 ini.GetString(StrDeviceSectionName, "IAPCODEPROTECT", "", sizeof d.IAPCODEPROTECT));

        g_IapParams = CIapParams::Derive(d);
        const CIapParams& p = g_IapParams;

        if (p.PAGESIZE == 0 || p.INTEND == 0 || p.INTSTART == 0 || p.IAPEND == 0 || p.IAPSTART == 0 || p.ROMHEAD == 0 ||
            p.ROMTAIL == 0 || p.RAWDATASIZE == 0) {
            AppMessageBox("IAP Config File is error", MsgIcon::Information);
            AppendLog("Please check the config file");
            m_btnFile.EnableWindow(false);
            m_comboInterface.EnableWindow(false);
        }
        bool programRateOk = p.PROGRAMBDRATE == 9600 || p.PROGRAMBDRATE == 2400;
        bool linkRateOk = p.COMMUNICATBDRATE == 9600 || p.COMMUNICATBDRATE == 2400 || p.COMMUNICATBDRATE == 1200;
        if (!programRateOk || !linkRateOk) {
            AppMessageBox("IAP Config File is error", MsgIcon::Information);
            AppendLog("Please check the modify the Baud rate");
        }
    }

    m_ComPortMap = CComPortMap::FromIni(ini);
    LoadTrustedKeyPins(ini);
    LoadNutPreflight(ini);
}
