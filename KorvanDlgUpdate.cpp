// SPDX-License-Identifier: MIT
// "Update Firmware": signature, link, flash command handshake, speed change, worker start.

#include "KorvanDlg.h"
#include "ReflashFrame.h"

#include "SignalWatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The operator sees each attempt begin to wait; without it a silent UPS looks like a hang.
std::string AttemptLine(int attempt, bool updateMode)
{
    char text[80];
    std::snprintf(text, sizeof text,
                  updateMode ? "Waiting for the UPS in update mode (attempt %d of %d)"
                             : "Waiting for the UPS (attempt %d of %d)",
                  attempt, kHandshakeAttempts);
    return text;
}

int ProgramLineRate() { return g_IapParams.SerialProgramRate(); }

template <class F> class ScopeExit {
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_f;
};

} // namespace

void CKorvanDlg::OnBnClickedUpdateFirmware() { PressUpdateFirmware(false); }

void CKorvanDlg::CheckUpdateFirmware() { PressUpdateFirmware(true); }

bool CKorvanDlg::FlashCommandUsable()
{
    const std::string& configured = m_IapDevices[0].FLASHCMD;
    if (!configured.empty() && configured.back() == '#')
        return true;
    DlgMessageBox("the FLASHCMD is error", "ERROR");
    AppendLog("Please modify the FLASHCMD in config file first!", LogLevel::Error);
    return false;
}

void CKorvanDlg::PressUpdateFirmware(bool rehearsal)
{
    if (m_busy || IsTransferRunning())
        return;
    // One press is one update session: its waits serve events, during which "File" and
    // "Update Firmware" cannot be pressed again; a cancel from before it does not count.
    m_busy = true;
    m_startingUpdate = true;
    m_bCancelUpdate = 0;
    m_stopSignals = 0;
    m_plan = UpdatePlan{};
    const ScopeExit endOfPress([this] {
        // Every end of the press that started no transfer gives NUT's driver back here; a
        // transfer's worker does it when the transfer ends.
        if (!m_hSerialThread.IsRunning() && !m_hHidThread.IsRunning() && NutDriverHeld()) {
            // The driver cannot start while the link is ours (a refusal after the link
            // opened keeps it open); the next press opens it again.
            m_SerialPort.Close();
            m_HidDevice.CloseDevice();
            RunWaitingSteps([this] {
                GiveNutDriverBack();
                return 0;
            });
        }
        m_startingUpdate = false;
        m_busy = false;
    });

    WarnOfCutShortUpdate();
    if (!CheckChosenFirmware() || !NutPreflightAllows()) {
        ReportOutcome(UpdateStatus::Refused);
        return;
    }
    if (rehearsal) {
        RehearseUpdate();
        return;
    }
    if (!HandOverNutDriver()) {
        ReportOutcome(UpdateStatus::Refused);
        return;
    }

    OpenSelectedInterface();

    m_bUpdateReady = 0;
    m_RecvBuf.fill(0);
    m_flashAnswer.reset();
    // Checked once the link is open, but before anything is written to it.
    if (!FlashCommandUsable()) {
        ReportOutcome(UpdateStatus::Refused);
        return;
    }
    // The UPS takes the command with its '#' as a carriage return. Working on a copy
    // leaves the configured command as it is, whatever way the press ends.
    std::string command = m_IapDevices[0].FLASHCMD;
    command.back() = '\r';
    m_flashCommand = command;
    if (m_nInterfaceType != LinkKind::None)
        RecordUpdateStart();

    switch (m_nInterfaceType) {
    case LinkKind::None:
        DlgMessageBox("Open the Device error", "ERROR");
        AppendLog("Please choose the right interface first!", LogLevel::Error);
        ReportOutcome(UpdateStatus::NoLink);
        break;
    case LinkKind::Hid: StartHidUpdate(); break;
    case LinkKind::Serial:
        switch (CheckSerialReady(static_cast<int>(command.size()))) {
        case 1: AppendLog("UPS firmware update completed"); break;
        case 0:
            AppendLog("UPS firmware update fault", LogLevel::Error);
            LogFlashCommandAnswer();
            break;
        default: break; // cancelled: the operator has been told
        }
        break;
    default:
        AppendLog("Please open device first!", LogLevel::Error);
        ReportOutcome(UpdateStatus::NoLink);
        break;
    }
}

unsigned CKorvanDlg::EndedTransfer(unsigned result)
{
    GiveNutDriverBack();
    return result;
}

