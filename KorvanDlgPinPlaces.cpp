// SPDX-License-Identifier: MIT
// The key pins (and REQUIREMANIFEST) of the user's and the system's configuration, which hold
// whichever configuration is in use: a configuration found in the working folder (a shared one, say)
// or named with --config may pin fewer keys than the operator's, never others.

#include "KorvanDlg.h"
#include "IniFile.h"
#include "KeyPinLevels.h"

void CKorvanDlg::SetSharedConfigPlaces(EnvironmentLookup environment, std::filesystem::path systemFolder)
{
    m_environment = std::move(environment);
    m_systemConfigFolder = std::move(systemFolder);
}

std::vector<CKorvanDlg::PinPlace> CKorvanDlg::ReadPinPlaces(const std::filesystem::path& inUse)
{
    std::vector<std::filesystem::path> files =
        SharedConfigFiles("IAPConfigFile.ini", m_environment, m_systemConfigFolder);
    std::vector<PinPlace> places;
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        // Only a place where something stands is read: a file that is there but cannot be
        // read must be reported, one that is not there pins nothing.
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(*file, error)) ||
            std::filesystem::equivalent(*file, inUse, error))
            continue;
        const FileContent content = m_fileReader.Read(*file, kSmallFileLimit);
        if (content.status == FileContent::Status::Missing)
            continue;
        PinPlace place{*file, {}, {}, {}};
        if (!content.Ok()) {
            // Its pins cannot be known, so no key can be shown to be among them.
            place.problem = content.Problem();
            place.pins.push_back(place.problem);
        } else {
            const CIniFile ini = CIniFile::Parse(std::string(content.bytes.begin(), content.bytes.end()));
            place.requiresManifest = RequiresManifest(ini);
            for (const ConfiguredKeyPin& configured : ConfiguredKeyPins(ini)) {
                place.pins.push_back(configured.pin.value_or(configured.value));
                if (!configured.pin)
                    place.unreadable.push_back(configured.key);
            }
        }
        if (!place.pins.empty() || place.requiresManifest)
            places.push_back(std::move(place));
    }
    return places;
}

void CKorvanDlg::ReportPinPlaces(const std::vector<PinPlace>& places)
{
    for (const PinPlace& place : places) {
        if (!place.problem.empty())
            AppendLog("Can not read the key pins of " + place.file.string() + ": " + place.problem +
                      "; no firmware key is trusted", LogLevel::Warning);
        for (const std::string& key : place.unreadable)
            AppendLog("Key pin " + key + " in " + place.file.string() + " is not a SHA-256 fingerprint", LogLevel::Warning);
        if (!place.pins.empty())
            AppendLog("Key pins from " + place.file.string() + " apply");
        if (place.requiresManifest)
            AppendLog("A firmware manifest is required by " + place.file.string());
    }
}

void CKorvanDlg::NarrowTrustedKeyPins(const std::vector<PinPlace>& places)
{
    if (places.empty())
        return;
    std::vector<std::vector<std::string>> levels;
    for (const PinPlace& place : places)
        levels.push_back(place.pins);
    levels.push_back(m_trustedKeyPins);
    m_trustedKeyPins = NarrowKeyPins(levels);
    if (m_trustedKeyPins == std::vector<std::string>{kNoKeyPinnedAtEveryLevel})
        AppendLog("No key is pinned in every place that pins keys: every firmware key is refused", LogLevel::Warning);
}
