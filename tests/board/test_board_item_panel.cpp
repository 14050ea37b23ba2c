// The right column and its item time panel on the recording bridge: the
// tool bar opens the wide column (the track area and the scroll bar end
// 288 px earlier), the panel shows the current item's times, OK writes the
// changed ones (one out point for a multi-selection), Cancel writes nothing;
// and the vertical scroll bar of the rows at extreme sizes.
#include <gtest/gtest.h>

#include <climits>

#include "BoardTestUtil.h"
#include "board/ViewBoardBar.h"
#include "board/ViewBoardItem.h"
#include "board/ViewBoardRight.h"
#include "view/ViewEditTime.h"
#include "view/ViewSlider.h"

using namespace board_test;

namespace {

class ItemPanelTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    right = board->GetRight();
    ASSERT_NE(nullptr, right);
    panel = right->GetItemPanel();
    ASSERT_NE(nullptr, panel);
  }
  void Open() {
    ASSERT_EQ(0, board->GetBar()->RunCommand(CViewBoardBar::kItemPanel));
    ASSERT_EQ(1, right->GetMode());
    board->Draw(false);
  }
  int64_t Entry(CViewEditTime* e) { return e->GetTime(); }
  // Writes of the three times the panel sets.
  int32_t TimeWrites() {
    return bridge.Count("SetParam", QOR_TIME_MOVIE_POS) + bridge.Count("SetParam", QOR_TIME_MEDIA_POS) +
           bridge.Count("SetParam", QOR_TIME_MEDIA_END) + bridge.Count("SetParamSelected");
  }
  // Types a time into an entry through its four fields.
  void Type(CViewEditTime* e, int64_t h, int64_t m, int64_t s, int64_t f) {
    const int64_t parts[4] = {h, m, s, f};
    for (int32_t n = 1; n <= 4; ++n) {
      ASSERT_NE(nullptr, e->GetSpinner(n));
      e->GetSpinner(n)->SetValue((double)parts[n - 1]);
    }
  }
  CViewBoardRight* right = nullptr;
  CViewBoardItem* panel = nullptr;
};

TEST_F(ItemPanelTest, WideColumnShortensTheTrackAreaAndComesBack) {
  const int32_t movieWidth = movie->GetWidth();
  const int32_t barWidth = board->GetScrollBar()->GetWidth();
  EXPECT_EQ(0, right->GetMode());
  EXPECT_FALSE(panel->IsShow());
  Open();
  EXPECT_TRUE(panel->IsShow());
  EXPECT_EQ(320, right->GetWidth());
  EXPECT_EQ(movieWidth - 288, movie->GetWidth());
  EXPECT_EQ(barWidth - 288, board->GetScrollBar()->GetWidth());
  EXPECT_EQ(board->GetWidth() - 320, right->GetRect().left);
  // The button again: narrow.
  board->GetBar()->RunCommand(CViewBoardBar::kItemPanel);
  EXPECT_EQ(0, right->GetMode());
  EXPECT_FALSE(panel->IsShow());
  EXPECT_EQ(movieWidth, movie->GetWidth());
  EXPECT_EQ(32, right->GetWidth());
}

