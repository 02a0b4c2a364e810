// SPDX-License-Identifier: MIT
// The list-box rules the control handles keep for every face, and the log list's horizontal
// extent and selection, measured with the in-memory face's deterministic font (6 pixels a
// character, tab stops every 48 pixels).

#include "HScrollListBox.h"
#include "MemoryBackend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// The same number names the list to the handle and to the backend, so SetTabStops(kList, ...)
// changes the list under test.
constexpr int kList = 1000;

// The list is given a pointer to the backend. Members are destroyed in reverse order, so the
// backend, declared first, outlives the list.
struct ListFixture : ::testing::Test {
    CMemoryBackend backend;
    CHScrollListBox list;
    void SetUp() override { list.Attach(&backend, kList); }
};
} // namespace

// One operation on a prepared list and all that can be seen afterwards. 'i', 'd' and 's' use
// index, 'i' and 'a' use text, and 'r' uses neither.
struct ItemRuleCase {
    const char* what;
    std::vector<std::string> before;
    int selected;
    char op; // i: InsertString, a: AddString, d: DeleteString, r: ResetContent, s: SetCurSel
    int index;
    std::string text;
    int result;
    std::vector<std::string> after;
    int selectedAfter;
};

TEST(ItemRules, InsertionDeletionAndSelectionAsOnWindows)
{
    constexpr int E = CListBox::LB_ERR;
    // Inserting and adding return the new item's index, deleting returns how many items are left,
    // and failures return LB_ERR. The selection follows its item: with b selected in a, b,
    // inserting x at 1 pushes b to 2 and the selection with it. A failed insertion or deletion
    // keeps the selection, but a failed SetCurSel clears it. In the byte comparison the accented
    // text sorts after z only if bytes are taken as unsigned.
    const ItemRuleCase cases[] = {
        {"insert at -1 appends", {"a", "b"}, 0, 'i', -1, "c", 2, {"a", "b", "c"}, 0},
        {"insert before the selection moves it", {"a", "b"}, 1, 'i', 0, "x", 0, {"x", "a", "b"}, 2},
        {"insert at the selection moves it", {"a", "b"}, 1, 'i', 1, "x", 1, {"a", "x", "b"}, 2},
        {"insert after the selection keeps it", {"a", "b"}, 0, 'i', 1, "x", 1, {"a", "x", "b"}, 0},
        {"insert into an empty list selects nothing", {}, -1, 'i', 0, "x", 0, {"x"}, -1},
        {"insert past the end fails", {"a"}, 0, 'i', 2, "x", E, {"a"}, 0},
        {"insert below -1 fails", {"a"}, 0, 'i', -2, "x", E, {"a"}, 0},
        {"add sorts in after its equals", {"a", "b", "c"}, 2, 'a', 0, "b", 2, {"a", "b", "b", "c"}, 3},
        {"add compares bytes", {"B", "a", "z"}, -1, 'a', 0, "Ã©", 3, {"B", "a", "z", "Ã©"}, -1},
        {"delete the selection clears it", {"a", "b", "c"}, 1, 'd', 1, {}, 2, {"a", "c"}, -1},
        {"delete before the selection moves it", {"a", "b", "c"}, 2, 'd', 0, {}, 2, {"b", "c"}, 1},
        {"delete after the selection keeps it", {"a", "b", "c"}, 0, 'd', 2, {}, 2, {"a", "b"}, 0},
        {"delete past the end fails", {"a", "b"}, 1, 'd', 2, {}, E, {"a", "b"}, 1},
        {"reset clears items and selection", {"a", "b"}, 1, 'r', 0, {}, 0, {}, -1},
        {"select past the end clears", {"a", "b"}, 1, 's', 2, {}, E, {"a", "b"}, -1},
        {"select -1 clears", {"a", "b"}, 1, 's', -1, {}, E, {"a", "b"}, -1},
    };
    for (const ItemRuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryBackend backend;
        CListBox list;
        list.Attach(&backend, 1001);
        // Inserting at -1 keeps the order given in the table, where AddString would sort the
        // items.
        for (const std::string& item : c.before)
            list.InsertString(-1, item);
        list.SetCurSel(c.selected);
        // The reset branch assigns nothing, so this 0 is the result its row expects.
        int result = 0;
        switch (c.op) {
        case 'i': result = list.InsertString(c.index, c.text); break;
        case 'a': result = list.AddString(c.text); break;
        case 'd': result = list.DeleteString(c.index); break;
        case 'r': list.ResetContent(); break;
        case 's': result = list.SetCurSel(c.index); break;
        }
        EXPECT_EQ(result, c.result);
        std::vector<std::string> items;
        for (int i = 0; i < list.GetCount(); ++i)
            items.push_back(list.GetText(i));
        EXPECT_EQ(items, c.after);
        EXPECT_EQ(list.GetCurSel(), c.selectedAfter);
    }
}

