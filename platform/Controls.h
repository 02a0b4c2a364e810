// SPDX-License-Identifier: MIT
#pragma once
// Thin handles on the dialog's controls, named after the toolkit classes the dialog was
// designed with. A call from a thread other than the UI thread runs on the UI thread and
// waits for it, except the display updates that return nothing and that a transfer makes
// for every frame (texts, progress, log lines): those are queued to the UI thread in order
// and not waited for, so that the frames on the line never wait for the screen. The UI
// thread serves its queue in order, so the operator sees them in the order they were made,
// before anything that is waited for later (a message box, say).

#include "DialogBackend.h"

#include <string>

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd() = default;
    void Attach(IDialogBackend* backend, int id)
    {
        m_backend = backend;
        m_id = id;
    }
    int GetDlgCtrlID() const { return m_id; }
    bool IsBound() const { return m_backend != nullptr; }

    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const;
    void ShowWindow(bool show);
    bool IsWindowVisible() const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void SetFont(const FontSpec& font);

protected:
    template <class F> auto Call(F&& f) const
    {
        return m_backend->Ui().Invoke([this, &f] { return f(*m_backend); });
    }
    // Runs at once on the UI thread, queued from any other; `f` gets the backend and the
    // control's id and must own what it uses.
    template <class F> void Queue(F f) const
    {
        IDialogBackend* backend = m_backend;
        int id = m_id;
        if (backend->Ui().IsCurrent())
            f(*backend, id);
        else
            backend->Ui().Post([backend, id, f = std::move(f)]() mutable { f(*backend, id); });
    }
    IDialogBackend* m_backend = nullptr;
    int m_id = 0;
};

class CButton : public CWnd {};
class CStatic : public CWnd {};

class CProgressCtrl : public CWnd {
public:
    void SetPos(int pos);
    int GetPos() const;
};

// What the list box and the combo box share: items, one selection, and the rules of the
// Windows controls for them, kept here once over the backend's item storage so that no
// face can differ. The selection follows its item when items are inserted or deleted
// before it; deleting the selected item or resetting the content leaves none selected.
class CItemList : public CWnd {
public:
    int GetCount() const;
    int GetCurSel() const;
    // -1 or an index out of range clears the selection and returns -1.
    int SetCurSel(int index);

    static constexpr int LB_ERR = -1;
    static constexpr int LB_ERRSPACE = -2;

protected:
    // The rules with the backend in hand, on the UI thread, for handles that add to them.
    // -1 inserts at the end; an index past the end fails with LB_ERR.
    static int InsertAt(IDialogBackend& b, int id, int index, const std::string& text);
    // Sorted in by bytes, after its equals (the sort style of both of the dialog's lists).
    static int InsertSorted(IDialogBackend& b, int id, const std::string& text);
    // The count left, or LB_ERR.
    static int DeleteAt(IDialogBackend& b, int id, int index);
    static void DeleteAll(IDialogBackend& b, int id);
    static int SelectAt(IDialogBackend& b, int id, int index);
    // The empty text for an index out of range.
    static std::string TextAt(IDialogBackend& b, int id, int index);

private:
    static void KeepSelection(IDialogBackend& b, int id, int wanted);
};

class CComboBox : public CItemList {
public:
    int InsertString(int index, const std::string& text);
    std::string GetLBText(int index) const;
    // Text of the selected item, or the empty text when none is selected.
    std::string GetSelectedText() const;
};

class CListBox : public CItemList {
public:
    virtual int InsertString(int index, const std::string& text);
    virtual int AddString(const std::string& text);
    virtual int DeleteString(int index);
    virtual void ResetContent();
    std::string GetText(int index) const;
    int GetHorizontalExtent() const;
    void SetHorizontalExtent(int extent);
};
