// SPDX-License-Identifier: MIT
// The log list's horizontal extent and selection, measured with the in-memory face's
// deterministic font (6 pixels a character, tab stops every 48 pixels).

#include "HScrollListBox.h"
#include "MemoryBackend.h"

#include <gtest/gtest.h>

namespace {
constexpr int kList = 1000;

struct ListFixture : ::testing::Test {
    CMemoryBackend backend;
    CHScrollListBox list;
    void SetUp() override { list.Attach(&backend, kList); }
};
} // namespace

TEST_F(ListFixture, ExtentGrowsToWidestLineAndNeverShrinksOnInsert)
{
    list.InsertString(0, std::string(100, 'x'));
    EXPECT_EQ(list.GetHorizontalExtent(), 603); // 100 characters and the 3-pixel margin
    list.InsertString(1, "short");
    EXPECT_EQ(list.GetHorizontalExtent(), 603);
    list.AddString(std::string(120, 'y'));
    EXPECT_EQ(list.GetHorizontalExtent(), 723);
}

TEST_F(ListFixture, InsertSelectsTheLastLineNotTheInsertedOne)
{
    list.InsertString(0, "a");
    list.InsertString(1, "b");
    list.InsertString(1, "middle");
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_EQ(list.GetText(1), "middle");
    // A failed insertion still leaves the last line selected and the extent alone.
    EXPECT_EQ(list.InsertString(99, std::string(500, 'z')), CListBox::LB_ERR);
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_EQ(list.GetHorizontalExtent(), 6 * 6 + 3);
}

TEST_F(ListFixture, DeleteRecalculatesAndResetClears)
{
    list.InsertString(0, std::string(10, 'a'));
    list.InsertString(1, std::string(30, 'b'));
    list.InsertString(2, std::string(20, 'c'));
    list.DeleteString(1);
    EXPECT_EQ(list.GetHorizontalExtent(), 20 * 6 + 3);
    list.DeleteString(0);
    list.DeleteString(0);
    EXPECT_EQ(list.GetHorizontalExtent(), 0);
    list.InsertString(0, "abc");
    list.ResetContent();
    EXPECT_EQ(list.GetHorizontalExtent(), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ListFixture, TabsExpandOnlyWithTabStopStyle)
{
    const std::string text = "a\tb";
    EXPECT_EQ(list.GetItemTextWidth(text), 3 * 6 + 3);
    backend.SetTabStops(kList, true);
    EXPECT_EQ(list.GetItemTextWidth(text), 48 + 6 + 2);
}
