// SPDX-License-Identifier: MIT
#pragma once
// The main dialog: the operator's whole procedure, independent of the toolkit that draws
// it. A face (Qt widgets, korvan-cli, the tests) supplies the controls through
// IDialogBackend and presses the buttons.
//
// Threads, and the waits that serve events inside a handler:
// - The UI thread (the face's event loop) runs every handler: OnInitDialog, "File",
//   "Update Firmware" (signature, binding, NUT preflight, opening the link, the handshake's
//   decisions), "Cancel Update", QueryClose, OnTerminationSignal, OpenConfiguration.
// - m_handshakeThread runs the waiting steps of the handshake and of the NUT preflight
//   (RunWaitingSteps), while the UI thread serves events in WaitPumping.
// - m_hSerialThread or m_hHidThread runs one transfer (SerialUpdateThread, HidUpdateThread),
//   started as the handshake's last step. It reaches the controls only through the backend,
//   which hands each call to the UI thread (Ui().Invoke, Ui().Post).
// - A long preparation ("File") serves events from the reader's idle hook (PumpUntil).
// - QueryClose (after its yes) and WaitForTransfer serve events until every worker has ended.
// While a handler serves events, these keep a handler served meanwhile from starting what
// is under way, and carry the cancel:
// - m_busy (UI thread only): "File" or "Update Firmware" is running; neither starts again,
//   and OpenConfiguration is refused.
// - m_startingUpdate: from the press of "Update Firmware" until its handler returns; with
//   the workers it makes IsTransferRunning, which QueryClose and the signals ask.
// - m_handshaking: the handshake's steps are waiting; a cancel also interrupts the link's
//   wait, since nothing has been sent that needs an answer.
// - m_bCancelUpdate (atomic; set under m_cancelMutex, m_cancelWake wakes the handshake's
//   pauses): the operator's cancel, polled by a worker before each frame. Only the press of
//   "Update Firmware" clears it before an update, never a worker as it starts, so that a
//   cancel served in between is not lost.
// - m_nutCancel: set with the cancel, ends the wait for the NUT server at once.
// - m_handoff (under m_handoffMutex): NUT's driver stopped for this update. The transfer's
//   worker starts it again as its last step (EndedTransfer); a press that started no
//   transfer does it as it ends. The first to ask does it, once.
// - The links' own interrupt (InterruptLink, from any thread): ends the wait of whichever
//   link is open, serial or HID, and every later one until it is opened again. The cancel
//   uses it during the handshake; in the transfer only a second stop signal or QueryClose
//   does, since there the answer on its way is let in first.
// - m_stopSignals (UI thread only): stop signals during the update; the second interrupts
//   the link.

#include "Controls.h"
#include "ComPortMap.h"
#include "ConfigSearch.h"
#include "DeviceConfig.h"
#include "DeviceTable.h"
#include "FirmwareManifest.h"
#include "FileReader.h"
#include "HIDControl.h"
#include "HScrollListBox.h"
#include "HidDevice.h"
#include "NutDriverHandoff.h"
#include "NutPreflight.h"
#include "NutProof.h"
#include "Resource.h"
#include "SerialPort.h"
#include "UpdatePlan.h"
#include "UpdateJournal.h"
#include "WaitInterrupt.h"
#include "WorkerThread.h"
#include "XferS19.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CIniFile;

class CKorvanDlg {
public:
    // The working folder holds IAPConfigFile.ini, tmp.txt and tmp.bin. Every input file is
    // read through `reader`, once per step.
    CKorvanDlg(IDialogBackend& backend, IHidBus& hidBus, std::filesystem::path workingFolder,
               IFileReader& reader = SystemFileReader());
    ~CKorvanDlg();
    CKorvanDlg(const CKorvanDlg&) = delete;
    CKorvanDlg& operator=(const CKorvanDlg&) = delete;

