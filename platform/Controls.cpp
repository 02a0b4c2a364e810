// SPDX-License-Identifier: MIT
#include "Controls.h"

const char* ToString(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return "none";
    case MsgIcon::Information: return "information";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Error: return "error";
    case MsgIcon::Question: return "question";
    }
    return "?";
}

void CWnd::EnableWindow(bool enable)
{
    Call([&](IDialogBackend& b) { b.EnableWindow(m_id, enable); });
}
bool CWnd::IsWindowEnabled() const
{
    return Call([&](IDialogBackend& b) { return b.IsWindowEnabled(m_id); });
}
void CWnd::ShowWindow(bool show)
{
    Call([&](IDialogBackend& b) { b.ShowWindow(m_id, show); });
}
bool CWnd::IsWindowVisible() const
{
    return Call([&](IDialogBackend& b) { return b.IsWindowVisible(m_id); });
}
void CWnd::SetWindowText(const std::string& text)
{
    Queue([text](IDialogBackend& b, int id) { b.SetWindowText(id, text); });
}
std::string CWnd::GetWindowText() const
{
    return Call([&](IDialogBackend& b) { return b.GetWindowText(m_id); });
}
void CWnd::SetFont(const FontSpec& font)
{
    Call([&](IDialogBackend& b) { b.SetFont(m_id, font); });
}

void CProgressCtrl::SetPos(int pos)
{
    Queue([pos](IDialogBackend& b, int id) { b.SetPos(id, pos); });
}
int CProgressCtrl::GetPos() const
{
    return Call([&](IDialogBackend& b) { return b.GetPos(m_id); });
}

int CComboBox::InsertString(int index, const std::string& text)
{
    return Call([&](IDialogBackend& b) { return b.InsertString(m_id, index, text); });
}
int CComboBox::GetCount() const
{
    return Call([&](IDialogBackend& b) { return b.GetCount(m_id); });
}
int CComboBox::GetCurSel() const
{
    return Call([&](IDialogBackend& b) { return b.GetCurSel(m_id); });
}
int CComboBox::SetCurSel(int index)
{
    return Call([&](IDialogBackend& b) { return b.SetCurSel(m_id, index); });
}
std::string CComboBox::GetLBText(int index) const
{
    return Call([&](IDialogBackend& b) { return b.GetItemText(m_id, index); });
}
std::string CComboBox::GetSelectedText() const
{
    return Call([&](IDialogBackend& b) {
        int sel = b.GetCurSel(m_id);
        return sel < 0 ? std::string() : b.GetItemText(m_id, sel);
    });
}

int CListBox::InsertString(int index, const std::string& text)
{
    return Call([&](IDialogBackend& b) { return b.InsertString(m_id, index, text); });
}
int CListBox::AddString(const std::string& text)
{
    return Call([&](IDialogBackend& b) { return b.AddString(m_id, text); });
}
int CListBox::DeleteString(int index)
{
    return Call([&](IDialogBackend& b) { return b.DeleteString(m_id, index); });
}
void CListBox::ResetContent()
{
    Call([&](IDialogBackend& b) { b.ResetContent(m_id); });
}
int CListBox::GetCount() const
{
    return Call([&](IDialogBackend& b) { return b.GetCount(m_id); });
}
int CListBox::GetCurSel() const
{
    return Call([&](IDialogBackend& b) { return b.GetCurSel(m_id); });
}
int CListBox::SetCurSel(int index)
{
    return Call([&](IDialogBackend& b) { return b.SetCurSel(m_id, index); });
}
std::string CListBox::GetText(int index) const
{
    return Call([&](IDialogBackend& b) { return b.GetItemText(m_id, index); });
}
int CListBox::GetHorizontalExtent() const
{
    return Call([&](IDialogBackend& b) { return b.GetHorizontalExtent(m_id); });
}
void CListBox::SetHorizontalExtent(int extent)
{
    Call([&](IDialogBackend& b) { b.SetHorizontalExtent(m_id, extent); });
}
