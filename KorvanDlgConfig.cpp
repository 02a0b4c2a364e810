// SPDX-License-Identifier: MIT
// Reading IAPConfigFile.ini into the device table and the active parameters.

#include "KorvanDlg.h"
#include "ConfigSearch.h"
#include "DeviceDescription.h"
#include "DeviceTable.h"
#include "IniFile.h"

#include <optional>

namespace {
constexpr const char* kConfigError = "IAP Config File is error";

// Why IAPConfigFile.ini gave no DEVICECOUNT, when the file is there. "not exist" is the
// procedure's word for all of these; the log says which it was.
std::optional<std::string> WhyNoDeviceCount(const FileContent& file, const CIniFile& ini)
{
    if (file.status == FileContent::Status::Missing)
        return std::nullopt;
    if (!file.Ok())
        return "IAPConfigFile.ini cannot be read: " + file.Problem();
    const std::optional<std::string> count = ini.Find("DEVICELIST", "DEVICECOUNT");
    if (!count)
        return "IAPConfigFile.ini has no DEVICECOUNT in a [DEVICELIST] section";
    if (count->empty())
        return "IAPConfigFile.ini gives DEVICECOUNT no value";
    return "IAPConfigFile.ini gives DEVICECOUNT=" + *count + ", which stands for no file";
}
} // namespace

void CKorvanDlg::ReportConfigFault(const char* boxText, const std::vector<std::string>& lines)
{
    AppMessageBox(boxText, MsgIcon::Information);
    for (const std::string& line : lines)
        AppendLog(line, LogLevel::Error);
}

void CKorvanDlg::RefuseConfig(const char* boxText, const std::vector<std::string>& lines)
{
    ReportConfigFault(boxText, lines);
    m_btnFile.EnableWindow(false);
    m_comboInterface.EnableWindow(false);
}

void CKorvanDlg::ChooseConfiguration(ConfigSource source, std::optional<std::filesystem::path> file)
{
    m_configSource = source;
    m_chosenConfig = std::move(file);
}

bool CKorvanDlg::OpenConfiguration(const std::filesystem::path& file)
{
    if (!CanOpenConfiguration())
        return false;
    // Nothing of the old configuration survives: a value it set that the new file lacks
    // must not pass for the new file's.
    m_nDeviceCount = 0;
    m_IapDevices = {};
    g_IapParams = CIapParams();
    m_comPortMap = CComPortMap();
    ForgetPreparedDigests();
    m_btnUpdateFirmware.EnableWindow(false);
    m_btnFile.EnableWindow(true);
    m_comboInterface.EnableWindow(true);
    ChooseConfiguration(ConfigSource::File, file);
    LoadDeviceConfig();
    ReportConfigurationRead();
    return CanChooseFile();
}

void CKorvanDlg::ReportConfigurationRead()
{
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::ConfigurationRead;
    event.ok = CanChooseFile();
    event.text = m_configFile.string();
    Report(std::move(event));
}

void CKorvanDlg::LoadDeviceConfig()
{
    const ConfigSearch search = m_configSource == ConfigSource::WorkingFolder
                                    ? ConfigSearch{{WorkingFile("IAPConfigFile.ini")}, std::nullopt}
                                    : FindConfiguration(m_workingFolder, m_chosenConfig, "IAPConfigFile.ini",
                                                        m_environment, m_systemConfigFolder);
    m_configFile = search.found.value_or(std::filesystem::path());
    const std::filesystem::path inUse = search.found.value_or(search.places.front());
    const FileContent file = m_fileReader.Read(inUse, kSmallFileLimit);
    const CIniFile ini = file.Ok() ? CIniFile::Parse(std::string(file.bytes.begin(), file.bytes.end())) : CIniFile();
    const std::vector<PinPlace> pinPlaces = file.Ok() ? ReadPinPlaces(inUse) : std::vector<PinPlace>();
    // The working folder's file goes without saying, as it always has; any other is named,
    // and so is the working folder's when pins from elsewhere hold it.
    if ((search.found && *search.found != WorkingFile("IAPConfigFile.ini")) || !pinPlaces.empty())
        AppendLog("Configuration: " + inUse.string());
    ReportPinPlaces(pinPlaces);
    // Taken before any early return, so that nothing of a configuration read before is kept.
    m_configDescriptionSha256 = DeviceDescriptionSha256(ini);
    LoadManifestRequirement(ini, pinPlaces);

    m_nDeviceCount = ReadDeviceCount(ini);
    if (m_nDeviceCount == kNoDeviceCount) {
        std::vector<std::string> lines = {"A config file is needed for IAP progress"};
        if (std::optional<std::string> why = WhyNoDeviceCount(file, ini))
            lines.push_back(*why);
        if (!search.found && m_configSource != ConfigSource::WorkingFolder)
            lines.push_back("Configuration looked for in: " + DescribePlaces(search.places));
        RefuseConfig("IAP Config File is not exist", lines);
        return;
    }

    // The table holds 128 devices. A larger count is refused like any other faulty
    // layout rather than read past the table or silently cut.
    if (m_nDeviceCount > kDeviceTableSize) {
        const std::string why = "DEVICECOUNT " + std::to_string(m_nDeviceCount) +
                                " is above the 128 devices the tool supports";
        RefuseConfig(kConfigError, {"Please check the config file", why});
        return;
    }

    for (unsigned i = 0; i < m_nDeviceCount; ++i) {
        const CDeviceConfig& d = m_IapDevices[i] = ReadDeviceSection(ini, i);
        g_IapParams = CIapParams::Derive(d);
        const CIapParams& p = g_IapParams;

        if (p.PAGESIZE == 0 || p.INTEND == 0 || p.INTSTART == 0 || p.IAPEND == 0 || p.IAPSTART == 0 || p.ROMHEAD == 0 ||
            p.ROMTAIL == 0 || p.RAWDATASIZE == 0)
            RefuseConfig(kConfigError, {"Please check the config file"});
        bool programRateOk = p.PROGRAMBDRATE == 9600 || p.PROGRAMBDRATE == 2400;
        bool linkRateOk = p.COMMUNICATBDRATE == 9600 || p.COMMUNICATBDRATE == 2400 || p.COMMUNICATBDRATE == 1200;
        // Reported only: the controls stay as they are.
        if (!programRateOk || !linkRateOk)
            ReportConfigFault(kConfigError, {"Please check the modify the Baud rate"});
    }

    m_comPortMap = CComPortMap::FromIni(ini);
    LoadTrustedKeyPins(ini);
    NarrowTrustedKeyPins(pinPlaces);
    LoadNutPreflight(ini);
}
