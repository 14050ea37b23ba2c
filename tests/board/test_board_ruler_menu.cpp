// The time ruler's context menus, hit area and snapshot name on the
// recording bridge: the flag menu disables "add" next to a flag and "delete"
// away from one, its entries act at the menu time, the play-head menu splits
// and marks, and the hit area leaves the right reserve out.
#include <gtest/gtest.h>

#include <ctime>

#include "BoardTestUtil.h"
#include "board/ViewBoardRuler.h"
#include "view/ViewMenu.h"

using namespace board_test;

namespace {

class RulerMenuTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    bridge.Put(0, 1, 0, 600000, "long");
    Sync();
    board->SetZoom(10.0);
    ruler = dynamic_cast<CViewBoardTime*>(board->GetRuler());
    ASSERT_NE(nullptr, ruler);
    board->Draw(false);
  }
  // Window x of a time on the ruler.
  int32_t X(int64_t t) { return ruler->GetScreenLeft() + ruler->AxisLeft() + (int32_t)((t - inst->viewStart) / 10); }
  int32_t Y() { return ruler->GetScreenTop() + 16; }
  bool Enabled(int32_t id) {
    CViewBaseProp* e = ruler->GetMenu() ? ruler->GetMenu()->FindById(id) : nullptr;
    return e && e->IsEnable();
  }
  CViewBoardTime* ruler = nullptr;
};

TEST_F(RulerMenuTest, FlagMenuNearAndAwayFromAFlag) {
  inst->viewStart = 0;
  inst->zoom = 10.0;
  movie->SetSnapDistance(12);
  ASSERT_EQ(0, ruler->AddFlag(5000));
  // 12 px from the flag: delete enabled, add disabled, the flag's time.
  ASSERT_EQ(0, ruler->OnRButtonUp(X(5000) + 12, Y(), 0, 0));
  ASSERT_NE(nullptr, ruler->GetMenu());
  EXPECT_FALSE(Enabled(CViewBoardTime::kMenuNewFlag));
  EXPECT_TRUE(Enabled(CViewBoardTime::kMenuDelFlag));
  EXPECT_EQ(5000, ruler->MenuTime());
  ruler->OnChildNotify(ruler->GetMenu(), CViewMenu::kNotifyChosen, CViewBoardTime::kMenuDelFlag, 0);
  EXPECT_EQ(nullptr, ruler->GetMenu());
  EXPECT_TRUE(bridge.FlagTimes().empty());

  // 13 px away: add enabled, delete disabled.
  ASSERT_EQ(0, ruler->AddFlag(5000));
  ASSERT_EQ(0, ruler->OnRButtonUp(X(5000) + 13, Y(), 0, 0));
  EXPECT_TRUE(Enabled(CViewBoardTime::kMenuNewFlag));
  EXPECT_FALSE(Enabled(CViewBoardTime::kMenuDelFlag));
  EXPECT_EQ(5130, ruler->MenuTime());
  // Opening another menu closes the first.
  ASSERT_EQ(0, ruler->OnRButtonUp(X(5000) + 13, Y(), 0, 0));
  ruler->OnChildNotify(ruler->GetMenu(), CViewMenu::kNotifyChosen, CViewBoardTime::kMenuClearFlags, 0);
  EXPECT_TRUE(bridge.FlagTimes().empty());
}

TEST_F(RulerMenuTest, AddAtThePointerOfAScrolledRuler) {
  inst->viewStart = 60000;
  inst->viewEnd = 60000 + 10 * inst->boardWidth;
  inst->zoom = 10.0;
  board->Draw(false);
  ASSERT_EQ(0, ruler->OnRButtonUp(ruler->GetScreenLeft() + ruler->AxisLeft() + 100, Y(), 0, 0));
  EXPECT_EQ(61000, ruler->MenuTime());
  ruler->OnChildNotify(ruler->GetMenu(), CViewMenu::kNotifyChosen, CViewBoardTime::kMenuNewFlag, 0);
  EXPECT_EQ(std::vector<int64_t>{61000}, bridge.FlagTimes());
  EXPECT_GT(bridge.snapshots, 0);
}

TEST_F(RulerMenuTest, PlayHeadMenuSplitsAndMarks) {
  inst->SetPlayPos(3000, 0, 0);
  board->Draw(false);
  const qorRect head = ruler->HeadRect();
  ASSERT_GT(head.right, head.left);
  const int32_t hx = ruler->GetScreenLeft() + (head.left + head.right) / 2;
  const int32_t hy = ruler->GetScreenTop() + (head.top + head.bottom) / 2;
  ASSERT_EQ(0, ruler->OnRButtonUp(hx, hy, 0, 0));
  CViewMenu* menu = ruler->GetMenu();
  ASSERT_NE(nullptr, menu);
  EXPECT_NE(nullptr, menu->FindById(CViewBoardTime::kMenuSnapshot));
  EXPECT_EQ(nullptr, menu->FindById(CViewBoardTime::kMenuNewFlag));
  Select(bridge.tracks[0]->items[0]);
  ruler->OnChildNotify(menu, CViewMenu::kNotifyChosen, CViewBoardTime::kMenuSplit, 0);
  ASSERT_EQ(1, bridge.Count("SplitItem"));
  EXPECT_EQ(3000, bridge.Last("SplitItem")->a);

  // "Mark" with nothing current or selected puts a ruler flag at the play
  // head.
  inst->ClearSelected();
  movie->DeselectAll();
  inst->currentItem = nullptr;
  ASSERT_EQ(0, ruler->OnRButtonUp(hx, hy, 0, 0));
  ruler->OnChildNotify(ruler->GetMenu(), CViewMenu::kNotifyChosen, CViewBoardTime::kMenuMark, 0);
  EXPECT_EQ(std::vector<int64_t>{3000}, bridge.FlagTimes());
}

TEST_F(RulerMenuTest, HitAreaLeavesTheRightReserveOut) {
  const int32_t left = ruler->GetScreenLeft(), w = ruler->GetWidth(), y = Y();
  const int32_t axis = left + ruler->AxisLeft();
  EXPECT_TRUE(ruler->HitTest(axis, y));
  EXPECT_TRUE(ruler->HitTest(axis - 5, y));
  EXPECT_FALSE(ruler->HitTest(axis - 6, y));
  EXPECT_TRUE(ruler->HitTest(left + w - 29, y));
  EXPECT_FALSE(ruler->HitTest(left + w - 28, y));
  EXPECT_FALSE(ruler->HitTest(axis, ruler->GetScreenTop() + ruler->GetHeight()));
  // A ruler that does not know its board takes nothing.
  CViewBoardTime loose(inst.get());
  EXPECT_FALSE(loose.HitTest(10, 10));
}

TEST(RulerSnapshot, ProposedNameFromTheLocalTime) {
  struct tm t = {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 15;
  t.tm_sec = 2;
  EXPECT_EQ("qor_20240305_091502.jpg", CViewBoardTime::SnapshotName(t));
}

}  // namespace