    // --- what the face calls ---
    void DoDataExchange();
    bool OnInitDialog();
    void OnSysCommand(unsigned commandId, long param);
    void OnBnClickedCancelUpdate();
    // Safe from any thread: the wait for the UPS in progress on whichever link is open
    // ends now, and so does every later one until that link is opened again. The
    // procedure that was waiting reports it as a cancel.
    void InterruptLink();
    void OnBnClickedFile();
    void OnBnClickedUpdateFirmware();
    // "Update Firmware" rehearsed: every step up to, not including, the flash command. The
    // firmware and its manifest are checked, NUT is asked (its driver is left alone), what the
    // hand-off would do is told, and the link is opened and closed again (a serial port's
    // lock taken and released) unless NUT's driver holds it. Nothing is sent to the UPS. The
    // outcome is Checked when the update would go ahead, else Refused, NoLink or Cancelled;
    // LastPlan says what it would do.
    void CheckUpdateFirmware();
    const UpdatePlan& LastPlan() const { return m_plan; }
    // The operator asks to close the dialog. While a transfer runs, the operator is asked
    // to confirm; on yes the transfer is cancelled and waited for (the UI thread keeps
    // serving events). Returns whether the dialog may close now.
    bool QueryClose();
    // An update runs: its handshake or its transfer.
    bool IsTransferRunning() const;
    // Serve the UI thread until no update runs any more.
    void WaitForTransfer();
    // Where the configuration comes from, set before OnInitDialog: the working folder only
    // (the default), the search of the working folder, the user's and the system's folder,
    // or the one file the operator named (--config).
    enum class ConfigSource { WorkingFolder, Search, File };
    void ChooseConfiguration(ConfigSource source, std::optional<std::filesystem::path> file = std::nullopt);
    // "Open configuration...": the operator's file replaces the configuration read so far and
    // is read with every check of the start, as if the dialog started with it. The image
    // prepared under the old one is forgotten ("Update Firmware" disabled). Refused (false,
    // nothing changed) while a handler or an update runs; otherwise whether the file was
    // taken ("File" enabled).
    bool OpenConfiguration(const std::filesystem::path& file);
    // Whether OpenConfiguration would be taken now.
    bool CanOpenConfiguration() const { return !m_busy && !IsTransferRunning(); }
    // The file the configuration was read from; empty when none was found.
    const std::filesystem::path& ConfigurationFile() const { return m_configFile; }
    // Where the user's and the system's configuration lie, whose key pins hold whichever
    // configuration is in use (and which the search looks in): $XDG_CONFIG_HOME/korvan of
    // `environment` and `systemFolder`. Set before OnInitDialog; tests point them elsewhere.
    void SetSharedConfigPlaces(EnvironmentLookup environment, std::filesystem::path systemFolder);
    // --port: COMn is this device, whatever [PORTS] says.
    void MapComPort(int port, const std::string& device) { m_comPortMap.Set(port, device); }
    // The face's --nut NAME@HOST[:PORT] (instead of the configuration's) and --force.
    void SetNutPreflight(std::optional<std::string> ups, bool force);
    // How the operator runs the update again in this face, for the line after an update that
    // left the UPS in update mode ("Run the update again: ...").
    void SetRerunAdvice(std::string how) { m_rerunAdvice = std::move(how); }
    // The face's --manifest FILE (instead of FW.manifest beside the firmware), --require-manifest
    // (a firmware without one is refused, as REQUIREMANIFEST=1 of the configuration does) and
    // --allow-downgrade (the installed version may be newer than the manifest's).
    void SetManifestOptions(std::optional<std::filesystem::path> manifest, bool require, bool allowDowngrade);
    // The manifest that the last "Update Firmware" checked and held the update to; none
    // when the firmware had none. Its `version` is what the UPS should report afterwards.
    const std::optional<FirmwareManifest>& CheckedManifest() const { return m_checkedManifest; }
    // The face's --nut-timeout (the whole question to NUT) and --min-charge (battery.charge
    // in %, below which the update is refused).
    void SetNutLimits(std::chrono::milliseconds timeout, int minimumCharge);
    // The face's --accept-alarm, --accept-power-loss and --recover (see PreflightOverrides).
    void SetNutOverrides(bool acceptAlarm, bool acceptPowerLoss, bool recover);
    // The record of updates the face keeps (its update history); none: nothing is recorded
    // and no earlier update is looked up. It must outlive the dialog.
    void SetUpdateJournal(IUpdateJournal* journal) { m_journal = journal; }
    // The face's --no-handoff: NUT's driver is never stopped (as [NUT] HANDOFF=0).
    void DisableNutHandoff() { m_nutHandoff = false; }
    // How long the driver's start is retried after a completed transfer: the UPS restarts
    // into its new firmware meanwhile. After a cancel or a failure it is kNutRestartAfterFault.
    void SetNutRestartWindow(std::chrono::milliseconds window) { m_nutRestartWindow = window; }
    static constexpr std::chrono::seconds kDefaultNutRestartWindow{120};
    static constexpr std::chrono::seconds kNutRestartAfterFault{10};
    // What the last update did with NUT's driver, and what NUT said before it; empty when it
    // asked no NUT server. Safe from any thread.
    std::optional<NutHandoffRecord> LastNutHandoff() const;
    // After a whole transfer with NUT: the version the UPS must then report (the face's
    // --expect-version; none: the UPS back on line power with a version is the proof), and how
    // long NUT is asked before the update is called unverified.
    void SetExpectedVersion(std::optional<std::string> version) { m_expectedVersion = std::move(version); }
    // The driver's start after a completed transfer is retried as long as the proof waits.
    void SetProofTimeout(std::chrono::milliseconds timeout)
    {
        m_proofTimeout = timeout;
        m_nutRestartWindow = timeout;
    }
    // The face's --expect-version, else the checked manifest's version; none without either.
    std::optional<std::string> ExpectedVersion() const;