int CKorvanDlg::RunWaitingSteps(std::function<int()> steps)
{
    int result = kHandshakeUnanswered;
    m_handshaking = true;
    m_handshakeThread.Start([&] {
        result = steps();
        return 0u;
    });
    m_handshakeThread.WaitPumping();
    m_handshaking = false;
    return result;
}

bool CKorvanDlg::PauseUnlessCancelled(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_cancelMutex);
    return !m_cancelWake.wait_for(lock, pause, [this] { return m_bCancelUpdate.load() != 0; });
}

void CKorvanDlg::ShowCancelForHandshake(bool show)
{
    m_btnCancelUpdate.EnableWindow(show);
    m_btnCancelUpdate.ShowWindow(show);
}

void CKorvanDlg::HandshakeCancelled()
{
    AppendLog("***User cancel firmware update!!!", LogLevel::Warning);
    m_bCancelUpdate = 0;
    ShowCancelForHandshake(false);
    ReportOutcome(UpdateStatus::Cancelled);
}

void CKorvanDlg::EnteredUpdateMode()
{
    AppendLog("UPS ready for firmware update");
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::UpdateModeEntered;
    Report(std::move(event));
}

void CKorvanDlg::StartHidUpdate()
{
    if (!m_HidDevice.IsAttached()) {
        AppendLog("Can't communicate with the UPS,please check the USB cable connection", LogLevel::Error);
        ReportOutcome(UpdateStatus::NoLink);
        return;
    }
    ShowCancelForHandshake(true);
    const int answer = RunWaitingSteps([this] { return HidHandshake(); });
    if (answer == kHandshakeCancelled || m_bCancelUpdate.load()) {
        m_HidDevice.CloseDevice();
        HandshakeCancelled();
        return;
    }
    if (answer == kHandshakeReady)
        m_bUpdateReady = 1;

    if (m_bUpdateReady == 1) {
        EnteredUpdateMode();
        m_btnUpdateFirmware.EnableWindow(false);
        m_btnFile.EnableWindow(false);
        m_dwUpdateThreadId = m_hHidThread.Start([this] { return EndedTransfer(HidUpdateThread(nullptr)); });
    } else {
        ShowCancelForHandshake(false);
        AppendLog("UPS no ready for firmware update", LogLevel::Error);
        m_HidDevice.CloseDevice();
        AppMessageBox("Firmware update check ready error");
        ReportOutcome(UpdateStatus::NoLink);
        LogFlashCommandAnswer();
    }
}

void CKorvanDlg::LogFlashCommandAnswer()
{
    // AppendLog escapes the answer: a UPS's bytes never start a line of their own.
    if (!m_flashAnswer)
        AppendLog("No answer came to the flash command", LogLevel::Error);
    else if (!Contains(m_flashAnswer->data(), m_flashAnswer->size(), kReady))
        AppendLog("The UPS answered the flash command with \"" + *m_flashAnswer + "\", which is not the ready answer", LogLevel::Error);
}

int CKorvanDlg::HidHandshake()
{
    for (int attempt = 1; attempt <= kHandshakeAttempts; ++attempt) {
        if (m_bCancelUpdate.load())
            return kHandshakeCancelled;
        // A time-out of the attempt before closed the side that timed out; without it
        // back, the later attempts could never succeed.
        if (attempt > 1)
            m_HidDevice.ReopenClosedHandles();
        if (!m_HidDevice.WriteData(m_flashCommand.data(), static_cast<int>(m_flashCommand.size())))
            continue;
        AppendLog(AttemptLine(attempt, false));
        // A stale answer from an earlier attempt must not count for this one.
        m_RecvBuf.fill(0);
        std::uint32_t ReadNumber = 0;
        if (!m_HidDevice.ReadData(m_RecvBuf.data(), m_RecvBuf.size(), &ReadNumber))
            continue;
        // A report is padded with zeros after the answer.
        m_flashAnswer.emplace(m_RecvBuf.data(), ::strnlen(m_RecvBuf.data(), m_RecvBuf.size()));
        if (!Contains(m_RecvBuf.data(), m_RecvBuf.size(), kReady))
            continue;
        if (g_IapParams.PROGRAMBDRATE != 9600)
            return kHandshakeReady;
        char byArray[16] = {};
        const unsigned char byBaudRate[3] = {0x03, 0x42, 0x01};
        std::memcpy(byArray, byBaudRate, sizeof byBaudRate);
        if (!m_HidDevice.WriteData(byArray, 8))
            continue;
        m_RecvBuf.fill(0);
        if (!m_HidDevice.ReadData(m_RecvBuf.data(), m_RecvBuf.size(), &ReadNumber) || !AnswerAccepted(m_RecvBuf.data()))
            continue;
        AppendLog("Send Baud Rate Command OK");
        return kHandshakeReady;
    }
    return m_bCancelUpdate.load() ? kHandshakeCancelled : kHandshakeUnanswered;
}

