// SPDX-License-Identifier: MIT
// Preparing the flash image from the chosen file, and loading it for a transfer.

#include "KorvanDlg.h"
#include "SRecordLine.h"
#include "VerifySignature.h"

#include <climits>

int CKorvanDlg::PrepareFlashImage(std::string path, int mode)
{
    // Whatever happens below, the image of an earlier choice is no longer the one offered.
    ForgetPreparedDigests();

    // Here an item that names no link keeps the kind of the last classification.
    const LinkKind named = LinkNamedBy(m_comboInterface.GetSelectedText());
    if (named == LinkKind::None)
        AppendLog("Please select interface", LogLevel::Warning);
    else if (named == LinkKind::Serial || mode == 1)
        m_XferS19.m_nInterfaceKind = named;

    // Blocks of another size can be neither built nor sent whole: no image at all rather
    // than one that a transfer would cut short and still call a success.
    if (!CXferS19::IsSupportedRawDataSize(g_IapParams.RAWDATASIZE)) {
        AppMessageBox("Can't support this file !");
        AppendLog("RAWDATASIZE " + std::to_string(g_IapParams.RAWDATASIZE) +
                  " is not supported (16, 32 or 64): the firmware file was not read", LogLevel::Error);
        return 0;
    }

    // A long read serves the face's events now and then; the handlers that could start
    // another preparation or a transfer are held off meanwhile (m_busy). The marker
    // posted last is served after what was waiting, so the pump returns without waiting
    // for events to come.
    m_XferS19.SetIdleHook([this] {
        bool served = false;
        m_backend.Ui().Post([&served] { served = true; });
        m_backend.Ui().PumpUntil([&served] { return served; });
    });

    // One read: the digest that binds the image to the signature checked later, and the
    // image itself, both come from these bytes.
    FileContent firmware = m_fileReader.Read(path, kFirmwareFileLimit);
    if (!firmware.Ok()) {
        AppMessageBox("Read File Error !");
        AppendLog("Build S19 block list error", LogLevel::Error);
        AppendLog("The firmware file cannot be read: " + firmware.Problem(), LogLevel::Error);
        return 0;
    }
    const std::vector<unsigned char> firmwareDigest = Sha256OfSignedForm(firmware.bytes);
    const char* encodingProblem = TextEncodingProblem(firmware.bytes.data(), firmware.bytes.size());

    if (!m_XferS19.BuildS19BlockListFrom(firmware.bytes)) {
        AppendLog("Build S19 block list error", LogLevel::Error);
        if (!m_XferS19.RefusalNote().empty())
            AppendLog(m_XferS19.RefusalNote(), LogLevel::Error);
        return 0;
    }
    AppendLog("Build S19 block list OK");
    std::vector<std::uint8_t>().swap(firmware.bytes); // the lists hold what is needed now

    if (!m_XferS19.BuildRawBlockList()) {
        AppendLog("Build Raw block list error", LogLevel::Error);
        if (encodingProblem && m_XferS19.m_S19List.IsEmpty())
            AppendLog(encodingProblem, LogLevel::Error);
        return 0;
    }
    AppendLog("Build Raw block list OK");

    if (mode == 1 && !m_XferS19.ArrangeRawBlockList()) {
        AppendLog("Arrange Raw block list error", LogLevel::Error);
        return 0;
    }

    if (!m_XferS19.WriteTxtFile()) {
        AppendLog("Write to tmp.txt file error", LogLevel::Error);
        return 0;
    }
    AppendLog("Write to tmp.txt file OK");

    if (!m_XferS19.WriteBinFile("tmp.bin")) {
        AppendLog("Write to tmp.bin file error", LogLevel::Error);
        return 0;
    }
    AppendLog("Write to tmp.bin file OK");
    m_preparedFirmwareDigest = firmwareDigest;
    m_preparedImageDigest = m_XferS19.WrittenImageDigest();
    return 1;
}

int CKorvanDlg::LoadImageFile(const std::string& name, int mode)
{
    // The image is ours: a link in its place is not followed.
    FileContent file = m_fileReader.Read(WorkingFile(name), kFirmwareFileLimit, FileLinks::Refuse);
    if (!file.Ok())
        return -1;
    m_pImageBuf = std::move(file.bytes);
    m_pRecord64 = m_pRecord32 = m_pRecord16 = nullptr;
    return MapImage(mode);
}

int CKorvanDlg::MapImage(int mode)
{
    // The cursors of a previous mapping may point anywhere in an earlier image.
    m_pRecord64 = m_pRecord32 = m_pRecord16 = nullptr;
    if (m_pImageBuf.empty() || m_pImageBuf.size() > INT_MAX)
        return -1;
    int result = static_cast<int>(m_pImageBuf.size());

    auto pointCursor = [&] {
        const int R = g_IapParams.RAWDATASIZE;
        if (!CXferS19::IsSupportedRawDataSize(R)) {
            AppMessageBox("Can't support this file !");
            result = -1;
            return;
        }
        // The transfers step through whole records; a partial one would go out as garbage.
        if (result % (R + 5) != 0) {
            result = -1;
            return;
        }
        const std::uint8_t* first = m_pImageBuf.data();
        (R == 64 ? m_pRecord64 : R == 32 ? m_pRecord32 : m_pRecord16) = first;
    };

    switch (m_nInterfaceType) {
    case LinkKind::Hid:
        if (mode != 2)
            pointCursor();
        break;
    case LinkKind::Serial: pointCursor(); break;
    case LinkKind::None: result = -1; break;
    }
    return result;
}