    // --- what the face may ask and set, besides pressing the buttons ---
    // Selects the interface item whose text is `name` exactly ("USB", "COM1".."COM30");
    // false, and the selection as it was, when there is none.
    bool SelectInterface(const std::string& name);
    // "File" and "Update Firmware" are enabled: the operator could press them now.
    bool CanChooseFile() const { return m_btnFile.IsWindowEnabled(); }
    bool CanUpdate() const { return m_btnUpdateFirmware.IsWindowEnabled(); }
    // Where each COMn lives, as the configuration maps it.
    const CComPortMap& ComPortMap() const { return m_comPortMap; }
    // The USB identity the HID link looks for: the first configured device's, when the
    // configuration read has one.
    ConfiguredUpsId ConfiguredHidIdentity() const;
    // The parameters in force, from the last device section read.
    static const CIapParams& ActiveParams() { return g_IapParams; }
    // What the last signature check accepted: the firmware file's SHA-256 and the key's
    // fingerprint, in lower-case hex; empty when it accepted nothing.
    struct VerifiedIdentity {
        std::string firmwareSha256;
        std::string keyFingerprint;
    };
    const VerifiedIdentity& LastVerified() const { return m_verifiedIdentity; }
    // The application icon's resource name; the face draws it.
    const std::string& IconName() const { return m_hIcon; }

    // What the face does after a stop signal (StopSignals) or SIGHUP.
    enum class SignalOutcome {
        Continue,       // nothing changes: a hang-up while an update runs lets it run to its end
        EndAfterUpdate, // the update is being cancelled: end once it has ended
        EndNow,         // no update runs: end at once
    };
    // On the UI thread. The first stop signal during an update is "Cancel Update"; a
    // second one also stops waiting for the UPS. The link is restored by the update's own
    // ending either way.
    SignalOutcome OnTerminationSignal(int signo);

