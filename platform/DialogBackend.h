// SPDX-License-Identifier: MIT
#pragma once
// What a face (Qt widgets, in-memory controls) provides to the dialog: the controls,
// message boxes, the file-open dialog and the UI thread. Every method but Ui() is called
// on the UI thread only; the control handles marshal calls from other threads.

#include "LogLevel.h"
#include "UiThread.h"
#include "UpdateEvent.h"

#include <optional>
#include <string>

enum class MsgIcon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: "No" is the default button (Enter answers no).
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoDefaultNo };
enum class MsgResult { Ok, Cancel, Yes, No };

const char* ToString(MsgIcon icon);

struct FontSpec {
    std::string face;
    int height = 0; // cell height in logical units (pixels at 96 dpi)
    int weight = 400;
    bool italic = false;
};

struct FileOpenRequest {
    std::string filter; // "Text (*.a;*.b)|*.a;*.b|All Files (*.*)|*.*||"
    std::string defaultExt;
    std::string initialName;
    bool createPrompt = false; // offer to create a file that does not exist
};

class IDialogBackend {
public:
    virtual ~IDialogBackend() = default;

    virtual IUiThread& Ui() = 0;

    // Any control
    virtual void EnableWindow(int id, bool enable) = 0;
    virtual bool IsWindowEnabled(int id) = 0;
    virtual void ShowWindow(int id, bool show) = 0;
    virtual bool IsWindowVisible(int id) = 0;
    virtual void SetWindowText(int id, const std::string& text) = 0;
    virtual std::string GetWindowText(int id) = 0;
    virtual void SetFont(int id, const FontSpec& font) = 0;

    // Item storage of combo boxes and list boxes. The list-box rules (index checks, sorted
    // insertion, where the selection goes) live in the control handles, over these; they
    // are called with indexes in range only. An insertion or removal may leave the
    // selection anywhere: the handle sets it right afterwards.
    virtual int ItemCount(int id) = 0;
    virtual std::string ItemText(int id, int index) = 0;
    virtual void InsertItem(int id, int index, const std::string& text) = 0; // 0 <= index <= count
    virtual void RemoveItem(int id, int index) = 0;
    virtual void ClearItems(int id) = 0;
    virtual int SelectedItem(int id) = 0;           // -1 for none
    virtual void SelectItem(int id, int index) = 0; // -1 for none

    // List box horizontal extent and text measurement in the list's own font
    virtual int GetHorizontalExtent(int id) = 0;
    virtual void SetHorizontalExtent(int id, int extent) = 0;
    virtual int MeasureText(int id, const std::string& text, bool expandTabs) = 0;
    virtual bool HasTabStops(int id) = 0;

    // Progress bar
    virtual void SetPos(int id, int pos) = 0;
    virtual int GetPos(int id) = 0;

    // Dialogs. The caption is given in full (the application name for application boxes).
    virtual MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                                 MsgIcon icon) = 0;
    virtual std::optional<std::string> GetOpenFileName(const FileOpenRequest& request) = 0;
    virtual void ShowAboutBox() = 0;

    // What happened, in the order of the log lines and boxes around it.
    virtual void Report(const UpdateEvent& event) = 0;
    // The level of the line that the log list `id` gets next, told just before it is inserted
    // in the same step on the UI thread. A face that draws every line alike may ignore it.
    virtual void NextLineLevel(int /*id*/, LogLevel /*level*/) {}
};
