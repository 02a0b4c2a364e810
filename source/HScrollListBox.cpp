// SPDX-License-Identifier: MIT
#include "HScrollListBox.h"

#include <algorithm>

namespace {
// Right margin of a measured line; the tab-expanding measure brings its own.
constexpr int kPlainMargin = 3;
constexpr int kTabbedMargin = 2;

bool Succeeded(int result) { return result != CItemList::LB_ERR && result != CItemList::LB_ERRSPACE; }
} // namespace

// The margin follows the way the text was measured: a measure of 100 gives 102 with tab stops and
// 103 without.
int CHScrollListBox::TextWidth(IDialogBackend& b, int id, const std::string& text)
{
    bool tabs = b.HasTabStops(id);
    return b.MeasureText(id, text, tabs) + (tabs ? kTabbedMargin : kPlainMargin);
}

// Only ever widens the extent, so an insertion measures one line instead of the whole list.
void CHScrollListBox::Grow(IDialogBackend& b, int id, const std::string& text)
{
    int width = TextWidth(b, id, text);
    if (width > b.GetHorizontalExtent(id))
        b.SetHorizontalExtent(id, width);
}

// Measures every line again, because once a line is gone the current extent no longer tells which
// remaining line is widest.
void CHScrollListBox::Recalc(IDialogBackend& b, int id)
{
    const int count = b.ItemCount(id);
    if (count == 0) {
        b.SetHorizontalExtent(id, 0);
        return;
    }
    int widest = 0;
    for (int i = 0; i < count; ++i)
        widest = std::max(widest, TextWidth(b, id, b.ItemText(id, i)));
    b.SetHorizontalExtent(id, widest);
}

int CHScrollListBox::GetItemTextWidth(const std::string& text) const
{
    return Call([&](IDialogBackend& b) { return TextWidth(b, m_id, text); });
}

void CHScrollListBox::GrowHorizontalExtent(const std::string& text)
{
    Call([&](IDialogBackend& b) { Grow(b, m_id, text); });
}

void CHScrollListBox::RecalcHorizontalExtent()
{
    Call([&](IDialogBackend& b) { Recalc(b, m_id); });
}

// The extent grows only if the line went in. After a failed insertion into an empty list the index
// passed to SelectAt is -1.
int CHScrollListBox::Insert(IDialogBackend& b, int id, int index, const std::string& text)
{
    int r = InsertAt(b, id, index, text);
    if (Succeeded(r))
        Grow(b, id, text);
    // Even a failed insertion leaves the newest line selected and in view.
    SelectAt(b, id, b.ItemCount(id) - 1);
    return r;
}

int CHScrollListBox::InsertString(int index, const std::string& text)
{
    return Call([&](IDialogBackend& b) { return Insert(b, m_id, index, text); });
}

void CHScrollListBox::AppendLine(const std::string& text, LogLevel level)
{
    // Text and level are captured by value because the work may run after AppendLine has returned.
    // The count is read inside, so the line lands after those added in the meantime.
    Queue([text, level](IDialogBackend& b, int id) {
        b.NextLineLevel(id, level);
        Insert(b, id, b.ItemCount(id), text);
    });
}

// The line goes where InsertSorted puts it; unlike Insert, there is no SelectAt call here.
int CHScrollListBox::AddString(const std::string& text)
{
    return Call([&](IDialogBackend& b) {
        int r = InsertSorted(b, m_id, text);
        if (Succeeded(r))
            Grow(b, m_id, text);
        return r;
    });
}

int CHScrollListBox::DeleteString(int index)
{
    return Call([&](IDialogBackend& b) {
        int r = DeleteAt(b, m_id, index);
        if (Succeeded(r))
            Recalc(b, m_id);
        return r;
    });
}

void CHScrollListBox::ResetContent()
{
    Call([&](IDialogBackend& b) {
        DeleteAll(b, m_id);
        b.SetHorizontalExtent(m_id, 0);
    });
}
