// SPDX-License-Identifier: MIT
// The operator console: start-up, fonts, the log, the system menu, "File", "Cancel
// Update", opening the chosen link, and closing while a transfer runs.

#include "KorvanDlg.h"
#include "ControlText.h"
#include "PortHolders.h"
#include "DeviceAdvice.h"
#include "DeviceIdentity.h"
#include "ScratchFolder.h"
#include "XferHex.h"

#include <cstdio>
#include <cstdlib>

CKorvanDlg* g_pMainDlg = nullptr;

namespace {
constexpr const char* kSeparator = "------------------------------------";
constexpr const char* kFirmwareFilter = "Firmware Files (*.S19;*.mot)|*.S19;*.mot|All Files (*.*)|*.*||";
constexpr int kComPortCount = 30;
} // namespace

CKorvanDlg::CKorvanDlg(IDialogBackend& backend, IHidBus& hidBus, std::filesystem::path workingFolder,
                       IFileReader& reader)
    : m_hHidThread(backend.Ui()), m_hSerialThread(backend.Ui()), m_handshakeThread(backend.Ui()), m_hIcon("korvan"),
      m_backend(backend), m_fileReader(reader), m_hidBus(hidBus), m_workingFolder(std::move(workingFolder))
{
    m_HidDevice.SetBus(&hidBus);
    m_HidDevice.SetLog([this](const std::string& line) { AppendLog(line); });
    m_SerialPort.SetPortMap(&m_comPortMap);
    m_scratchFolder = m_workingFolder;
    m_XferS19.SetWorkingFolder(m_scratchFolder);
    m_XferS19.SetFileReader(m_fileReader);
    m_XferS19.SetMessageBox([this](const std::string& text) { AppMessageBox(text); });
}

CKorvanDlg::~CKorvanDlg()
{
    // The workers use the dialog to their last step: let them end, at once, before
    // anything goes.
    OnBnClickedCancelUpdate();
    InterruptLink();
    WaitForTransfer();
    if (g_pMainDlg == this)
        g_pMainDlg = nullptr;
}

std::filesystem::path CKorvanDlg::WorkingFile(const std::string& name) const
{
    std::filesystem::path p(name);
    return p.is_absolute() ? p : m_workingFolder / p;
}

void CKorvanDlg::DoDataExchange()
{
    m_staticFileName.Attach(&m_backend, IDC_STATIC_FILENAME);
    m_btnUpdateFirmware.Attach(&m_backend, IDC_BUTTON_UPDATE);
    m_btnFile.Attach(&m_backend, IDC_BUTTON_FILE);
    m_btnCancelUpdate.Attach(&m_backend, IDC_BUTTON_CANCEL);
    m_progressCtrl.Attach(&m_backend, IDC_PROGRESS);
    m_staticPercent.Attach(&m_backend, IDC_STATIC_PERCENT);
    m_listLog.Attach(&m_backend, IDC_LIST_LOG);
    m_comboInterface.Attach(&m_backend, IDC_COMBO_INTERFACE);
}

bool CKorvanDlg::OnInitDialog()
{
    DoDataExchange();
    // The about entry of the system menu and the icon belong to the face's window: the
    // Qt face adds the entry and sets the window icon from m_hIcon.
    g_pMainDlg = this;

    m_comboInterface.InsertString(0, "USB");
    for (int n = 1; n <= kComPortCount; ++n)
        m_comboInterface.InsertString(n, "COM" + std::to_string(n));
    m_comboInterface.SetCurSel(0);

    SetControlFonts();

    m_bUpdateReady = 0;
    m_bCancelUpdate = 0;
    m_nInterfaceType = LinkKind::None;
    m_nComPort = 0;

    m_btnUpdateFirmware.EnableWindow(false);
    m_btnCancelUpdate.EnableWindow(false);

    m_listLog.SetCurSel(m_listLog.GetCount() - 1);

    m_nSessionState = 0;
    m_nRetryCount = 0;

    LoadDeviceConfig();
    ReportConfigurationRead();
    ChooseScratchFiles();
    return true;
}

