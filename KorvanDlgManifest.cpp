// SPDX-License-Identifier: MIT
// The firmware manifest at "Update Firmware": the signature says who made a firmware, the
// manifest which configurations, UPS models and installed versions it is for. Checked right
// after the signature and before anything reaches the UPS or NUT's driver; nothing the
// operator can force overrides it.

#include "KorvanDlg.h"
#include "ControlText.h"
#include "IniFile.h"
#include "KeyPin.h"
#include "KeyPinLevels.h"
#include "ManifestRules.h"
#include "SignatureOpenSsl.h"
#include "VerifySignature.h"

void CKorvanDlg::SetManifestOptions(std::optional<std::filesystem::path> manifest, bool require, bool allowDowngrade)
{
    m_manifestOption = std::move(manifest);
    m_requireManifestOption = require;
    m_allowDowngrade = allowDowngrade;
}

void CKorvanDlg::LoadManifestRequirement(const CIniFile& ini, const std::vector<PinPlace>& places)
{
    m_manifestRequiredBy.clear();
    for (const PinPlace& place : places)
        if (place.requiresManifest)
            m_manifestRequiredBy.push_back(place.file);
    if (RequiresManifest(ini))
        m_manifestRequiredBy.push_back(m_configFile.empty() ? WorkingFile("IAPConfigFile.ini") : m_configFile);
}

bool CKorvanDlg::RefuseByManifest(const std::string& refusal)
{
    // It may quote what NUT said of the UPS.
    const std::string text = EscapeControlText(refusal);
    DlgMessageBox(text, "ERROR");
    AppendLog(text);
    AppendLog("Nothing was sent to the UPS");
    return false;
}

bool CKorvanDlg::CheckFirmwareManifest()
{
    m_checkedManifest.reset();
    const ManifestFiles files = m_manifestOption ? ManifestFilesNamed(m_manifestOption->string())
                                                 : ManifestFilesFor(m_staticFileName.GetWindowText());
    const auto refuse = [this](const std::string& rule, const std::string& expected, const std::string& found) {
        return RefuseByManifest(ManifestRefusal{rule, expected, found}.Text());
    };

    const FileContent manifest = m_fileReader.Read(files.manifest, kManifestFileLimit);
    if (manifest.status == FileContent::Status::Missing && !m_manifestOption) {
        std::string requiredBy;
        for (const std::filesystem::path& file : m_manifestRequiredBy)
            requiredBy += (requiredBy.empty() ? "" : ", ") + std::string("REQUIREMANIFEST=1 in ") + file.string();
        if (m_requireManifestOption)
            requiredBy += (requiredBy.empty() ? "" : ", ") + std::string("--require-manifest");
        if (requiredBy.empty())
            return true;
        return refuse("required", "a manifest (" + requiredBy + ")", "none at " + files.manifest);
    }
    if (!manifest.Ok())
        return refuse("manifest file", "a manifest that can be read", files.manifest + ": " + manifest.Problem());

    // The manifest is held to the key the firmware was just verified under, as it was read
    // then, and to the pins in force.
    RsaPublicKeyRead key = ReadRsaPublicKey(m_verifiedKeyPem);
    const std::string keyPin = key.key ? KeyPinOf(key.key.get()) : std::string("no key");
    const FileContent signature = m_fileReader.Read(files.signature, kSmallFileLimit);
    if (!signature.Ok())
        return refuse("signature", "a signature by the firmware key " + keyPin,
                      files.signature + ": " + signature.Problem());
    bool signedByKey = false;
    try {
        signedByKey = key.key && (m_trustedKeyPins.empty() || IsTrustedKeyPin(keyPin, m_trustedKeyPins)) &&
                      VerifySignedBytes(manifest.bytes, signature.bytes, key.key.get());
    } catch (const std::exception&) {
        // A Base64 filter that failed: the manifest is not shown to be signed.
        signedByKey = false;
    }
    if (!signedByKey)
        return refuse("signature", "a signature by the firmware key " + keyPin,
                      files.signature + ", which is not one for " + files.manifest);

    ManifestParse parsed = ParseFirmwareManifest(manifest.bytes);
    if (!parsed.manifest)
        return refuse("manifest contents", "a manifest of schema " + std::to_string(kManifestSchema),
                      files.manifest + ": " + parsed.problem);
    if (std::optional<ManifestRefusal> refusal = CheckManifestBinding(
            *parsed.manifest, m_verifiedIdentity.firmwareSha256, m_configDescriptionSha256))
        return RefuseByManifest(refusal->Text());

    const FirmwareManifest& checked = *parsed.manifest;
    std::string line = "Firmware manifest " + files.manifest + " verified: version " + checked.version;
    if (checked.minInstalled)
        line += ", min_installed " + *checked.minInstalled;
    if (checked.models) {
        line += ", models";
        for (const std::string& model : *checked.models)
            line += " " + model;
    }
    if (checked.allowDowngrade)
        line += ", downgrade allowed";
    AppendLog(line);
    m_checkedManifest = std::move(parsed.manifest);
    return true;
}

bool CKorvanDlg::ManifestAllowsUps(const NutReading& reading)
{
    if (!m_checkedManifest)
        return true;
    const FirmwareManifest& manifest = *m_checkedManifest;
    // What NUT does not report cannot be held to the manifest: said, so that the log shows
    // which rules were not applied.
    if (manifest.models && !reading.model)
        AppendLog("NUT reports no device.model: the manifest's models are not checked");
    if (!reading.firmware)
        AppendLog("NUT reports no ups.firmware: the manifest's version rules are not checked");
    if (m_allowDowngrade && reading.firmware)
        AppendLog("--allow-downgrade: a newer installed version does not refuse the update");
    const std::optional<ManifestRefusal> refusal =
        CheckManifestAgainstUps(manifest, {reading.model, reading.firmware}, m_allowDowngrade);
    return refusal ? RefuseByManifest(refusal->Text()) : true;
}
