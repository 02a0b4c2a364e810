// SPDX-License-Identifier: MIT
#include "QtDialogFace.h"

#include "QtText.h"
#include "WindowMenuEntries.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <charconv>

namespace {

// The port number of an item "COMn", 0 for any other text.
int ComPortOfItem(const std::string& text)
{
    constexpr std::string_view prefix = "COM";
    // The bare prefix is refused too, so at least one character is left to parse.
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return 0;
    int port = 0;
    const char* first = text.data() + prefix.size();
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, port);
    // The number must fill the rest of the text: "COM12" gives 12, while "COM3x", "COM0", "COM-1"
    // and a number too large for int all give 0.
    return error == std::errc() && end == last && port > 0 ? port : 0;
}

void SetDeviceTooltips(QComboBox* combo, const CComPortMap& ports)
{
    // Reads the item's data rather than its visible text. Items that name no port are passed over
    // and keep the tooltip they had.
    for (int i = 0; i < combo->count(); ++i)
        if (int port = ComPortOfItem(ToStdString(combo->itemData(i).toByteArray())))
            combo->setItemData(i, ToQString(ports.DevicePath(port)), Qt::ToolTipRole);
    // With nothing selected the index is -1, which has no data, so the field's tooltip becomes
    // empty.
    combo->setToolTip(combo->itemData(combo->currentIndex(), Qt::ToolTipRole).toString());
}

QMetaObject::Connection ShowDeviceTooltips(QComboBox* combo, const CComPortMap& ports)
{
    SetDeviceTooltips(combo, ports);
    // The field names the device of the item it shows.
    auto follow = [combo](int index) { combo->setToolTip(combo->itemData(index, Qt::ToolTipRole).toString()); };
    // The handler reads the tooltip from the item at the time of the change. SetDeviceTooltips()
    // can therefore renew the items later without a new connection, and must not be replaced by
    // calling this function again, which would connect twice.
    return QObject::connect(combo, &QComboBox::currentIndexChanged, combo, follow);
}

} // namespace

CQtDialogBinding::CQtDialogBinding(CQtDialogBackend& backend, CKorvanDlg& dlg) : m_backend(backend)
{
    // A control the backend does not have is skipped. Every connection is kept for the destructor,
    // because the handlers refer to the dialog and the backend, which the widgets know nothing
    // about.
    struct Press {
        int id;
        void (CKorvanDlg::*handler)();
    };
    for (Press press : {Press{IDC_BUTTON_FILE, &CKorvanDlg::OnBnClickedFile},
                        Press{IDC_BUTTON_CANCEL, &CKorvanDlg::OnBnClickedCancelUpdate}}) {
        if (auto* button = backend.ControlAs<QPushButton>(press.id))
            m_connections.push_back(QObject::connect(button, &QPushButton::clicked, button,
                                                     [&dlg, handler = press.handler] { (dlg.*handler)(); }));
    }
    // Connected apart from the other buttons, since the handler may run only after the operator
    // has agreed.
    if (auto* button = backend.ControlAs<QPushButton>(IDC_BUTTON_UPDATE))
        m_connections.push_back(QObject::connect(button, &QPushButton::clicked, button, [&backend, &dlg] {
            if (ConfirmUpdate(backend))
                dlg.OnBnClickedUpdateFirmware();
        }));
    CMainWindow& window = backend.MainWindow();
    if (auto* exit = backend.ControlAs<QPushButton>(IDOK))
        m_connections.push_back(QObject::connect(exit, &QPushButton::clicked, &window, &CMainWindow::accept));
    // These three callbacks hold a reference to the dialog, so the destructor has to clear them.
    window.SetCloseQuery([&dlg] { return dlg.QueryClose(); });
    window.SetUpdateRunning([&dlg] { return dlg.IsTransferRunning(); });
    window.SetSysCommandHandler([&dlg](unsigned command) { dlg.OnSysCommand(command, 0); });

    // There is no minimised-icon painting or drag icon on Linux: the window icon is what
    // the desktop shows.
    backend.SetIcon(IconResource(dlg.IconName()));

    if (auto* combo = backend.ControlAs<QComboBox>(IDC_COMBO_INTERFACE))
        m_connections.push_back(ShowDeviceTooltips(combo, dlg.ComPortMap()));

    QMenu* menu = window.WindowMenu();
    m_entries.push_back(menu->addSeparator());
    QAction* open = menu->addAction(QStringLiteral("Open configuration\u2026"));
    m_entries.push_back(open);
    m_connections.push_back(QObject::connect(open, &QAction::triggered, open, [&backend, &dlg] {
        // The port map may differ after another configuration, so the tooltips are written again,
        // but only if one was opened.
        if (OpenConfigurationFile(backend, dlg))
            if (auto* combo = backend.ControlAs<QComboBox>(IDC_COMBO_INTERFACE))
                SetDeviceTooltips(combo, dlg.ComPortMap());
    }));
    // The same entry from the notice line, for an operator who never opens the window menu.
    QLabel* notice = backend.Notice().Label();
    // Triggers the menu's action, so both ways share one handler. The action's enabled state is
    // renewed only when the menu opens, so the link asks the dialog itself at the moment it is
    // pressed.
    m_connections.push_back(QObject::connect(notice, &QLabel::linkActivated, open, [open, &dlg] {
        if (dlg.CanOpenConfiguration())
            open->trigger();
    }));
    QAction* copy = menu->addAction(QStringLiteral("Copy log"));
    m_entries.push_back(copy);
    m_connections.push_back(QObject::connect(copy, &QAction::triggered, copy, [&backend] { CopyLog(backend); }));
    QAction* save = menu->addAction(QStringLiteral("Save log\u2026"));
    m_entries.push_back(save);
    m_connections.push_back(QObject::connect(save, &QAction::triggered, save, [&backend] { SaveLog(backend); }));
    // Another configuration while an update runs would change the layout under it.
    m_connections.push_back(QObject::connect(menu, &QMenu::aboutToShow, open,
                                             [open, &dlg] { open->setEnabled(dlg.CanOpenConfiguration()); }));
}