    // --- the procedure ---
    void SetControlFonts();
    // A line of the log; bytes from outside (a UPS's answer, a path) are escaped, so that no
    // text can start a line of its own.
    void AppendLog(const std::string& text, LogLevel level = LogLevel::Info);
    // Tells the face what happened, in order with the log lines before it, from any thread.
    void Report(UpdateEvent event);
    // `cause`: the procedure's own line for what went wrong, and at which frame, when it knows.
    void ReportOutcome(UpdateStatus status, const std::string& cause = {}, int frame = 0);
    static DeviceIdentity IdentifyOpenedDevice(const std::string& path, bool hid);
    void LoadDeviceConfig();
    void OpenSelectedInterface();
    int PrepareFlashImage(std::string path, int mode);
    // Reads the image file into m_pImageBuf and maps it (MapImage).
    int LoadImageFile(const std::string& name, int mode);
    // Points the record cursor for the active RAWDATASIZE at the image in m_pImageBuf: its
    // length, or -1 when there is none, no link is open, or it is not whole records.
    int MapImage(int mode);
    bool VerifyFirmwareSignature(std::string firmwarePath);
    // Before any link is opened, for "Update Firmware" and for whoever checks the inputs of
    // an update ahead of it: the file chosen with "File" (the label's) is authentic, the
    // image was prepared from those very bytes, and tmp.bin is that image, loaded for the
    // transfer. Tells the operator what is wrong when not (box, log lines).
    bool CheckChosenFirmware();
    // After a failed check: a log line naming the file that could not be read, if one
    // could not.
    void LogSignatureFileProblem();
    // At "Update Firmware", before any link is opened: tmp.bin read once and held against
    // the digest of the image written at "File"; those bytes are the ones the transfer
    // sends. Tells the operator when it is not the image prepared.
    bool LoadCheckedImage();
    // The image loaded for a transfer is the tmp.bin written by the last preparation.
    bool LoadedImageIsPrepared() const;
    // 1 when the UPS answered and SerialUpdateThread was started, 0 when it did not
    // answer, -1 when the operator cancelled the handshake.
    int CheckSerialReady(int commandLength);
    static unsigned SerialUpdateThread(void* param);
    static unsigned HidUpdateThread(void* param);

