// SPDX-License-Identifier: MIT
// "Update Firmware": signature, link, flash command handshake, speed change, worker start.

#include "KorvanDlg.h"
#include "ReflashFrame.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kHandshakeAttempts = 3;
constexpr int kCommandWrites = 10;
constexpr auto kAnswerDelay = std::chrono::milliseconds(1500);
constexpr int kSerialAnswerTimeoutSeconds = 2;
constexpr char kReady[] = "#FH\r";

bool Contains(const char* bytes, std::size_t length, const char* needle)
{
    const char* end = bytes + length;
    return std::search(bytes, end, needle, needle + std::strlen(needle)) != end;
}

} // namespace

void CKorvanDlg::OnBnClickedUpdateFirmware()
{
    if (m_bBusy || IsTransferRunning())
        return;

    const std::string fwName = m_staticFileName.GetWindowText();
    if (!VerifyFirmwareSignature(fwName)) {
        DlgMessageBox("Firmware signature verification failed!", "ERROR");
        AppendLog("Firmware signature verification failed!");
        LogSignatureFileProblem();
        return;
    }
    if (!VerifiedFileIsPrepared() || !LoadCheckedImage())
        return;

    OpenSelectedInterface();

    m_bUpdateReady = 0;
    const std::string configured = m_IapDevices[0].FLASHCMD;
    m_RecvBuf.fill(0);
    if (configured.empty() || configured.back() != '#') {
        DlgMessageBox("the FLASHCMD is error", "ERROR");
        AppendLog("Please modify the FLASHCMD in config file first!");
        return;
    }
    // The UPS takes the command with its '#' as a carriage return. Working on a copy
    // leaves the configured command as it is, whatever way the press ends.
    std::string command = configured;
    command.back() = '\r';
    m_flashCommand = command;

    switch (m_nInterfaceType) {
    case 0:
        DlgMessageBox("Open the Device error", "ERROR");
        AppendLog("Please choose the right interface first!");
        break;
    case 1: StartHidUpdate(); break;
    case 2:
        if (CheckSerialReady(static_cast<int>(command.size())) == 1)
            AppendLog("UPS firmware update completed");
        else
            AppendLog("UPS firmware update fault");
        break;
    default: AppendLog("Please open device first!"); break;
    }
}

void CKorvanDlg::StartHidUpdate()
{
    if (!m_HidDevice.IsAttached()) {
        AppendLog("Can't communicate with the UPS,please check the USB cable connection");
        return;
    }
    for (int attempt = 0; attempt < kHandshakeAttempts && !m_bUpdateReady; ++attempt) {
        if (!m_HidDevice.WriteData(m_flashCommand.data(), static_cast<int>(m_flashCommand.size())))
            continue;
        // A stale answer from an earlier attempt must not count for this one.
        m_RecvBuf.fill(0);
        std::uint32_t ReadNumber = 0;
        if (!m_HidDevice.ReadData(m_RecvBuf.data(), m_RecvBuf.size(), &ReadNumber))
            continue;
        if (!Contains(m_RecvBuf.data(), m_RecvBuf.size(), kReady))
            continue;
        if (g_IapParams.PROGRAMBDRATE != 9600) {
            m_bUpdateReady = 1;
            break;
        }
        char byArray[16] = {};
        const unsigned char byBaudRate[3] = {0x03, 0x42, 0x01};
        std::memcpy(byArray, byBaudRate, sizeof byBaudRate);
        if (!m_HidDevice.WriteData(byArray, 8))
            continue;
        m_RecvBuf.fill(0);
        if (!m_HidDevice.ReadData(m_RecvBuf.data(), m_RecvBuf.size(), &ReadNumber) || !AnswerAccepted(m_RecvBuf.data()))
            continue;
        AppendLog("Send Baud Rate Command OK");
        m_bUpdateReady = 1;
    }

    if (m_bUpdateReady == 1) {
        AppendLog("UPS ready for firmware update");
        m_btnUpdateFirmware.EnableWindow(false);
        m_btnFile.EnableWindow(false);
        m_dwUpdateThreadId = m_hHidThread.Start([] { return HidUpdateThread(nullptr); });
    } else {
        AppendLog("UPS no ready for firmware update");
        m_HidDevice.CloseDevice();
        AppMessageBox("Firmware update check ready error");
    }
}

int CKorvanDlg::CheckSerialReady(int commandLength)
{
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        for (int write = 0; write < kCommandWrites; ++write)
            if (m_SerialPort.Send(m_flashCommand.data(), commandLength) == commandLength)
                break;
        std::this_thread::sleep_for(kAnswerDelay);

        char RecevUPTP[30] = {};
        if (!m_SerialPort.ReadLine(RecevUPTP, sizeof RecevUPTP, '\r', kSerialAnswerTimeoutSeconds))
            continue;
        const char* cr = static_cast<const char*>(std::memchr(RecevUPTP, '\r', sizeof RecevUPTP));
        std::size_t length = cr ? static_cast<std::size_t>(cr - RecevUPTP) + 1 : sizeof RecevUPTP;
        if (!Contains(RecevUPTP, length, kReady))
            continue;

        AppendLog("UPS ready for firmware update");
        m_btnUpdateFirmware.EnableWindow(false);
        m_btnFile.EnableWindow(false);
        m_SerialPort.Close();
        // A port that fails to reopen shows up as the first frame write failing.
        m_SerialPort.Open(m_nComPort, g_IapParams.PROGRAMBDRATE == 9600 ? 9600 : 2400);
        m_dwUpdateThreadId = m_hSerialThread.Start([] { return SerialUpdateThread(nullptr); });
        return 1;
    }
    AppendLog("Can't communicate with UPS, please check the RS232 cable connection.");
    DlgMessageBox("Firmware update check ready error", "ERROR");
    m_SerialPort.Close();
    return 0;
}