// Undoes the constructor: connections first, so that no handler can run during the rest, then the
// menu entries, then the window's callbacks. Afterwards the window no longer refers to the dialog,
// and another binding can be made without doubling the entries.
CQtDialogBinding::~CQtDialogBinding()
{
    for (const QMetaObject::Connection& c : m_connections)
        QObject::disconnect(c);
    for (QAction* entry : m_entries) {
        m_backend.MainWindow().WindowMenu()->removeAction(entry);
        delete entry;
    }
    m_backend.MainWindow().SetCloseQuery({});
    m_backend.MainWindow().SetUpdateRunning({});
    m_backend.MainWindow().SetSysCommandHandler({});
}

bool ConfirmUpdate(CQtDialogBackend& backend)
{
    // Closing the box without a button counts as No, so the update starts only on a clear Yes.
    return backend.MessageBox("Updating the firmware stops the UPS's normal work: the loads it powers may lose "
                              "power until the update has ended.\n"
                              "Do not power off the UPS or unplug the cable while it runs.\n"
                              "Update the firmware now?",
                              CKorvanDlg::AppName(), MsgButtons::YesNo, MsgIcon::Question) == MsgResult::Yes;
}

void CloseOnSignal(CQtDialogBackend& backend, CKorvanDlg& dlg, int signo)
{
    // Continue leaves the window open; the other two outcomes go on to CloseNow(), one of them
    // only after the transfer has ended.
    switch (dlg.OnTerminationSignal(signo)) {
    case CKorvanDlg::SignalOutcome::Continue: return;
    case CKorvanDlg::SignalOutcome::EndAfterUpdate:
        // Served here: the cancel line, the reset of the controls, a second signal.
        dlg.WaitForTransfer();
        break;
    case CKorvanDlg::SignalOutcome::EndNow: break;
    }
    backend.MainWindow().CloseNow();
}

// The posted call may still be queued when the binding is gone, so it holds its own share of the
// flag instead of a pointer to the binding. The flag is cleared and tested on the GUI thread and
// needs no lock. m_active must stay declared before m_watch, whose handler copies it.
CQtSignalBinding::CQtSignalBinding(CQtDialogBackend& backend, CKorvanDlg& dlg)
    : m_active(std::make_shared<bool>(true)), m_watch(WatchedSignals(), [&backend, &dlg, active = m_active](int signo) {
          backend.Ui().Post([&backend, &dlg, active, signo] {
              if (*active)
                  CloseOnSignal(backend, dlg, signo);
          });
      })
{
}

void RunQtDialog(CQtDialogBackend& backend, CKorvanDlg& dlg)
{
    CQtDialogBinding binding(backend, dlg);
    // Made after the dialog binding and so destroyed before it: no signal is served once the
    // window's callbacks are cleared.
    const CQtSignalBinding signalBinding(backend, dlg);
    CMainWindow& window = backend.MainWindow();
    // The first tab-stop control has the focus when the dialog opens.
    if (QWidget* first = backend.Control(IDC_COMBO_INTERFACE))
        first->setFocus();
    window.exec();
}
