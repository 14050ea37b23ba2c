// The board's horizontal scroll bar: the thumb's place and size, drags,
// pages and the end buttons, worked out in 64 bits so that a three-hour
// draft at the deepest zoom and a bar narrower than its end buttons still
// scroll without dividing by zero.
#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "BoardTestUtil.h"
#include "board/ViewBoardScroll.h"
#include "view/ViewBase.h"

using namespace board_test;

namespace {

constexpr int64_t kThreeHours = 3LL * 3600 * 1000;

TEST(ScrollMath, ThumbDragAndPage) {
  // At start 0 the thumb begins right of the left button.
  qorScrollThumb t = CViewBoardPos::Thumb(60000, 0, 12000, 10.0, 100.0, 1000);
  ASSERT_TRUE(t.shown);
  EXPECT_EQ(12, t.left);
  EXPECT_EQ(12 + 12000 * 1000 / 90000, t.right);
  // A very short visible stretch of a long movie: still 16 px.
  t = CViewBoardPos::Thumb(kThreeHours, 5000000, 5001000, 0.83, 20000.0, 1176);
  ASSERT_TRUE(t.shown);
  EXPECT_EQ(16, t.right - t.left);
  EXPECT_EQ(5000000LL * 1176 / (kThreeHours * 3 / 2), t.left);
  // No thumb without a movie, when everything fits or without a track.
  EXPECT_FALSE(CViewBoardPos::Thumb(0, 0, 1000, 1.0, 10.0, 1000).shown);
  EXPECT_FALSE(CViewBoardPos::Thumb(60000, 0, 1000, 11.0, 10.0, 1000).shown);
  EXPECT_FALSE(CViewBoardPos::Thumb(60000, 0, 1000, 1.0, 10.0, -8).shown);

  const int64_t total = CViewBoardPos::Total(kThreeHours);
  EXPECT_EQ(kThreeHours * 3 / 2, total);
  // Deep zoom: a span of 1000 ms over a 1176 px track of 4.5 hours. The
  // drag keeps its full scale (13 775 ms a pixel).
  EXPECT_EQ(5000000 + 100 * total / 1176, CViewBoardPos::DragStart(5000000, 100, 1000, total, 1176));
  // Never before 0 nor past the total less the span.
  EXPECT_EQ(0, CViewBoardPos::DragStart(1000, -500, 1000, total, 1176));
  EXPECT_EQ(total - 1000, CViewBoardPos::DragStart(total - 5000, 5000, 1000, total, 1176));
  // A bar narrower than its buttons: nothing moves, nothing divides.
  EXPECT_EQ(4000, CViewBoardPos::DragStart(4000, 30, 1000, total, 0));
  EXPECT_EQ(4000, CViewBoardPos::DragStart(4000, 30, 1000, total, -20));
  EXPECT_EQ(4000, CViewBoardPos::PageStart(4000, 30, total, 0));
  EXPECT_EQ(0, CViewBoardPos::PageStart(4000, -30, total, 1176));
}

class ScrollTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    bridge.Put(0, 1, 0, kThreeHours, "long");
    Sync();
    board->SetZoom(0.001);  // the deepest zoom
    scroll = nullptr;
    POSITION p = board->Children().GetHeadPosition();
    while (p && !scroll) scroll = dynamic_cast<CViewBoardPos*>(board->Children().GetNext(p));
    ASSERT_NE(nullptr, scroll);
  }
  CViewBoardPos* scroll = nullptr;
};

TEST_F(ScrollTest, ThumbDragAtTheDeepestZoomOfAThreeHourDraft) {
  ASSERT_EQ(kThreeHours, inst->duration);
  ASSERT_LT(inst->zoom, 1.0);
  ASSERT_EQ(0, board->Draw(false));
  const qorScrollThumb t = scroll->LastThumb();
  ASSERT_TRUE(t.shown);
  EXPECT_EQ(12, t.left);
  EXPECT_EQ(28, t.right);  // the 16-px least
  const int32_t y = scroll->GetScreenTop() + 6;
  const int32_t x = scroll->GetScreenLeft() + 20;
  const int64_t span = inst->viewEnd - inst->viewStart;
  ASSERT_EQ(0, board->OnLButtonDown(x, y, 1, 0));
  EXPECT_EQ(7, inst->boardGesture);
  board->OnMouseMove(x + 50, y, 1, 0);
  const int64_t want = 50 * CViewBoardPos::Total(kThreeHours) / scroll->TrackLength();
  EXPECT_NEAR((double)want, (double)inst->viewStart, 40.0);
  EXPECT_EQ(span, inst->viewEnd - inst->viewStart);
  board->OnLButtonUp(x + 50, y, 0, 0);
  EXPECT_EQ(0, inst->boardGesture);
  EXPECT_NEAR((double)want, (double)inst->viewStart, 40.0);
  // A release on the thumb without a drag leaves the view; the left button
  // steps back 20 pixels' worth of time.
  board->Draw(false);
  const int64_t start = inst->viewStart;
  board->OnLButtonUp(scroll->GetScreenLeft() + 4, y, 0, 0);
  EXPECT_NEAR((double)(start - (int64_t)(20 * inst->zoom)), (double)inst->viewStart, 40.0);
}

// The bar keeps its picture when only the board redraws (a hover line or a
// play head move): it starts from the board's fresh fill then, and showed
// that fill in its place unless it was marked for drawing itself.
TEST_F(ScrollTest, TheBarAndItsThumbStayDrawnWhenOnlyTheBoardRedraws) {
  const int32_t y = scroll->GetRect().top + 6, x = scroll->GetRect().left;
  auto at = [&](int32_t px) {
    const AVFrame* b = board->GetBitmap();
    return *reinterpret_cast<const uint32_t*>(b->data[0] + (size_t)y * b->linesize[0] + (size_t)px * 4);
  };
  scroll->SetDirty(false);
  ASSERT_EQ(0, board->Draw(false));
  const uint32_t thumb = at(x + 20), track = at(x + 200);
  EXPECT_NE(thumb, track);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    board->SetDirty(false);
    ASSERT_EQ(0, board->Draw(false));
    EXPECT_EQ(thumb, at(x + 20));
    EXPECT_EQ(track, at(x + 200));
  }
}

}  // namespace