    // Application message box: the application's name as caption.
    MsgResult AppMessageBox(const std::string& text, MsgIcon icon = MsgIcon::Warning,
                            MsgButtons buttons = MsgButtons::Ok);
    // A box owned by the dialog with a caption of its own.
    MsgResult DlgMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons = MsgButtons::Ok,
                            MsgIcon icon = MsgIcon::None);

    // Reads the [SECURITY] pins of the configuration into m_trustedKeyPins.
    void LoadTrustedKeyPins(const CIniFile& ini);
    // The key pins of the user's and the system's configuration, where they are not the
    // configuration in use (`inUse`), system's first: the places that pin keys, as read.
    struct PinPlace {
        std::filesystem::path file;
        std::vector<std::string> pins; // as configured; a file that cannot be read pins its problem
        std::vector<std::string> unreadable; // KEYPINn keys whose value is no fingerprint
        std::string problem;                 // why the file could not be read
        bool requiresManifest = false;       // REQUIREMANIFEST=1 of its [SECURITY]
    };
    std::vector<PinPlace> ReadPinPlaces(const std::filesystem::path& inUse);
    // Their lines for the log.
    void ReportPinPlaces(const std::vector<PinPlace>& places);
    // m_trustedKeyPins (the configuration's) narrowed by the places' pins above them.
    void NarrowTrustedKeyPins(const std::vector<PinPlace>& places);

    static const char* AppName() { return "korvan"; }
    const std::filesystem::path& WorkingFolder() const { return m_workingFolder; }
    std::filesystem::path WorkingFile(const std::string& name) const;
    // tmp.txt and tmp.bin: in the working folder, or in the cache folder when the working
    // folder cannot be written (chosen by OnInitDialog, said in the log).
    std::filesystem::path ScratchFile(const std::string& name) const;
    const std::filesystem::path& ScratchFolderPath() const { return m_scratchFolder; }

    enum { STATE_SEND_FRAME = 0, STATE_READ_ANSWER = 1 };

    // --- members, in the order of the dialog's member table ---
    CStatic m_staticFileName;
    CButton m_btnUpdateFirmware;
    CButton m_btnFile;
    CButton m_btnCancelUpdate;
    CProgressCtrl m_progressCtrl;
    CStatic m_staticPercent;
    CHScrollListBox m_listLog;
    CComboBox m_comboInterface;
    LinkKind m_nInterfaceType = LinkKind::None; // the link OpenSelectedInterface opened
    int m_nSendOffset = 0;
    int m_bUpdateReady = 0;
    std::atomic<int> m_bCancelUpdate{0};
    int m_nComPort = 0;
    CSerialPort m_SerialPort;
    CHIDControl m_HidDevice;
    std::uint32_t m_dwUpdateThreadId = 0;
    std::vector<std::uint8_t> m_pImageBuf;
    int m_nImageSize = 0;
    int m_nSessionState = 0;
    int m_nRetryCount = 0;
    CXferS19 m_XferS19;
    unsigned m_nDeviceCount = 0;
    CWorkerThread m_hHidThread;
    CWorkerThread m_hSerialThread;
    // Runs the handshake's waiting steps while the UI thread keeps serving events.
    CWorkerThread m_handshakeThread;
    const std::uint8_t* m_pRecord64 = nullptr;
    const std::uint8_t* m_pRecord32 = nullptr;
    const std::uint8_t* m_pRecord16 = nullptr;
    std::array<CDeviceConfig, 128> m_IapDevices{};
    std::array<char, 65> m_RecvBuf{};
    std::string m_hIcon; // the application icon's resource name; the face draws it

    // Where COMn lives ([PORTS] of the configuration).
    CComPortMap m_comPortMap;
    // The UPS's name at the NUT server ([NUT] UPS= or the face's --nut); none: no preflight.
    std::optional<std::string> m_nutUps;
    bool m_forcePreflight = false;
    std::chrono::milliseconds m_nutTimeout = kDefaultNutTimeout;
    int m_minimumCharge = kDefaultMinimumCharge;
    // Set by a cancel: ends the wait for the NUT server at once.
    CWaitInterrupt m_nutCancel;
    PreflightOverrides m_nutOverrides;
    // [NUT] HANDOFF (default on) and the face's --no-handoff.
    bool m_nutHandoff = true;
    bool m_nutHandoffConfigured = true;
    std::chrono::milliseconds m_nutRestartWindow = kDefaultNutRestartWindow;
    // What the preflight read, for the hand-off and whoever judges the update after it.
    std::optional<NutReading> m_nutReading;
    // The hand-off of this update; the worker that ends the transfer gives the driver back.
    std::unique_ptr<CNutDriverHandoff> m_handoff;
    mutable std::mutex m_handoffMutex;
    // How the last update ended, for how long the driver's start is retried.
    std::atomic<bool> m_transferCompleted{false};
    std::optional<std::string> m_expectedVersion;
    std::chrono::milliseconds m_proofTimeout = kDefaultProofTimeout;
    // SHA-256 fingerprints of the trusted firmware keys ([SECURITY] of the configuration).
    std::vector<std::string> m_trustedKeyPins;
    // Digests taken when the image was prepared: of the firmware file's signed form and of
    // the tmp.bin written from it. Empty when no image is prepared.
    std::vector<unsigned char> m_preparedFirmwareDigest;
    std::vector<unsigned char> m_preparedImageDigest;
    // Digest of the signed form that the last VerifyFirmwareSignature found authentic;
    // empty when it failed.
    std::vector<unsigned char> m_verifiedFirmwareDigest;
    // "PATH: why" for the firmware, key or signature file that the last
    // VerifyFirmwareSignature could not read; empty when each was read.
    std::string m_signatureFileProblem;