TEST(ItemRules, OutOfRangeTextIsEmptyForBothHandles)
{
    CMemoryBackend backend;
    CComboBox combo;
    combo.Attach(&backend, 1002);
    combo.InsertString(0, "USB");
    // Inserting an item does not select it, so there is no selected text until SetCurSel.
    EXPECT_EQ(combo.GetSelectedText(), "");
    EXPECT_EQ(combo.GetLBText(1), "");
    EXPECT_EQ(combo.GetLBText(-1), "");
    combo.SetCurSel(0);
    EXPECT_EQ(combo.GetSelectedText(), "USB");
    CListBox list;
    list.Attach(&backend, 1003);
    EXPECT_EQ(list.GetText(0), "");
}

TEST_F(ListFixture, ExtentGrowsToWidestLineAndNeverShrinksOnInsert)
{
    list.InsertString(0, std::string(100, 'x'));
    EXPECT_EQ(list.GetHorizontalExtent(), 603); // 100 characters and the 3-pixel margin
    list.InsertString(1, "short");
    // "short" needs only 5 * 6 + 3 = 33 pixels, so the widest line still sets the extent.
    EXPECT_EQ(list.GetHorizontalExtent(), 603);
    list.AddString(std::string(120, 'y'));
    EXPECT_EQ(list.GetHorizontalExtent(), 723);
}

TEST_F(ListFixture, InsertSelectsTheLastLineNotTheInsertedOne)
{
    list.InsertString(0, "a");
    list.InsertString(1, "b");
    list.InsertString(1, "middle");
    // The list is now a, middle, b: the new line went in at 1, but the selection is on the last,
    // 2.
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_EQ(list.GetText(1), "middle");
    // A failed insertion still leaves the last line selected and the extent alone.
    EXPECT_EQ(list.InsertString(99, std::string(500, 'z')), CListBox::LB_ERR);
    EXPECT_EQ(list.GetCurSel(), 2);
    // The widest line is still "middle" with 6 characters, 39 pixels. The refused line would have
    // made it 3003.
    EXPECT_EQ(list.GetHorizontalExtent(), 6 * 6 + 3);
}

TEST_F(ListFixture, DeleteRecalculatesAndResetClears)
{
    list.InsertString(0, std::string(10, 'a'));
    list.InsertString(1, std::string(30, 'b'));
    list.InsertString(2, std::string(20, 'c'));
    list.DeleteString(1);
    // The widest line, 183 pixels, is gone, so the extent falls to the wider of the two that
    // remain: 123 for the c's against 63 for the a's.
    EXPECT_EQ(list.GetHorizontalExtent(), 20 * 6 + 3);
    list.DeleteString(0);
    list.DeleteString(0);
    // An empty list has no extent at all, not even the margin.
    EXPECT_EQ(list.GetHorizontalExtent(), 0);
    list.InsertString(0, "abc");
    list.ResetContent();
    EXPECT_EQ(list.GetHorizontalExtent(), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ListFixture, TabsExpandOnlyWithTabStopStyle)
{
    const std::string text = "a\tb";
    // Without the style the tab counts as one character like the others: 18 pixels and the margin
    // of 3.
    EXPECT_EQ(list.GetItemTextWidth(text), 3 * 6 + 3);
    backend.SetTabStops(kList, true);
    // The a ends at 6, the tab moves on to the stop at 48 and the b takes 6 more. The margin is 2
    // here, not 3, which gives 56.
    EXPECT_EQ(list.GetItemTextWidth(text), 48 + 6 + 2);
}
