// SPDX-License-Identifier: MIT
#include "Controls.h"

// Forwards calls on a control to the dialog backend under the control's id, and keeps the index
// and selection rules of the item lists. SetWindowText and SetPos go through Queue; the other
// control methods go through Call and wait. A list method runs its whole rule, such as InsertAt or
// DeleteAt, inside one Call, so that reading the count, changing the items and mending the
// selection happen together on the UI thread. Both routes dereference the backend, so Attach must
// come first.
const char* ToString(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return "none";
    case MsgIcon::Information: return "information";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Error: return "error";
    case MsgIcon::Question: return "question";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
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
    // The closure holds its own copy of the text, because the caller's string may be gone when the
    // UI thread runs it.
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

int CItemList::InsertAt(IDialogBackend& b, int id, int index, const std::string& text)
{
    const int count = b.ItemCount(id);
    if (index < -1 || index > count)
        return LB_ERR;
    if (index == -1)
        index = count;
    // Read before the insertion, as the storage may move the selection itself. With item 2
    // selected, an insertion at 2 moves the selection to 3 and one at 3 leaves it; -1 lies below
    // every index and stays.
    const int sel = b.SelectedItem(id);
    b.InsertItem(id, index, text);
    KeepSelection(b, id, sel >= index ? sel + 1 : sel);
    return index;
}

int CItemList::InsertSorted(IDialogBackend& b, int id, const std::string& text)
{
    const int count = b.ItemCount(id);
    int index = 0;
    // Relies on the items being in byte order already; otherwise the scan stops at the first
    // greater one. Adding "b" to a, b, c gives index 2.
    while (index < count && b.ItemText(id, index) <= text)
        ++index;
    return InsertAt(b, id, index, text);
}

int CItemList::DeleteAt(IDialogBackend& b, int id, int index)
{
    if (index < 0 || index >= b.ItemCount(id))
        return LB_ERR;
    const int sel = b.SelectedItem(id);
    b.RemoveItem(id, index);
    // With item 3 selected, deleting item 1 makes the selection 2, deleting item 3 makes it -1,
    // and deleting item 4 leaves it at 3.
    KeepSelection(b, id, sel == index ? -1 : sel > index ? sel - 1 : sel);
    return b.ItemCount(id);
}

void CItemList::DeleteAll(IDialogBackend& b, int id)
{
    b.ClearItems(id);
    KeepSelection(b, id, -1);
}

int CItemList::SelectAt(IDialogBackend& b, int id, int index)
{
    // A bad index still reaches the backend as -1, so the old selection is cleared rather than
    // kept.
    if (index < 0 || index >= b.ItemCount(id))
        index = -1;
    b.SelectItem(id, index);
    return index;
}

std::string CItemList::TextAt(IDialogBackend& b, int id, int index)
{
    if (index < 0 || index >= b.ItemCount(id))
        return {};
    return b.ItemText(id, index);
}

// Storage may move the selection on its own (a toolkit selecting the first item put into
// an empty box, say); only a selection that differs from the rule's is set again.
void CItemList::KeepSelection(IDialogBackend& b, int id, int wanted)
{
    if (b.SelectedItem(id) != wanted)
        b.SelectItem(id, wanted);
}

int CItemList::GetCount() const
{
    return Call([&](IDialogBackend& b) { return b.ItemCount(m_id); });
}
int CItemList::GetCurSel() const
{
    return Call([&](IDialogBackend& b) { return b.SelectedItem(m_id); });
}
int CItemList::SetCurSel(int index)
{
    return Call([&](IDialogBackend& b) { return SelectAt(b, m_id, index); });
}

int CComboBox::InsertString(int index, const std::string& text)
{
    return Call([&](IDialogBackend& b) { return InsertAt(b, m_id, index, text); });
}
std::string CComboBox::GetLBText(int index) const
{
    return Call([&](IDialogBackend& b) { return TextAt(b, m_id, index); });
}
std::string CComboBox::GetSelectedText() const
{
    // Selection and text are read in one Call, so that no other UI work comes between them. With
    // none selected, -1 is out of range for TextAt, which gives the empty text.
    return Call([&](IDialogBackend& b) { return TextAt(b, m_id, b.SelectedItem(m_id)); });
}

int CListBox::InsertString(int index, const std::string& text)
{
    return Call([&](IDialogBackend& b) { return InsertAt(b, m_id, index, text); });
}
int CListBox::AddString(const std::string& text)
{
    return Call([&](IDialogBackend& b) { return InsertSorted(b, m_id, text); });
}
int CListBox::DeleteString(int index)
{
    return Call([&](IDialogBackend& b) { return DeleteAt(b, m_id, index); });
}
void CListBox::ResetContent()
{
    Call([&](IDialogBackend& b) { DeleteAll(b, m_id); });
}
std::string CListBox::GetText(int index) const
{
    return Call([&](IDialogBackend& b) { return TextAt(b, m_id, index); });
}
int CListBox::GetHorizontalExtent() const
{
    return Call([&](IDialogBackend& b) { return b.GetHorizontalExtent(m_id); });
}
void CListBox::SetHorizontalExtent(int extent)
{
    Call([&](IDialogBackend& b) { b.SetHorizontalExtent(m_id, extent); });
}