private:
    enum { kHandshakeCancelled = -1, kHandshakeUnanswered = 0, kHandshakeReady = 1 };
    // The press of "Update Firmware", or its rehearsal (CheckUpdateFirmware).
    void PressUpdateFirmware(bool rehearsal);
    // The rehearsal's steps after the firmware and NUT's view were found good.
    void RehearseUpdate();
    // What the rehearsal found of the image and the link's figures, into m_plan.
    void PlanFrames();
    // FLASHCMD ends in "#"; false after the box and the line.
    bool FlashCommandUsable();
    void StartUpdate();
    void StartHidUpdate();
    // The handshakes' steps; they run on m_handshakeThread.
    int SerialHandshake(int commandLength);
    int SerialHandshakeAttempts(int commandLength, bool updateMode);
    int HidHandshake();
    // Runs `steps` on m_handshakeThread and serves the UI thread until they are done.
    int RunWaitingSteps(std::function<int()> steps);
    void LoadNutPreflight(const CIniFile& ini);
    // After the outcome of an update that entered update mode and did not succeed: the
    // lines that tell the operator not to power the UPS off and to run the update again.
    void AdviseRerunAfter(const UpdateEvent& event);
    // The UPS the selected interface leads to, as far as it can be known before the link
    // opens: the serial port's device, or the first HID device that is the configured UPS.
    DeviceIdentity ChosenUps();
    // First thing at "Update Firmware": when the last update of that UPS was cut short, the
    // operator is told (box, then lines) that this one finishes it, and the NUT preflight
    // goes on as with --recover.
    void WarnOfCutShortUpdate();
    // Right before the flash command: the journal records the start, on the disk.
    void RecordUpdateStart();
    // The handshake failed: what the UPS last answered to the flash command, when that was not
    // the ready answer, or that nothing came back.
    void LogFlashCommandAnswer();
    // With two UPSes of the configured model plugged in, which one the HID link took.
    void LogOtherHidMatches(UpsUsbId ups);
    // "Hint: …": what was found and what to do, after a failure line.
    void Hint(const std::string& text);
    // Asks NUT whether the UPS may be flashed now; false after the refusal's box and line.
    bool NutPreflightAllows();
    // The firmware manifest beside the chosen firmware (or the face's), read once and checked
    // right after the firmware's signature: signed under the firmware's key, for this
    // firmware and this configuration. Absent and not required: true. False after the
    // refusal's box and line.
    bool CheckFirmwareManifest();
    // The checked manifest's rules on what NUT said of the UPS; false after the refusal's
    // box and line. No --force overrides them.
    bool ManifestAllowsUps(const NutReading& reading);
    // Box and log line of a manifest's refusal; always false.
    bool RefuseByManifest(const std::string& refusal);
    // REQUIREMANIFEST of the configuration in use and of the places above it.
    void LoadManifestRequirement(const CIniFile& ini, const std::vector<PinPlace>& places);
    // After the preflight, before the link opens: NUT's driver lets the link's device go.
    // False when it holds it and could not be stopped (refused, told).
    bool HandOverNutDriver();
    // What HandOverNutDriver would do, into m_plan and the log, without touching the driver.
    // False when it would refuse; `driverHoldsLink`: the driver would be stopped to free the link.
    bool PlanNutHandoff(bool& driverHoldsLink);
    // Why NUT's driver is not handed over at all (HANDOFF=0, --no-handoff); none when it is.
    std::optional<std::string> NutHandoffOff() const;
    // The refusal when NUT's driver holds the link and cannot be stopped; always false.
    bool RefuseHeldByNutDriver();
    // The serial device the selected COM item names; empty for USB.
    std::string SelectedSerialDevice() const;
    // Starts NUT's driver again if this update stopped it; once, from whichever end of the
    // update comes first (any thread).
    void GiveNutDriverBack();
    bool NutDriverHeld() const;
    // The last step of a transfer's worker, whatever way the transfer ended.
    unsigned EndedTransfer(unsigned result);

