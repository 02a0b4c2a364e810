// SPDX-License-Identifier: MIT
// The firmware signature check at "Update Firmware", and the trusted keys it holds the
// firmware's key against.

#include "KorvanDlg.h"
#include "IniFile.h"
#include "KeyPin.h"
#include "VerifySignature.h"

#include <cctype>

namespace {

bool IsKeyPinEntry(const std::string& key)
{
    static const std::string kPrefix = "KEYPIN";
    if (key.size() < kPrefix.size())
        return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(key[i])) != kPrefix[i])
            return false;
    return true;
}

} // namespace

bool CKorvanDlg::VerifyFirmwareSignature(std::string firmwarePath)
{
    m_VerifiedFirmwareDigest.clear();
    // Without pins any key beside the firmware is taken at its word; say so every time,
    // so that the operator's log shows which updates ran unpinned.
    if (m_TrustedKeyPins.empty())
        AppendLog("Warning: the firmware key is not pinned in IAPConfigFile.ini");
    try {
        const SignatureFiles files = SignatureFilesFor(firmwarePath);
        Bytes digest;
        if (!VerifySignatureDigest(firmwarePath, files.signature, files.key, m_TrustedKeyPins, &digest))
            return false;
        m_VerifiedFirmwareDigest = std::move(digest);
        return true;
    } catch (...) {
        // A missing signature or firmware file, or a Base64 filter that failed: the
        // firmware is not shown to be authentic, which is all the caller needs to know.
        return false;
    }
}

void CKorvanDlg::LoadTrustedKeyPins(const CIniFile& ini)
{
    // [SECURITY]
    // KEYPIN1=<SHA-256 of the DER RSAPublicKey, 64 hex digits, ':' between them allowed>
    // KEYPIN2=...
    m_TrustedKeyPins.clear();
    for (const auto& [key, value] : ini.Section("SECURITY")) {
        if (!IsKeyPinEntry(key) || value.empty())
            continue;
        if (std::optional<std::string> pin = NormalizeKeyPin(value)) {
            m_TrustedKeyPins.push_back(*pin);
            continue;
        }
        // A pin that cannot be read still counts as configured and matches no key: a typo
        // must lock the update, not open it to any key.
        m_TrustedKeyPins.push_back(value);
        AppendLog("Key pin " + key + " in IAPConfigFile.ini is not a SHA-256 fingerprint");
    }
}
