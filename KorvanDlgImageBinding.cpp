// SPDX-License-Identifier: MIT
// What is verified is what is sent. "File" reads the firmware once and takes from those
// bytes both the digest of their signed form and the image; the digest of tmp.bin is taken
// from the bytes as they are written. "Update Firmware" reads the firmware once for the
// signature check and holds its digest against the prepared one, then reads tmp.bin once,
// before any link is opened, and holds it against the image written: the transfer sends
// those very bytes.

#include "KorvanDlg.h"
#include "VerifySignature.h"

void CKorvanDlg::ForgetPreparedDigests()
{
    m_preparedFirmwareDigest.clear();
    m_preparedImageDigest.clear();
}

bool CKorvanDlg::LoadedImageIsPrepared() const
{
    return !m_preparedImageDigest.empty() && Sha256(m_pImageBuf) == m_preparedImageDigest;
}

bool CKorvanDlg::VerifiedFileIsPrepared()
{
    if (!m_preparedFirmwareDigest.empty() && m_verifiedFirmwareDigest == m_preparedFirmwareDigest)
        return true;
    // The image in tmp.bin was built from other bytes than the ones just verified.
    m_btnUpdateFirmware.EnableWindow(false);
    DlgMessageBox("The firmware file has changed since it was chosen. Please choose it again with \"File\".", "ERROR");
    AppendLog("The firmware file is not the one prepared, please choose the firmware file again", LogLevel::Error);
    return false;
}

bool CKorvanDlg::LoadCheckedImage()
{
    FileContent image = m_fileReader.Read(ScratchFile("tmp.bin"), kFirmwareFileLimit, FileLinks::Refuse);
    if (image.Ok() && !m_preparedImageDigest.empty() && Sha256(image.bytes) == m_preparedImageDigest) {
        m_pImageBuf = std::move(image.bytes);
        m_pRecord64 = m_pRecord32 = m_pRecord16 = nullptr;
        return true;
    }
    // Found out here, the UPS is still untouched: no link has been opened, no command sent.
    m_btnUpdateFirmware.EnableWindow(false);
    DlgMessageBox("The flash image tmp.bin has changed since the firmware file was chosen. Please choose the "
                  "firmware file again with \"File\".",
                  "ERROR");
    AppendLog("tmp.bin is not the image prepared, please choose the firmware file again", LogLevel::Error);
    if (!image.Ok())
        AppendLog("tmp.bin cannot be read: " + image.Problem(), LogLevel::Error);
    return false;
}

bool CKorvanDlg::CheckChosenFirmware()
{
    if (!VerifyFirmwareSignature(m_staticFileName.GetWindowText())) {
        DlgMessageBox("Firmware signature verification failed!", "ERROR");
        AppendLog("Firmware signature verification failed!", LogLevel::Error);
        LogSignatureFileProblem();
        return false;
    }
    return VerifiedFileIsPrepared() && CheckFirmwareManifest() && LoadCheckedImage();
}