public:
    // On the transfer's worker, once the end frame is sent: with NUT, waits until it shows the
    // UPS back running the firmware it was sent (Success) or gives up (Unverified); without
    // NUT, Success at once. `reason`: why it is unverified.
    UpdateStatus ProveUpdate(std::string& reason);

private:
    // Waits unless or until the operator cancels; false when cancelled.
    bool PauseUnlessCancelled(std::chrono::milliseconds pause);
    // The handshake was cancelled: tell the operator and put the session controls away.
    void HandshakeCancelled();
    void ShowCancelForHandshake(bool show);
    // At "Update Firmware": the file whose signature was just checked must be the one the
    // image was prepared from. Tells the operator when not.
    bool VerifiedFileIsPrepared();
    void ForgetPreparedDigests();
    void ChooseScratchFiles();
    // A configuration fault: the box, then the log lines. RefuseConfig also puts "File"
    // and the interface choice away, since nothing can be prepared or sent.
    void ReportConfigFault(const char* boxText, const std::vector<std::string>& lines);
    void ReportConfigurationRead();
    // "UPS ready for firmware update": the UPS waits for frames from here on.
    void EnteredUpdateMode();
    void RefuseConfig(const char* boxText, const std::vector<std::string>& lines);

    IDialogBackend& m_backend;
    IFileReader& m_fileReader;
    IHidBus& m_hidBus;
    IUpdateJournal* m_journal = nullptr;
    // The device the last link opened, as the log named it.
    DeviceIdentity m_openedDevice;
    // This press follows an update of the same UPS that was cut short.
    bool m_recoverImplied = false;
    // The flash command as sent: FLASHCMD with its final '#' as a carriage return.
    std::string m_flashCommand;
    // The last answer to it that brought any bytes, while the handshake runs (its thread
    // writes, the UI thread reads once the steps are done); unset when none did.
    std::optional<std::string> m_flashAnswer;
    std::filesystem::path m_workingFolder;
    std::filesystem::path m_scratchFolder;
    VerifiedIdentity m_verifiedIdentity;
    // The key file's bytes that the last successful signature check read: the manifest is
    // checked under this very key.
    std::vector<std::uint8_t> m_verifiedKeyPem;
    // SHA-256 of the device description of the configuration in use (DeviceDescription.h).
    std::string m_configDescriptionSha256;
    std::optional<std::filesystem::path> m_manifestOption;
    bool m_requireManifestOption = false;
    bool m_allowDowngrade = false;
    // Where a manifest is required: the configuration files that say REQUIREMANIFEST=1.
    std::vector<std::filesystem::path> m_manifestRequiredBy;
    std::optional<FirmwareManifest> m_checkedManifest;
    std::filesystem::path m_signatureFileMissing;
    ConfigSource m_configSource = ConfigSource::WorkingFolder;
    std::optional<std::filesystem::path> m_chosenConfig;
    std::filesystem::path m_configFile;
    EnvironmentLookup m_environment = ProcessEnvironment;
    std::filesystem::path m_systemConfigFolder = "/etc/korvan";
    // Set while a handler runs the preparation or the update start, so that events served
    // meanwhile cannot start "File" or "Update Firmware" again.
    bool m_busy = false;
    // From the press of "Update Firmware" until its handler returns.
    std::atomic<bool> m_startingUpdate{false};
    // While the handshake waits: a cancel also ends the wait on the link.
    std::atomic<bool> m_handshaking{false};
    std::mutex m_cancelMutex;
    std::condition_variable m_cancelWake;
    // Stop signals received during the running update.
    int m_stopSignals = 0;
    // The UPS answered the flash command of the update under way (set on the UI thread, read
    // by the worker that reports the outcome).
    std::atomic<bool> m_inUpdateMode{false};
    // What the last rehearsal found (CheckUpdateFirmware).
    UpdatePlan m_plan;
    std::string m_rerunAdvice = "choose the firmware file with \"File\", then press \"Update Firmware\"";
};

// The one dialog; set by OnInitDialog. The workers reach the dialog only through it.
extern CKorvanDlg* g_pMainDlg;
