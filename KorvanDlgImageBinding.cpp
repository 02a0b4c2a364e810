// SPDX-License-Identifier: MIT
// What is verified is what is sent: the digests taken when the image is prepared tie the
// firmware file whose signature is checked at "Update Firmware", and the tmp.bin loaded by the
// transfer, to the image built at "File".

#include "KorvanDlg.h"
#include "VerifySignature.h"

#include <fstream>
#include <iterator>

namespace {
std::vector<unsigned char> DigestOfRawFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Sha256(content);
}
} // namespace

std::vector<unsigned char> CKorvanDlg::DigestOfSignedForm(const std::string& path)
{
    try {
        return Sha256OfFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

bool CKorvanDlg::RecordPreparedDigests(const std::string& firmwarePath, const std::vector<unsigned char>& beforeRead)
{
    // Taken before and after the image was built: a file that changed while it was read,
    // that cannot be hashed, or whose tmp.bin cannot be read back gives no image that could
    // later be tied to its signature.
    m_PreparedFirmwareDigest = DigestOfSignedForm(firmwarePath);
    m_PreparedImageDigest = DigestOfRawFile(WorkingFile("tmp.bin"));
    if (m_PreparedFirmwareDigest.empty() || m_PreparedImageDigest.empty() || m_PreparedFirmwareDigest != beforeRead) {
        ForgetPreparedDigests();
        AppMessageBox("Read File Error !");
        AppendLog("The firmware file changed while it was read, or it or tmp.bin cannot be read back; please choose "
                  "the firmware file again");
        return false;
    }
    return true;
}

void CKorvanDlg::ForgetPreparedDigests()
{
    m_PreparedFirmwareDigest.clear();
    m_PreparedImageDigest.clear();
}

bool CKorvanDlg::LoadedImageIsPrepared() const
{
    return !m_PreparedImageDigest.empty() && Sha256(m_pImageBuf) == m_PreparedImageDigest;
}

bool CKorvanDlg::VerifiedFileIsPrepared()
{
    if (!m_PreparedFirmwareDigest.empty() && m_VerifiedFirmwareDigest == m_PreparedFirmwareDigest)
        return true;
    // The image in tmp.bin was built from other bytes than the ones just verified.
    m_btnUpdateFirmware.EnableWindow(false);
    DlgMessageBox("The firmware file has changed since it was chosen. Please choose it again with \"File\".", "ERROR");
    AppendLog("The firmware file is not the one prepared, please choose the firmware file again");
    return false;
}