int CKorvanDlg::CheckSerialReady(int commandLength)
{
    ShowCancelForHandshake(true);
    const int answer = RunWaitingSteps([this, commandLength] { return SerialHandshake(commandLength); });
    if (answer == kHandshakeCancelled || m_bCancelUpdate.load()) {
        m_SerialPort.Close();
        HandshakeCancelled();
        return -1;
    }
    if (answer == kHandshakeReady) {
        EnteredUpdateMode();
        m_btnUpdateFirmware.EnableWindow(false);
        m_btnFile.EnableWindow(false);
        m_SerialPort.Close();
        // A port that fails to reopen shows up as the first frame write failing.
        m_SerialPort.Open(m_nComPort, ProgramLineRate());
        m_dwUpdateThreadId = m_hSerialThread.Start([this] { return EndedTransfer(SerialUpdateThread(nullptr)); });
        return 1;
    }
    ShowCancelForHandshake(false);
    AppendLog("Can't communicate with UPS, please check the RS232 cable connection.", LogLevel::Error);
    DlgMessageBox("Firmware update check ready error", "ERROR");
    m_SerialPort.Close();
    ReportOutcome(UpdateStatus::NoLink);
    return 0;
}

int CKorvanDlg::SerialHandshake(int commandLength)
{
    const int answer = SerialHandshakeAttempts(commandLength, false);
    if (answer != kHandshakeUnanswered || ProgramLineRate() == g_IapParams.COMMUNICATBDRATE)
        return answer;
    // An update broken off leaves the UPS in its bootloader, which listens at the
    // programming speed and hears the flash command at the other one as noise; asked at its
    // own speed, it starts over, so that running the update again recovers the UPS. A port
    // that fails to reopen leaves these attempts unanswered.
    m_SerialPort.Close();
    m_SerialPort.Open(m_nComPort, ProgramLineRate());
    return SerialHandshakeAttempts(commandLength, true);
}

int CKorvanDlg::SerialHandshakeAttempts(int commandLength, bool updateMode)
{
    for (int attempt = 1; attempt <= kHandshakeAttempts; ++attempt) {
        if (m_bCancelUpdate.load())
            return kHandshakeCancelled;
        for (int write = 0; write < kCommandWrites; ++write)
            if (m_SerialPort.Send(m_flashCommand.data(), commandLength) == commandLength)
                break;
        AppendLog(AttemptLine(attempt, updateMode));
        if (!PauseUnlessCancelled(kAnswerDelay))
            return kHandshakeCancelled;

        char RecevUPTP[30] = {};
        const bool line = m_SerialPort.ReadLine(RecevUPTP, sizeof RecevUPTP, '\r', kSerialAnswerTimeoutSeconds);
        const char* cr = static_cast<const char*>(std::memchr(RecevUPTP, '\r', sizeof RecevUPTP));
        std::size_t length = cr ? static_cast<std::size_t>(cr - RecevUPTP) + 1 : sizeof RecevUPTP;
        // What came before a time-out counts too: a UPS at another speed sends garbage, no line.
        if (const std::size_t got = cr ? length : ::strnlen(RecevUPTP, sizeof RecevUPTP); got > 0)
            m_flashAnswer.emplace(RecevUPTP, got);
        if (!line)
            continue;
        if (!Contains(RecevUPTP, length, kReady))
            continue;
        return kHandshakeReady;
    }
    return m_bCancelUpdate.load() ? kHandshakeCancelled : kHandshakeUnanswered;
}

CKorvanDlg::SignalOutcome CKorvanDlg::OnTerminationSignal(int signo)
{
    if (!IsTransferRunning())
        return SignalOutcome::EndNow;
    const std::string name = SignalName(signo);
    if (signo == SIGHUP) {
        // The terminal has gone, the UPS has not: a half-programmed UPS is the worse end.
        AppendLog(name + " received: the update goes on to its end");
        return SignalOutcome::Continue;
    }
    if (++m_stopSignals == 1) {
        AppendLog(name + " received: Cancel Update");
        OnBnClickedCancelUpdate();
    } else {
        // Asked again: stop waiting for the UPS now. The worker still closes the link, which
        // gives the port its settings back.
        AppendLog(name + " received again: stopping now");
        InterruptLink();
    }
    return SignalOutcome::EndAfterUpdate;
}