void CKorvanDlg::ChooseScratchFiles()
{
    const ScratchFolder scratch = ChooseScratchFolder(
        m_workingFolder, IsWritableFolder(m_workingFolder),
        KorvanCacheFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")));
    m_scratchFolder = scratch.folder;
    m_XferS19.SetWorkingFolder(m_scratchFolder);
    if (!scratch.note.empty())
        AppendLog(scratch.note);
}

std::filesystem::path CKorvanDlg::ScratchFile(const std::string& name) const { return m_scratchFolder / name; }

void CKorvanDlg::SetControlFonts()
{
    FontSpec large{"Arial", 19, 700, true};
    FontSpec small{"Arial", 15, 700, true};
    for (int id : {IDC_BUTTON_UPDATE, IDC_BUTTON_FILE, IDC_STATIC_PROGRESS, IDC_STATIC_PERCENT, IDC_STATIC_INTERFACE,
                   IDC_BUTTON_CANCEL, IDOK, IDC_GROUP_UPDATE, IDC_STATIC_DOWNLOAD}) {
        CWnd control;
        control.Attach(&m_backend, id);
        control.SetFont(large);
    }
    m_comboInterface.SetFont(small);
}

void CKorvanDlg::AppendLog(const std::string& text, LogLevel level)
{
    // Insert at the count, never the sorted add: the list carries the sort style. The
    // procedure's own lines are printable text; whatever else a line holds came from outside.
    m_listLog.AppendLine(EscapeControlText(text), level);
}

void CKorvanDlg::Report(UpdateEvent event)
{
    // The worker's log lines are queued to the UI thread; its events go the same way, so
    // that a face sees both in the order they were made.
    IDialogBackend* backend = &m_backend;
    if (backend->Ui().IsCurrent())
        backend->Report(event);
    else
        backend->Ui().Post([backend, event] { backend->Report(event); });
    if (m_journal)
        if (const std::string problem = m_journal->Take(event); !problem.empty())
            AppendLog("The update history was not written: " + problem, LogLevel::Warning);
    AdviseRerunAfter(event);
}

void CKorvanDlg::ReportOutcome(UpdateStatus status, const std::string& cause, int frame)
{
    if (status == UpdateStatus::Success)
        m_transferCompleted = true;
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::Outcome;
    event.status = status;
    event.text = cause;
    event.frame = frame;
    Report(std::move(event));
}

void CKorvanDlg::OnSysCommand(unsigned commandId, long)
{
    if ((commandId & 0xFFF0) == IDM_ABOUTBOX)
        m_backend.Ui().Invoke([this] { m_backend.ShowAboutBox(); });
    // Every other system command keeps the window's default handling, which lives in the face.
}

void CKorvanDlg::OnBnClickedCancelUpdate()
{
    {
        std::lock_guard lock(m_cancelMutex);
        m_bCancelUpdate = 1;
    }
    // The transfer reads the answer it waits for before it acts on the request; the
    // handshake's waits end at once, since nothing has been sent that needs an answer.
    m_cancelWake.notify_all();
    m_nutCancel.Raise();
    if (m_handshaking.load())
        InterruptLink();
}

void CKorvanDlg::InterruptLink()
{
    // Only one of them is open; the other forgets the request when it is opened next.
    m_SerialPort.Interrupt();
    m_HidDevice.Interrupt();
}

MsgResult CKorvanDlg::AppMessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons)
{
    return m_backend.Ui().Invoke([&] { return m_backend.MessageBox(text, AppName(), buttons, icon); });
}

MsgResult CKorvanDlg::DlgMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                                    MsgIcon icon)
{
    return m_backend.Ui().Invoke([&] { return m_backend.MessageBox(text, caption, buttons, icon); });
}

bool CKorvanDlg::IsTransferRunning() const
{
    return m_startingUpdate.load() || m_hSerialThread.IsRunning() || m_hHidThread.IsRunning();
}

void CKorvanDlg::WaitForTransfer()
{
    // The handshake's steps end first; the transfer they may lead to is started after them.
    m_handshakeThread.WaitPumping();
    m_hSerialThread.WaitPumping();
    m_hHidThread.WaitPumping();
}

