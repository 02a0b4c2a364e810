// SPDX-License-Identifier: MIT
#pragma once
// The Qt face's controls: the main dialog's widgets built from its template, message
// boxes, the file-open dialog and the about box. All methods but Ui() run on the GUI
// thread (the control handles carry other threads' calls over).

#include "DialogBackend.h"
#include "MainWindow.h"
#include "NoticeLine.h"
#include "QtItemStorage.h"
#include "QtUiThread.h"
#include "DialogTemplate.h"

#include <QIcon>

#include <functional>

#include <map>
#include <memory>

class CQtDialogBackend : public IDialogBackend {
public:
    // Needs a QApplication; builds the (hidden) main dialog.
    CQtDialogBackend();
    ~CQtDialogBackend() override;

    IUiThread& Ui() override { return m_ui; }

    void EnableWindow(int id, bool enable) override;
    bool IsWindowEnabled(int id) override;
    void ShowWindow(int id, bool show) override;
    bool IsWindowVisible(int id) override;
    void SetWindowText(int id, const std::string& text) override;
    std::string GetWindowText(int id) override;
    void SetFont(int id, const FontSpec& font) override;

    int ItemCount(int id) override;
    std::string ItemText(int id, int index) override;
    void InsertItem(int id, int index, const std::string& text) override;
    void RemoveItem(int id, int index) override;
    void ClearItems(int id) override;
    // For the editable combo box: -1 once the operator has typed a text that is not the
    // selected item's.
    int SelectedItem(int id) override;
    void SelectItem(int id, int index) override;

    int GetHorizontalExtent(int id) override;
    void SetHorizontalExtent(int id, int extent) override;
    int MeasureText(int id, const std::string& text, bool expandTabs) override;
    bool HasTabStops(int id) override;

    void SetPos(int id, int pos) override;
    int GetPos(int id) override;

    MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                         MsgIcon icon) override;
    std::optional<std::string> GetOpenFileName(const FileOpenRequest& request) override;
    void ShowAboutBox() override;
    void Report(const UpdateEvent& event) override;

    CMainWindow& MainWindow() { return *m_window; }
    // The line below the template's controls that tells the operator what the events mean.
    CNoticeLine& Notice() { return *m_notice; }
    // The next file dialog, to open or to save, answers this path without being shown (the
    // demo's "File", the tests' "Save log...").
    void AnswerNextFileDialog(std::string path) { m_nextFile = std::move(path); }
    // The platform's save dialog: the path (the file system's bytes) or nothing when cancelled.
    std::optional<std::string> GetSaveFileName(const QString& title, const QString& suggested);
    // --yes: every message box takes its default answer (OK, Yes, or No where No is the
    // default) without waiting for the operator. Its text still reaches the observer.
    void AnswerBoxesWithDefault(bool yes) { m_answerDefault = yes; }
    // Sees each log line as it is added and each message box as "[caption] text", in the
    // order the operator sees them, on the GUI thread.
    void SetTranscriptObserver(std::function<void(const std::string&)> observer) { m_observer = std::move(observer); }
    // Sees what the procedure reports, in the same order, on the GUI thread.
    void SetEventObserver(std::function<void(const UpdateEvent&)> observer) { m_eventObserver = std::move(observer); }
    // The widget of a control of the main dialog, nullptr for an unknown id.
    QWidget* Control(int id) const;
    template <class W> W* ControlAs(int id) const { return dynamic_cast<W*>(Control(id)); }

    // The application icon: the window's and the about box's.
    void SetIcon(const QIcon& icon);

private:
    struct Entry {
        QWidget* widget;
        const ControlTemplate* control;
        std::unique_ptr<CQtItemStorage> items; // for a list box or combo box
    };
    CQtItemStorage* Items(int id) const;

    CQtUiThread m_ui;
    QIcon m_icon;
    std::unique_ptr<CMainWindow> m_window;
    std::unique_ptr<CNoticeLine> m_notice;
    std::map<int, Entry> m_controls;
    std::optional<std::string> m_nextFile;
    bool m_answerDefault = false;
    std::function<void(const std::string&)> m_observer;
    std::function<void(const UpdateEvent&)> m_eventObserver;
};

// The icon of a resource name (the dialog's m_hIcon).
QIcon IconResource(const std::string& name);
