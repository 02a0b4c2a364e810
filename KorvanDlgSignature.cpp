// SPDX-License-Identifier: MIT
// The firmware signature check at "Update Firmware", and the trusted keys it holds the
// firmware's key against.

#include "KorvanDlg.h"
#include "IniFile.h"
#include "KeyPin.h"
#include "KeyPinLevels.h"
#include "Sha256.h"
#include "SignatureOpenSsl.h"
#include "VerifySignature.h"
#include "XferHex.h"

#include <map>

namespace {

// Passes reads on and keeps the first one that failed, in words for the operator's log.
class CProblemNotingReader : public IFileReader {
public:
    explicit CProblemNotingReader(IFileReader& reader) : m_reader(reader) {}
    FileContent Read(const std::filesystem::path& path, std::size_t limit, FileLinks links) override
    {
        FileContent content = m_reader.Read(path, limit, links);
        if (!content.Ok() && m_problem.empty()) {
            m_problem = path.string() + ": " + content.Problem();
            if (content.status == FileContent::Status::Missing)
                m_missing = path;
        }
        if (content.Ok())
            m_read[path] = content.bytes;
        return content;
    }
    const std::string& Problem() const { return m_problem; }
    const std::filesystem::path& Missing() const { return m_missing; }
    // The bytes a read gave, so that what is reported is what was checked.
    const std::vector<std::uint8_t>* Bytes(const std::filesystem::path& path) const
    {
        const auto it = m_read.find(path);
        return it == m_read.end() ? nullptr : &it->second;
    }

private:
    IFileReader& m_reader;
    std::string m_problem;
    std::filesystem::path m_missing;
    std::map<std::filesystem::path, std::vector<std::uint8_t>> m_read;
};

} // namespace

bool CKorvanDlg::VerifyFirmwareSignature(std::string firmwarePath)
{
    m_verifiedFirmwareDigest.clear();
    m_signatureFileProblem.clear();
    m_signatureFileMissing.clear();
    m_verifiedIdentity = {};
    m_verifiedKeyPem.clear();
    // Without pins any key beside the firmware is taken at its word; say so every time,
    // so that the operator's log shows which updates ran unpinned.
    if (m_trustedKeyPins.empty())
        AppendLog("Warning: the firmware key is not pinned in IAPConfigFile.ini", LogLevel::Warning);
    // Each of the three files is read once; the digest kept is of the firmware bytes that
    // the signature was checked over.
    CProblemNotingReader reader(m_fileReader);
    bool verified = false;
    try {
        const SignatureFiles files = SignatureFilesFor(firmwarePath);
        Bytes digest;
        verified = VerifySignatureDigest(firmwarePath, files.signature, files.key, m_trustedKeyPins, &digest, reader);
        if (verified) {
            m_verifiedFirmwareDigest = std::move(digest);
            if (const auto* firmware = reader.Bytes(firmwarePath))
                m_verifiedIdentity.firmwareSha256 = xferhex::LowerHex(Sha256(firmware->data(), firmware->size()));
            if (const auto* key = reader.Bytes(files.key)) {
                m_verifiedKeyPem = *key;
                if (RsaPublicKeyRead read = ReadRsaPublicKey(*key); read.key)
                    m_verifiedIdentity.keyFingerprint = KeyPinOf(read.key.get());
            }
        }
    } catch (...) {
        // A missing signature or firmware file, or a Base64 filter that failed: the
        // firmware is not shown to be authentic, which is all the caller needs to know.
        verified = false;
    }
    if (!verified) {
        m_signatureFileProblem = reader.Problem();
        m_signatureFileMissing = reader.Missing();
    }
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::SignatureChecked;
    event.ok = verified;
    event.text = m_verifiedIdentity.firmwareSha256;
    event.detail = m_verifiedIdentity.keyFingerprint;
    Report(std::move(event));
    return verified;
}

void CKorvanDlg::LogSignatureFileProblem()
{
    if (!m_signatureFileProblem.empty())
        AppendLog("Can not read " + m_signatureFileProblem, LogLevel::Error);
    if (!m_signatureFileMissing.empty())
        Hint(m_signatureFileMissing.filename().string() +
             " not found beside the firmware: the publisher's .pub and "
             ".sig files belong in the same folder as the firmware file, with its name");
}

void CKorvanDlg::LoadTrustedKeyPins(const CIniFile& ini)
{
    m_trustedKeyPins.clear();
    for (const ConfiguredKeyPin& configured : ConfiguredKeyPins(ini)) {
        // A pin that cannot be read, an empty one included, still counts as configured and
        // matches no key: a typo or a value not filled in must lock the update, not open
        // it to any key.
        m_trustedKeyPins.push_back(configured.pin.value_or(configured.value));
        if (!configured.pin)
            AppendLog("Key pin " + configured.key + " in IAPConfigFile.ini is not a SHA-256 fingerprint", LogLevel::Warning);
    }
}