bool CKorvanDlg::QueryClose()
{
    if (!IsTransferRunning())
        return true;
    MsgResult answer = AppMessageBox(
        "A firmware update is running. Closing now cancels it and may leave the UPS without working firmware.\n"
        "Cancel the update and close?",
        MsgIcon::Question, MsgButtons::YesNoDefaultNo);
    if (answer != MsgResult::Yes)
        return false;
    // The operator has been told what closing costs: no waiting for the pending answer.
    OnBnClickedCancelUpdate();
    InterruptLink();
    WaitForTransfer();
    return true;
}

void CKorvanDlg::OnBnClickedFile()
{
    if (m_busy)
        return;
    AppendLog(kSeparator);

    FileOpenRequest request;
    request.filter = kFirmwareFilter;
    request.defaultExt = "*.S19;*.mot";
    request.initialName = "*.S19;*.mot";
    request.createPrompt = true;
    std::optional<std::string> chosen = m_backend.Ui().Invoke([&] { return m_backend.GetOpenFileName(request); });
    if (!chosen)
        return;

    const std::string pathName = *chosen;
    AppendLog("The UPS firmware file name is");
    AppendLog(pathName);
    m_staticFileName.SetWindowText(pathName);
    // The working folder is explicit (m_workingFolder), so there is no current directory to
    // put back after the file dialog.
    const std::string strFilename = pathName;

    m_busy = true;
    const int prepared = PrepareFlashImage(strFilename, 1);
    m_busy = false;
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::ImagePrepared;
    event.ok = prepared == 1;
    if (event.ok) {
        event.records = static_cast<int>(m_XferS19.m_RawList.GetCount());
        event.recordSize = g_IapParams.RAWDATASIZE;
        event.bytes = static_cast<long long>(event.records) * (event.recordSize + 5);
        event.text = xferhex::LowerHex(m_preparedImageDigest);
    }
    Report(std::move(event));
    m_btnUpdateFirmware.EnableWindow(prepared == 1);
    AppendLog(kSeparator);
}

bool CKorvanDlg::SelectInterface(const std::string& name)
{
    for (int i = 0; i < m_comboInterface.GetCount(); ++i) {
        if (m_comboInterface.GetLBText(i) == name) {
            m_comboInterface.SetCurSel(i);
            return true;
        }
    }
    return false;
}

ConfiguredUpsId CKorvanDlg::ConfiguredHidIdentity() const { return ConfiguredUpsIdOf(m_nDeviceCount, m_IapDevices[0]); }

void CKorvanDlg::LogOtherHidMatches(UpsUsbId ups)
{
    const std::vector<std::string>& others = m_HidDevice.OtherMatches();
    if (others.empty())
        return;
    std::string list;
    for (const std::string& path : others)
        list += (list.empty() ? "" : ", ") + path;
    AppendLog("The HID device " + m_HidDevice.OpenedPath() + " is used; " + list +
              (others.size() == 1 ? " matches" : " match") + " the UPS " + UsbIdText(ups) + " as well", LogLevel::Warning);
    Hint("to be sure which UPS is updated, unplug the others, or name its node with korvan-cli --hidraw");
}

void CKorvanDlg::Hint(const std::string& text)
{
    AppendLog("Hint: " + text, LogLevel::Warning);
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::Hint;
    event.text = text;
    Report(std::move(event));
}

DeviceIdentity CKorvanDlg::IdentifyOpenedDevice(const std::string& path, bool hid)
{
    // Only a node under /dev is udev's to know (the simulated bus has its own paths).
    if (DeviceNodeOf(path).rfind("/dev/", 0) != 0)
        return {path, hid, {}, {}, {}};
    return IdentifyDevice(path, hid, TakeDeviceInventory());
}

