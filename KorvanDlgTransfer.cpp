// SPDX-License-Identifier: MIT
// The two transfer workers. Both run one procedure; the links differ only in how a frame
// is written, how an answer is read, whether a refused frame is sent again, and whether
// the operator gets the help lines and the link is closed at the end.

#include "KorvanDlg.h"
#include "ReflashFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kSeparator = "------------------------------------";
constexpr int kSendsPerFrame = 3;
constexpr int kAnswerTimeoutSeconds = 8;
constexpr unsigned kImageNotLoaded = static_cast<unsigned>(-1);

std::string Format(const char* format, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

class TransferLink {
public:
    virtual ~TransferLink() = default;
    virtual bool Write(const std::vector<std::uint8_t>& bytes) = 0;
    // Reads one answer into a NUL-terminated buffer and logs what the link logs before
    // the answer itself.
    virtual bool ReadAnswer() = 0;
    virtual const char* Answer() const = 0;
    // A failed write or read was the operator's stop, not the cable's.
    virtual bool Interrupted() const = 0;
    virtual void Close() = 0;
    virtual bool ResendsRefusedFrames() const = 0;
    virtual bool GivesHelpLines() const = 0;
    // The HID link stays open after a successful transfer.
    virtual bool ClosesAfterSuccess() const = 0;
};

class SerialTransferLink : public TransferLink {
public:
    explicit SerialTransferLink(CSerialPort& port) : m_port(port) {}
    bool Write(const std::vector<std::uint8_t>& bytes) override
    {
        int count = static_cast<int>(bytes.size());
        return m_port.Send(reinterpret_cast<const char*>(bytes.data()), count) == count;
    }
    bool ReadAnswer() override
    {
        std::memset(ReceiveBuff, 0, sizeof ReceiveBuff);
        return m_port.ReadBlock(ReceiveBuff, 2, kAnswerTimeoutSeconds);
    }
    const char* Answer() const override { return ReceiveBuff; }
    bool Interrupted() const override { return m_port.Interrupted(); }
    void Close() override { m_port.Close(); }
    bool ResendsRefusedFrames() const override { return true; }
    bool GivesHelpLines() const override { return true; }
    bool ClosesAfterSuccess() const override { return true; }

private:
    CSerialPort& m_port;
    char ReceiveBuff[32] = {};
};

class HidTransferLink : public TransferLink {
public:
    explicit HidTransferLink(CKorvanDlg& dlg) : m_dlg(dlg) {}
    bool Write(const std::vector<std::uint8_t>& bytes) override
    {
        return m_dlg.m_HidDevice.WriteData(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    bool ReadAnswer() override
    {
        m_dlg.m_RecvBuf.fill(0);
        std::uint32_t numb = 0;
        if (!m_dlg.m_HidDevice.ReadData(m_dlg.m_RecvBuf.data(), m_dlg.m_RecvBuf.size(), &numb))
            return false;
        m_dlg.AppendLog(Format("%d", static_cast<int>(numb)));
        return true;
    }
    const char* Answer() const override { return m_dlg.m_RecvBuf.data(); }
    bool Interrupted() const override { return m_dlg.m_HidDevice.Interrupted(); }
    void Close() override { m_dlg.m_HidDevice.CloseDevice(); }
    bool ResendsRefusedFrames() const override { return false; }
    bool GivesHelpLines() const override { return false; }
    bool ClosesAfterSuccess() const override { return false; }

private:
    CKorvanDlg& m_dlg;
};

class Transfer {
public:
    Transfer(CKorvanDlg& dlg, TransferLink& link) : m_dlg(dlg), m_link(link) {}
    // The worker's exit code.
    unsigned Run();

private:
    // Set once the transfer has ended: the worker's exit code.
    using Ending = std::optional<unsigned>;

    // Points the record cursor at the checked image; false, after telling the operator,
    // when there is nothing that may be sent.
    bool MapImage();
    void ShowSession();
    // Sends the frame of the record at the cursor, or the end frame after the last one.
    Ending SendNextFrame();
    // Reads the answer to the frame just sent: an accepted one moves the cursor on, a
    // refused one is sent again while the link allows.
    Ending TakeAnswer();
    // The end frame is written.
    unsigned Succeed();
    unsigned Fail(const char* cause, const char* box = nullptr);
    // A write or read of the link failed: the cause, or a cancel when the wait was
    // interrupted.
    unsigned LinkFailed(const char* cause);
    unsigned Cancel();
    void Reset();
    // The record at the cursor, from 1, and the records in the image.
    UpdateEvent FrameEvent(UpdateEvent::Kind kind) const;

    CKorvanDlg& m_dlg;
    TransferLink& m_link;
    int m_recordLength = 0;
    const std::uint8_t** m_cursor = nullptr;
    bool m_longForm = false;
    std::string m_displayProgress = "0 %";
    int m_frameCount = 0;   // sends, resends included
    int m_frameOnLine = 0;  // the record last sent, from 1
};

unsigned Transfer::Run()
{
    CKorvanDlg& d = m_dlg;
    // m_bCancelUpdate is not cleared here: the press of "Update Firmware" did, and a
    // cancel served since then, however early, is the operator's.
    // Each transfer gets its full number of sends, whatever ended the one before.
    d.m_nRetryCount = 0;
    d.AppendLog(kSeparator);
    if (!MapImage())
        return kImageNotLoaded;
    ShowSession();
    for (;;) {
        const Ending ending = d.m_nSessionState == CKorvanDlg::STATE_SEND_FRAME ? SendNextFrame() : TakeAnswer();
        if (ending)
            return *ending;
    }
}

bool Transfer::MapImage()
{
    CKorvanDlg& d = m_dlg;
    // The image is the tmp.bin that "Update Firmware" read and checked before the link was
    // opened; it is not read again.
    d.m_nImageSize = d.MapImage(1);
    const int N = g_IapParams.RAWDATASIZE;
    m_recordLength = N + 5;
    m_cursor = N == 32 ? &d.m_pRecord32 : N == 16 ? &d.m_pRecord16 : nullptr;
    m_longForm = g_IapParams.LongAddresses();
    // Frames exist for 16- and 32-byte records only, a partial record would be sent as
    // garbage, and a tmp.bin that is not the one prepared was never verified: such an
    // image is not sent at all.
    if (d.m_nImageSize < 0 || !m_cursor || !*m_cursor || d.m_nImageSize % m_recordLength != 0 ||
        !d.LoadedImageIsPrepared()) {
        d.AppendLog("Map bin file Error", LogLevel::Error);
        // The UPS waits in update mode; the operator needs the link free and "File" back to
        // start again.
        m_link.Close();
        d.m_btnFile.EnableWindow(true);
        d.ReportOutcome(UpdateStatus::Failed, "Map bin file Error");
        return false;
    }
    d.AppendLog("Map bin file OK");
    return true;
}

void Transfer::ShowSession()
{
    CKorvanDlg& d = m_dlg;
    d.m_nSessionState = CKorvanDlg::STATE_SEND_FRAME;
    d.m_nSendOffset = 0;
    d.m_progressCtrl.SetPos(0);
    d.m_staticPercent.SetWindowText("0 %");
    d.m_btnFile.EnableWindow(false);
    d.m_btnCancelUpdate.EnableWindow(true);
    // The operator can cancel only a button that is shown; it is shown for the session.
    d.m_btnCancelUpdate.ShowWindow(true);
}

Transfer::Ending Transfer::SendNextFrame()
{
    CKorvanDlg& d = m_dlg;
    d.m_nSendOffset += m_recordLength;
    if (d.m_nSendOffset > d.m_nImageSize) {
        if (!m_link.Write(EndFrame(m_longForm)))
            return LinkFailed("WriteUPS error");
        d.Report(FrameEvent(UpdateEvent::Kind::EndFrameSent));
        return Succeed();
    }
    int percent = static_cast<int>(static_cast<long long>(d.m_nSendOffset) * 100 / d.m_nImageSize);
    m_displayProgress = Format("%d %%", percent);
    d.m_staticPercent.SetWindowText(m_displayProgress);
    d.m_progressCtrl.SetPos(percent);
    if (d.m_bCancelUpdate.load() == 1)
        return Cancel();
    std::vector<std::uint8_t> frame = BuildDataFrame(g_IapParams.RAWDATASIZE, m_longForm, *m_cursor);
    ++m_frameCount;
    const UpdateEvent sent = FrameEvent(UpdateEvent::Kind::FrameSent);
    m_frameOnLine = sent.frame;
    d.Report(sent);
    d.AppendLog(Format("%d Wr", m_frameCount));
    if (!m_link.Write(frame))
        return LinkFailed("WriteUPS error");
    d.m_nSessionState = CKorvanDlg::STATE_READ_ANSWER;
    return std::nullopt;
}

Transfer::Ending Transfer::TakeAnswer()
{
    CKorvanDlg& d = m_dlg;
    if (!m_link.ReadAnswer())
        return LinkFailed("read data Err");
    d.AppendLog(m_link.Answer());
    d.AppendLog(Format("%d Rd", m_frameCount));
    if (AnswerAccepted(m_link.Answer())) {
        d.AppendLog(m_link.Answer());
        d.Report(FrameEvent(UpdateEvent::Kind::FrameAccepted));
        d.m_nRetryCount = 0;
        *m_cursor += m_recordLength;
        d.m_nSessionState = CKorvanDlg::STATE_SEND_FRAME;
        return std::nullopt;
    }
    UpdateEvent refused = FrameEvent(UpdateEvent::Kind::FrameRefused);
    refused.resent = m_link.ResendsRefusedFrames() && d.m_nRetryCount + 1 < kSendsPerFrame;
    d.Report(refused);
    if (!m_link.ResendsRefusedFrames())
        return Fail("Send the UPS firmware data Err", "Receive Error !");
    ++d.m_nRetryCount;
    d.m_nSessionState = CKorvanDlg::STATE_SEND_FRAME;
    d.m_nSendOffset -= m_recordLength;
    if (d.m_nRetryCount >= kSendsPerFrame)
        return Fail("Send the UPS firmware data Err", "Receive Error !");
    return std::nullopt;
}

unsigned Transfer::Succeed()
{
    CKorvanDlg& d = m_dlg;
    if (m_link.ClosesAfterSuccess())
        m_link.Close();
    d.AppendLog("Send EOF Command OK");
    d.AppendLog("Update finished " + m_displayProgress + "!");
    d.AppendLog("UPS firmware update successful!");
    d.AppMessageBox("Programming successfully !", MsgIcon::Information);
    // "Update Firmware" stays off while NUT is asked: the UPS is still restarting.
    std::string unverified;
    const UpdateStatus status = d.ProveUpdate(unverified);
    d.m_btnUpdateFirmware.EnableWindow(true);

    d.m_staticPercent.SetWindowText("");
    d.m_progressCtrl.SetPos(0);
    d.m_btnFile.EnableWindow(true);
    d.m_btnCancelUpdate.EnableWindow(false);
    d.m_btnCancelUpdate.ShowWindow(false);
    d.m_bUpdateReady = 0;
    d.AppendLog(kSeparator);
    d.ReportOutcome(status, unverified);
    return 1;
}

unsigned Transfer::Fail(const char* cause, const char* box)
{
    m_dlg.AppendLog(cause, LogLevel::Error);
    if (box)
        m_dlg.AppMessageBox(box);
    if (m_link.GivesHelpLines()) {
        m_dlg.AppendLog("1. Please do not disconnect UPS AC input & battery pack");
        m_dlg.AppendLog("2. Please re-connect the communication cable between UPS and PC");
        m_dlg.AppendLog("3. Please re-select FW file to update firmware");
        m_dlg.AppendLog("4. If failed 5 times above on updating firmware, please connect with Dravo service team");
    }
    Reset();
    m_dlg.ReportOutcome(UpdateStatus::Failed, cause, m_frameOnLine);
    return 1;
}

unsigned Transfer::LinkFailed(const char* cause) { return m_link.Interrupted() ? Cancel() : Fail(cause); }

unsigned Transfer::Cancel()
{
    m_dlg.AppendLog("***User cancel firmware update!!!", LogLevel::Warning);
    m_dlg.m_bCancelUpdate = 0;
    Reset();
    m_dlg.ReportOutcome(UpdateStatus::Cancelled);
    return 1;
}

UpdateEvent Transfer::FrameEvent(UpdateEvent::Kind kind) const
{
    UpdateEvent event;
    event.kind = kind;
    event.frames = m_dlg.m_nImageSize / m_recordLength;
    // Past the last record the cursor stands at the end frame.
    event.frame = std::min(m_dlg.m_nSendOffset / m_recordLength, event.frames);
    event.recordSize = g_IapParams.RAWDATASIZE;
    return event;
}

void Transfer::Reset()
{
    m_link.Close();
    m_dlg.m_btnCancelUpdate.ShowWindow(false);
    m_dlg.m_btnFile.EnableWindow(true);
    m_dlg.m_nSendOffset = 0;
    m_dlg.m_progressCtrl.SetPos(0);
    m_dlg.m_staticPercent.SetWindowText("0 %");
}

} // namespace

unsigned CKorvanDlg::SerialUpdateThread(void*)
{
    SerialTransferLink link(g_pMainDlg->m_SerialPort);
    return Transfer(*g_pMainDlg, link).Run();
}

unsigned CKorvanDlg::HidUpdateThread(void*)
{
    HidTransferLink link(*g_pMainDlg);
    return Transfer(*g_pMainDlg, link).Run();
}