TEST_F(ItemPanelTest, ShowsTheCurrentItemsTimesAndWritesTheChangedOnes) {
  FakeItem* clip = bridge.Put(0, 1, 2000, 6000, "clip");
  clip->in = 1000;
  clip->out = 7000;
  Sync();
  Select(clip);
  Open();
  EXPECT_EQ(2000, Entry(panel->PositionEntry()));
  EXPECT_EQ(6000, Entry(panel->DurationEntry()));
  EXPECT_EQ(1000, Entry(panel->MediaStartEntry()));
  EXPECT_EQ(7000, Entry(panel->MediaEndEntry()));
  EXPECT_TRUE(panel->PositionEntry()->IsEnable());
  EXPECT_FALSE(panel->DurationEntry()->IsEnable());

  // OK without changes writes nothing; the snapshot is still asked for.
  const int32_t snapshots = bridge.snapshots;
  ASSERT_EQ(0, panel->Apply());
  EXPECT_EQ(0, TimeWrites());
  EXPECT_EQ(snapshots + 1, bridge.snapshots);
  EXPECT_EQ(0, right->GetMode());

  // A new position and out point: written once each, read back by the
  // engine; the in point stays.
  Open();
  Type(panel->PositionEntry(), 0, 0, 5, 0);
  Type(panel->MediaEndEntry(), 0, 0, 6, 0);
  // OK clicked as the board routes a click.
  CViewBase* ok = dynamic_cast<CViewBase*>(panel->FindById(CViewBoardItem::kOk));
  ASSERT_NE(nullptr, ok);
  const int32_t ox = ok->GetScreenLeft() + ok->GetWidth() / 2, oy = ok->GetScreenTop() + ok->GetHeight() / 2;
  board->OnLButtonDown(ox, oy, 1, 0);
  board->OnLButtonUp(ox, oy, 0, 0);
  EXPECT_EQ(1, bridge.Count("SetParam", QOR_TIME_MOVIE_POS));
  EXPECT_EQ(0, bridge.Count("SetParam", QOR_TIME_MEDIA_POS));
  EXPECT_EQ(1, bridge.Count("SetParam", QOR_TIME_MEDIA_END));
  EXPECT_EQ(5000, clip->pos);
  EXPECT_EQ(1000, clip->in);
  EXPECT_EQ(6000, clip->out);
  EXPECT_EQ(10000, clip->end);
  EXPECT_EQ(0, right->GetMode());

  // Reopened, the panel shows what the engine holds now.
  Open();
  EXPECT_EQ(5000, Entry(panel->PositionEntry()));
  EXPECT_EQ(5000, Entry(panel->DurationEntry()));
  EXPECT_EQ(6000, Entry(panel->MediaEndEntry()));

  // A position beyond four hours is written as four hours.
  Type(panel->PositionEntry(), 5, 0, 0, 0);
  panel->Apply();
  EXPECT_EQ(CViewBoardItem::kMaxPosition, clip->pos);
}

TEST_F(ItemPanelTest, CancelWritesNothingAndASelectionChangeRereads) {
  FakeItem* a = bridge.Put(0, 1, 0, 3000, "a");
  FakeItem* b = bridge.Put(0, 1, 4000, 2000, "b");
  Sync();
  Select(a);
  Open();
  EXPECT_EQ(0, Entry(panel->PositionEntry()));
  // Selecting another item while the panel is open: its values at the next
  // draw.
  inst->ClearSelected();
  movie->DeselectAll();
  Select(b);
  panel->OnSelectItem(b);
  EXPECT_TRUE(panel->RefreshDue());
  board->Draw(false);
  EXPECT_EQ(4000, Entry(panel->PositionEntry()));
  Type(panel->PositionEntry(), 0, 0, 9, 0);
  ASSERT_EQ(0, panel->Cancel());
  EXPECT_EQ(0, TimeWrites());
  EXPECT_EQ(4000, b->pos);
  EXPECT_EQ(0, right->GetMode());
}

TEST_F(ItemPanelTest, SeveralSelectedShareOneOutPoint) {
  std::vector<FakeItem*> items;
  for (int k = 0; k < 3; ++k) items.push_back(bridge.Put(k, 1, 1000 * k, 5000, "clip"));
  Sync();
  for (FakeItem* i : items) Select(i);
  ASSERT_EQ(3, inst->GetSelectedCount());
  Open();
  for (CViewEditTime* e :
       {panel->PositionEntry(), panel->DurationEntry(), panel->MediaStartEntry(), panel->MediaEndEntry()})
    EXPECT_EQ(0, Entry(e));
  EXPECT_FALSE(panel->PositionEntry()->IsEnable());
  EXPECT_FALSE(panel->MediaStartEntry()->IsEnable());
  EXPECT_TRUE(panel->MediaEndEntry()->IsEnable());
  Type(panel->MediaEndEntry(), 0, 0, 2, 0);
  ASSERT_EQ(0, panel->Apply());
  EXPECT_EQ(1, bridge.Count("SetParamSelected", QOR_TIME_MEDIA_END));
  for (FakeItem* i : items) EXPECT_EQ(2000, i->out);
}

TEST_F(ItemPanelTest, NothingSelectedOkOnlyCloses) {
  Open();
  const size_t calls = bridge.calls.size();
  ASSERT_EQ(0, panel->Apply());
  EXPECT_EQ(0, right->GetMode());
  EXPECT_EQ(0, bridge.Count("SetParam"));
  EXPECT_EQ(0, bridge.Count("SetParamSelected"));
  (void)calls;
}