void CKorvanDlg::OpenSelectedInterface()
{
    const std::string strInterface = m_comboInterface.GetSelectedText();
    m_XferS19.m_nInterfaceKind = LinkNamedBy(strInterface);
    // An empty or unknown selection must not silently open the link of an earlier
    // choice: the operator gets the unsupported-interface answer.
    if (m_XferS19.m_nInterfaceKind == LinkKind::None)
        AppendLog("Please select interface", LogLevel::Warning);

    auto opened = [this](EventLink link, bool ok, std::string device) {
        UpdateEvent event;
        event.kind = UpdateEvent::Kind::LinkOpened;
        event.link = link;
        event.ok = ok;
        if (ok) {
            // The audit trail says which UPS this was: node numbers change between plug-ins.
            event.device = IdentifyOpenedDevice(device, link == EventLink::Hid);
            AppendLog("Device: " + DescribeDevice(event.device));
            m_openedDevice = event.device;
        }
        event.text = std::move(device);
        return event;
    };
    char StrMessage[128];
    switch (m_XferS19.m_nInterfaceKind) {
    case LinkKind::Hid: {
        AppendLog("Open The HID Interface!");
        const ConfiguredUpsId ups = ConfiguredHidIdentity();
        if (ups.id && m_HidDevice.OpenDevice(ups.id->vid, ups.id->pid)) {
            AppendLog("Find the HID Device OK!");
            LogOtherHidMatches(*ups.id);
            m_nInterfaceType = LinkKind::Hid;
            m_btnFile.EnableWindow(true);
            Report(opened(EventLink::Hid, true, m_HidDevice.OpenedPath()));
        } else {
            AppendLog("Can not find the HID Device!", LogLevel::Error);
            Report(opened(EventLink::Hid, false, {}));
            if (ups.id)
                Hint("no usable hidraw device is the UPS " + UsbIdText(*ups.id) +
                     ": plug its USB cable in; a UPS monitoring driver (NUT's usbhid-ups) takes it away while it "
                     "runs; korvan-cli --doctor --interface USB checks access and the udev rule");
            else
                Hint("the configuration names no UPS: " + ups.why);
            m_nInterfaceType = LinkKind::None;
        }
        break;
    }
    case LinkKind::Serial:
        m_SerialPort.Close();
        for (int n = 1; n <= kComPortCount; ++n) {
            if (strInterface == "COM" + std::to_string(n)) {
                m_nComPort = n;
                break;
            }
        }
        if (m_SerialPort.Open(m_nComPort, g_IapParams.COMMUNICATBDRATE)) {
            std::snprintf(StrMessage, sizeof StrMessage, "Com%d Is Finded", m_nComPort);
            AppendLog(StrMessage);
            m_nInterfaceType = LinkKind::Serial;
            m_btnFile.EnableWindow(true);
            Report(opened(EventLink::Serial, true, m_comPortMap.DevicePath(m_nComPort)));
        } else {
            Report(opened(EventLink::Serial, false, m_comPortMap.DevicePath(m_nComPort)));
            std::snprintf(StrMessage, sizeof StrMessage, "Can Not Open Com%d,Please Choose the right Com Port",
                          m_nComPort);
            AppMessageBox(StrMessage);
            std::snprintf(StrMessage, sizeof StrMessage, "Can Not Open Com%d !", m_nComPort);
            AppendLog(StrMessage, LogLevel::Error);
            // Which program has the port, or what the system said, so that the operator
            // need not guess.
            if (const int holder = m_SerialPort.BusyHolder(); holder > 0) {
                std::string line = "Com" + std::to_string(m_nComPort) + " is in use by process " +
                                   std::to_string(holder);
                if (!m_SerialPort.BusyLockFile().empty())
                    line += ", as its lock file " + EscapeControlText(m_SerialPort.BusyLockFile().string()) + " says";
                AppendLog(line);
                // The holder found, not whichever process a scan sees first: one hint, for it.
                const std::string name = ProcessName(holder);
                Hint(name.empty()
                         ? "process " + std::to_string(holder) + " has the port: end it, or choose another port"
                         : "process " + std::to_string(holder) + " is " + name + ": " + AdviceForHolder(name));
            } else {
                if (!m_SerialPort.OpenError().empty())
                    AppendLog("Can not open " + EscapeControlText(m_SerialPort.OpenError()), LogLevel::Error);
                if (const std::string why = DiagnoseSerialDevice(m_comPortMap.DevicePath(m_nComPort)); !why.empty())
                    Hint(why);
            }
            m_nInterfaceType = LinkKind::None;
        }
        break;
    case LinkKind::None:
        AppendLog("Can Not Open Ihis Interface,Don't Support!", LogLevel::Error);
        m_nInterfaceType = LinkKind::None;
        Report(opened(EventLink::None, false, {}));
        break;
    }
}
