// SPDX-License-Identifier: MIT
#pragma once
// The main dialog's window. Every way of closing it (the Exit button, Enter, Esc, the
// title bar's close button, the window menu's Close) asks one question before it closes.
// Linux window managers keep the title-bar menu to themselves, so the window menu with
// "Close" and the about entry opens on a right click on the dialog's background.

#include <QDialog>
#include <QMenu>

#include <functional>

class CMainWindow : public QDialog {
public:
    CMainWindow();

    // Asked before the window closes; false keeps it open. Unset: close at once.
    void SetCloseQuery(std::function<bool()> query) { m_closeQuery = std::move(query); }
    // True while an update runs. Then Enter and Esc do nothing in this window: a key
    // pressed by habit must not end an update (the Exit button and the title bar still
    // ask the close question).
    void SetUpdateRunning(std::function<bool()> running) { m_updateRunning = std::move(running); }
    // Receives the window menu's commands other than Close (the about entry's).
    void SetSysCommandHandler(std::function<void(unsigned)> handler) { m_sysCommand = std::move(handler); }

    // The window may grow beyond the template's size, never shrink below it. The controls
    // keep their template rectangles; `control` (the log) takes the extra room, growing
    // from `templateRect`.
    void SetGrowingControl(QWidget* control, QRect templateRect);

    // The window menu: "Close", a separator, then the about entry.
    QMenu* WindowMenu() { return &m_menu; }

    // Closing by any way ends here.
    void RequestClose(int result);
    // Closes without asking (the update has ended, or none runs).
    void CloseNow() { QDialog::done(Rejected); }

    void accept() override { RequestClose(Accepted); }
    void reject() override { RequestClose(Rejected); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu m_menu;
    QWidget* m_growing = nullptr;
    QRect m_growingRect;
    std::function<bool()> m_closeQuery;
    std::function<bool()> m_updateRunning;
    std::function<void(unsigned)> m_sysCommand;
    bool m_closing = false;
};
