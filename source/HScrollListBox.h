// SPDX-License-Identifier: MIT
#pragma once
// The log list: keeps its horizontal scroll range equal to its widest line and selects
// the last line after every insertion, whoever inserts.

#include "Controls.h"

class CHScrollListBox : public CListBox {
public:
    int InsertString(int index, const std::string& text) override;
    int AddString(const std::string& text) override;
    int DeleteString(int index) override;
    void ResetContent() override;

    // Inserts the text as the new last line (at the count, never sorted in), with the
    // list's own extent and selection rules; queued from threads other than the UI thread.
    void AppendLine(const std::string& text, LogLevel level = LogLevel::Info);

    int GetItemTextWidth(const std::string& text) const;
    void GrowHorizontalExtent(const std::string& text);
    void RecalcHorizontalExtent();

private:
    static int Insert(IDialogBackend& b, int id, int index, const std::string& text);
    // Both run on the UI thread with the backend in hand, so one insertion and its
    // measurement are never split by another thread's line.
    static int TextWidth(IDialogBackend& b, int id, const std::string& text);
    static void Grow(IDialogBackend& b, int id, const std::string& text);
    static void Recalc(IDialogBackend& b, int id);
};
