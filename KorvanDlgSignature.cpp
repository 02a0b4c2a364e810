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

// Passes reads on and keeps the first one that failed, in words for the operator's log.
class CProblemNotingReader : public IFileReader {
public:
    explicit CProblemNotingReader(IFileReader& reader) : m_reader(reader) {}
    FileContent Read(const std::filesystem::path& path, std::size_t limit, FileLinks links) override
    {
        FileContent content = m_reader.Read(path, limit, links);
        if (!content.Ok() && m_problem.empty())
            m_problem = path.string() + ": " + content.Problem();
        return content;
    }
    const std::string& Problem() const { return m_problem; }

private:
    IFileReader& m_reader;
    std::string m_problem;
};

} // namespace

bool CKorvanDlg::VerifyFirmwareSignature(std::string firmwarePath)
{
    m_VerifiedFirmwareDigest.clear();
    m_SignatureFileProblem.clear();
    // Without pins any key beside the firmware is taken at its word; say so every time,
    // so that the operator's log shows which updates ran unpinned.
    if (m_TrustedKeyPins.empty())
        AppendLog("Warning: the firmware key is not pinned in IAPConfigFile.ini");
    // Each of the three files is read once; the digest kept is of the firmware bytes that
    // the signature was checked over.
    CProblemNotingReader reader(m_fileReader);
    bool verified = false;
    try {
        const SignatureFiles files = SignatureFilesFor(firmwarePath);
        Bytes digest;
        verified = VerifySignatureDigest(firmwarePath, files.signature, files.key, m_TrustedKeyPins, &digest, reader);
        if (verified)
            m_VerifiedFirmwareDigest = std::move(digest);
    } catch (...) {
        // A missing signature or firmware file, or a Base64 filter that failed: the
        // firmware is not shown to be authentic, which is all the caller needs to know.
        verified = false;
    }
    if (!verified)
        m_SignatureFileProblem = reader.Problem();
    return verified;
}

void CKorvanDlg::LogSignatureFileProblem()
{
    if (!m_SignatureFileProblem.empty())
        AppendLog("Can not read " + m_SignatureFileProblem);
}

void CKorvanDlg::LoadTrustedKeyPins(const CIniFile& ini)
{
    // [SECURITY]
    // KEYPIN1=<SHA-256 of the DER RSAPublicKey, 64 hex digits, ':' between them allowed>
    // KEYPIN2=...
    m_TrustedKeyPins.clear();
    for (const auto& [key, value] : ini.Section("SECURITY")) {
        if (!IsKeyPinEntry(key))
            continue;
        if (std::optional<std::string> pin = NormalizeKeyPin(value)) {
            m_TrustedKeyPins.push_back(*pin);
            continue;
        }
        // A pin that cannot be read, an empty one included, still counts as configured and
        // matches no key: a typo or a value not filled in must lock the update, not open
        // it to any key.
        m_TrustedKeyPins.push_back(value);
        AppendLog("Key pin " + key + " in IAPConfigFile.ini is not a SHA-256 fingerprint");
    }
}