TEST(VerticalScroll, ThumbAndStepsAtExtremeSizes) {
  struct Thumb {
    int64_t offset, height, content;
    bool shown;
    int32_t top, bottom;
  };
  const Thumb cases[] = {
      {0, 400, 800, true, 0, 200},
      {400, 400, 800, true, 200, 400},
      {0, 400, 0, false, 0, 0},                             // no rows
      {0, 0, 800, false, 0, 0},                             // a column of no height
      {0, -5, 800, false, 0, 0},                            // a squeezed window
      {0, 400, 100, true, 0, 400},                          // rows shorter than the column
      {INT32_MAX - 10, 2000, INT32_MAX, true, 1999, 2000},  // far down a huge content
  };
  for (const Thumb& c : cases) {
    SCOPED_TRACE(c.content);
    const qorVScrollThumb t = CViewBoardRight::Thumb(c.offset, c.height, c.content);
    EXPECT_EQ(c.shown, t.shown);
    if (c.shown) {
      EXPECT_EQ(c.top, t.top);
      EXPECT_EQ(c.bottom, t.bottom);
    }
  }
  // Drags stay in [0, content - height]; divisors of 0 leave the offset.
  EXPECT_EQ(200, CViewBoardRight::DragOffset(0, 100, 400, 800));
  EXPECT_EQ(400, CViewBoardRight::DragOffset(0, 10000, 400, 800));
  EXPECT_EQ(0, CViewBoardRight::DragOffset(100, -10000, 400, 800));
  EXPECT_EQ(70, CViewBoardRight::DragOffset(70, 50, 0, 800));
  EXPECT_EQ(70, CViewBoardRight::DragOffset(70, 50, 400, 0));
  EXPECT_EQ((int64_t)INT32_MAX - 2000, CViewBoardRight::DragOffset(0, 1LL << 40, 2000, INT32_MAX));
  // Paging down is not held at the end; paging up stops at 0.
  EXPECT_EQ(1000, CViewBoardRight::PageOffset(600, 200, 400, 800));
  EXPECT_EQ(0, CViewBoardRight::PageOffset(100, -200, 400, 800));
  EXPECT_EQ(100, CViewBoardRight::PageOffset(100, 200, 0, 800));
}

TEST_F(ItemPanelTest, VerticalBarDragsAndPagesTheRows) {
  // Twelve rows: far more than the column shows.
  for (int k = 0; k < 12; ++k) bridge.Put(k, 1, 0, 3000, "clip");
  Sync();
  board->Draw(false);
  const int32_t h = right->GetHeight();
  const int32_t content = movie->ContentHeight();
  ASSERT_GT(content, h);
  const qorRect thumb = right->ThumbRect();
  ASSERT_EQ(0, thumb.top);
  ASSERT_GT(thumb.bottom, 0);
  const int32_t x = right->GetScreenLeft() + 1;
  const int32_t y0 = right->GetScreenTop() + thumb.bottom / 2;
  board->OnLButtonDown(x, y0, 1, 0);
  EXPECT_TRUE(right->IsDragging());
  board->OnMouseMove(x, y0 + 20, 1, 0);
  EXPECT_EQ((int64_t)content * 20 / h, movie->GetScroll());
  const int32_t bottom = right->GetScreenTop() + h - 1;
  board->OnMouseMove(x, bottom, 1, 0);
  EXPECT_EQ(content - h, movie->GetScroll());
  board->OnLButtonUp(x, bottom, 0, 0);
  EXPECT_FALSE(right->IsDragging());
  // A click above the thumb pages up by the click's distance above it.
  const int32_t end = movie->GetScroll();
  board->Draw(false);
  const int32_t top = right->ThumbRect().top;
  ASSERT_GT(top, 2);
  board->OnLButtonDown(x, right->GetScreenTop() + 1, 1, 0);
  board->OnLButtonUp(x, right->GetScreenTop() + 1, 0, 0);
  EXPECT_EQ(end - (int64_t)content * (top - 1) / h, movie->GetScroll());
  // One below the thumb pages down by its distance below.
  board->Draw(false);
  const int32_t at = movie->GetScroll(), below = right->ThumbRect().bottom;
  ASSERT_LT(below + 10, h);
  board->OnLButtonDown(x, right->GetScreenTop() + below + 10, 1, 0);
  board->OnLButtonUp(x, right->GetScreenTop() + below + 10, 0, 0);
  EXPECT_EQ(at + (int64_t)content * 10 / h, movie->GetScroll());
}

}  // namespace
