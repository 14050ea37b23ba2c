// The time ruler: its scale and label rules, the ticks and labels it draws,
// the play-head head with its double-click zoom, and the flags added,
// selected and deleted through the engine bridge (the recording double's
// own flag list stands for the engine's).
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "BoardTestUtil.h"
#include "board/ViewBoardRuler.h"

using namespace board_test;

namespace {

TEST(RulerScale, TicksLabelsAndFrameMode) {
  struct Case {
    double ms;
    int64_t width;
    bool frames;
    int32_t k;
    double spacing;
  };
  const Case cases[] = {
      {11.0, 1200, false, 2, 2 * 1000.0 / 11.0 / 5.0},  // 200 ms = 18.18 px: a tick every 400 ms
      {10.0, 1200, false, 1, 20.0},                     // exactly 20 px: k = 1
      {40.0, 1200, false, 4, 20.0},
      {4000.0 / 1200.0, 1200, true, 1, 12.0},  // 4 s fill the view: one tick per 40 ms frame
      {1.0, 1200, true, 1, 40.0},
      {100.0, 1200, false, 10, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    const qorRulerScale s = CViewBoardTime::ComputeScale(c.ms, c.width, 40000);
    EXPECT_EQ(c.frames, s.frames);
    if (!c.frames) {
      EXPECT_EQ(c.k, s.k);
    }
    EXPECT_NEAR(c.spacing, s.spacing, 1e-6);
  }
  // Just wider than 4 s: seconds again.
  EXPECT_FALSE(CViewBoardTime::ComputeScale(4000.0 / 1200.0 + 0.01, 1200, 40000).frames);
  // A frame narrower than a pixel still gets one.
  EXPECT_EQ(1.0, CViewBoardTime::ComputeScale(10.0, 100, 1000).spacing);

  EXPECT_EQ("01:00", CViewBoardTime::LabelText(59950, false, 40000));
  EXPECT_EQ("00:59", CViewBoardTime::LabelText(59899, false, 40000));
  EXPECT_EQ("75:00", CViewBoardTime::LabelText(75 * 60000, false, 40000));
  EXPECT_EQ("00:02", CViewBoardTime::LabelText(2000, false, 40000));
  EXPECT_EQ("10F", CViewBoardTime::LabelText(400, true, 40000));
  EXPECT_EQ("0F", CViewBoardTime::LabelText(0, true, 40000));
}

// A ruler whose clock the test sets.
class ClockRuler : public CViewBoardTime {
 public:
  using CViewBoardTime::CViewBoardTime;
  int32_t GetTick() override { return now; }
  int32_t now = 1000000;
};

class RulerTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    bridge.Put(0, 1, 0, 600000, "long");  // ten minutes
    Sync();
    board->SetZoom(10.0);
    ruler = dynamic_cast<CViewBoardTime*>(board->GetRuler());
    ASSERT_NE(nullptr, ruler);
  }
  // Pixel word (alpha top, red low) at a point of the ruler's bitmap.
  uint32_t Pixel(CViewBoardTime* r, int x, int y) {
    AVFrame* f = r->GetBitmap();
    return *reinterpret_cast<uint32_t*>(f->data[0] + (size_t)y * f->linesize[0] + (size_t)x * 4);
  }
  std::vector<std::string> LabelTexts(CViewBoardTime* r) {
    std::vector<std::string> out;
    for (const CViewBoardTime::Label& l : r->Labels()) out.push_back(l.text);
    return out;
  }
  CViewBoardTime* ruler = nullptr;
};

TEST_F(RulerTest, LabelsFollowTheZoom) {
  inst->zoom = 11.0;
  inst->viewStart = 0;
  ASSERT_EQ(0, ruler->Draw(false));
  std::vector<std::string> labels = LabelTexts(ruler);
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ("00:00", labels[0]);
  EXPECT_EQ("00:02", labels[1]);
  EXPECT_EQ("00:04", labels[2]);
  // Labels sit 2000 ms apart: 181.8 px at 11 ms per pixel.
  EXPECT_NEAR(2000.0 / 11.0, ruler->Labels()[1].x - ruler->Labels()[0].x, 1.0);
  // The major tick at 0 is drawn at the axis start in the tick colour.
  EXPECT_EQ(CViewBoardTime::kTickColor, Pixel(ruler, ruler->AxisLeft(), 1));

  // Scrolled to 61 s: the first label is the next whole two seconds.
  inst->viewStart = 61000;
  ASSERT_EQ(0, ruler->Draw(false));
  labels = LabelTexts(ruler);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ("01:02", labels[0]);

  // Four seconds across the view: frame numbers.
  inst->viewStart = 0;
  inst->zoom = 4000.0 / (double)inst->boardWidth;
  ASSERT_EQ(0, ruler->Draw(false));
  EXPECT_TRUE(ruler->Scale().frames);
  labels = LabelTexts(ruler);
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ("0F", labels[0]);
  EXPECT_EQ("5F", labels[1]);
  EXPECT_EQ("10F", labels[2]);
}

// A drawn board asks for no redraw until something changes: an idle editor
// redraws nothing (a ruler that stayed dirty had the whole board drawn and
// shown on every step of the interface loop).
TEST_F(RulerTest, ADrawnBoardAsksForNoRedrawUntilSomethingChanges) {
  ASSERT_EQ(0, board->Draw(false));
  EXPECT_FALSE(ruler->NeedRedraw());
  EXPECT_FALSE(board->NeedRedraw());
  board->SetZoom(20.0);
  EXPECT_TRUE(ruler->NeedRedraw());
  ASSERT_EQ(0, board->Draw(false));
  EXPECT_FALSE(board->NeedRedraw());
}

TEST_F(RulerTest, HeadFollowsThePlayHeadAndHidesOutsideTheView) {
  inst->zoom = 10.0;
  inst->viewStart = 0;
  inst->viewEnd = 10 * inst->boardWidth;
  inst->playPos = 1000;
  ASSERT_EQ(0, ruler->Draw(false));
  const int32_t x = ruler->AxisLeft() + 100;
  EXPECT_EQ(x - 5, ruler->HeadRect().left);
  EXPECT_EQ(x + 6, ruler->HeadRect().right);
  EXPECT_EQ(CViewBoard::kMarkerColor, Pixel(ruler, x, 5));
  EXPECT_EQ(CViewBoard::kMarkerColor, Pixel(ruler, x - 5, 5));
  EXPECT_EQ(CViewBoard::kMarkerColor, Pixel(ruler, x, 28));  // the line below the head
  EXPECT_TRUE(ruler->HitHead(ruler->GetScreenLeft() + x, ruler->GetScreenTop() + 10));
  EXPECT_FALSE(ruler->HitHead(ruler->GetScreenLeft() + x + 8, ruler->GetScreenTop() + 10));
  // Before the visible start: no head.
  inst->viewStart = 2000;
  ASSERT_EQ(0, ruler->Draw(false));
  EXPECT_FALSE(ruler->HitHead(ruler->GetScreenLeft() + x, ruler->GetScreenTop() + 10));
}

TEST_F(RulerTest, DoubleClickOnTheHeadZoomsToFourTimesTheMinimumAndBack) {
  ClockRuler* clock = new ClockRuler(inst.get());
  clock->CreateAt(board, ruler->GetRect().left, ruler->GetRect().top, ruler->GetWidth(), ruler->GetHeight());
  const double least = board->GetSmallestScale();
  ASSERT_GT(10.0, 4 * least);
  inst->playPos = 1000;
  auto click = [&](int32_t after) {
    clock->now += after;
    clock->Draw(false);
    const qorRect h = clock->HeadRect();
    return clock->OnRulerRelease(clock->GetScreenLeft() + (h.left + h.right) / 2, clock->GetScreenTop() + 10);
  };
  click(0);
  EXPECT_DOUBLE_EQ(10.0, inst->zoom);  // one click: nothing
  click(100);
  EXPECT_NEAR(4 * least, inst->zoom, 1e-9);
  EXPECT_DOUBLE_EQ(10.0, clock->SavedZoom());
  click(1000);
  EXPECT_NEAR(4 * least, inst->zoom, 1e-9);
  click(299);
  EXPECT_DOUBLE_EQ(10.0, inst->zoom);
  EXPECT_EQ(0.0, clock->SavedZoom());
  // Two releases 300 ms apart are two single clicks.
  click(1000);
  click(300);
  EXPECT_DOUBLE_EQ(10.0, inst->zoom);
}

TEST_F(RulerTest, FlagsAreAddedSelectedAndDeletedThroughTheBridge) {
  inst->zoom = 10.0;
  inst->viewStart = 0;
  inst->playPos = 2000;
  const int32_t snapshots = bridge.snapshots;
  ASSERT_EQ(0, board->PaneAddFlagAtCursor());
  inst->playPos = 5000;
  ASSERT_EQ(0, ruler->AddFlag(-1));
  ASSERT_EQ(0, ruler->AddFlag(7000));
  EXPECT_EQ((std::vector<int64_t>{2000, 5000, 7000}), bridge.FlagTimes());
  EXPECT_EQ(3, bridge.Count("SetInfo", 19));
  EXPECT_EQ(snapshots + 3, bridge.snapshots);

  // Drawn as small circles below the ticks.
  ASSERT_EQ(0, ruler->Draw(false));
  const int32_t fx = ruler->AxisLeft() + 200;
  EXPECT_EQ(CViewBoardTime::kFlagColor, Pixel(ruler, fx, 26));

  // A release on the ruler with the play head on a flag selects it.
  inst->playPos = 5002;
  ASSERT_EQ(0, ruler->OnRulerRelease(ruler->GetScreenLeft() + ruler->AxisLeft() + 500, ruler->GetScreenTop() + 28));
  EXPECT_EQ(1, ruler->CountSelectedFlags());
  EXPECT_EQ(1, board->PaneCountSelectedFlags());
  ASSERT_EQ(0, ruler->Draw(false));
  // (The play head's line runs through the flag's middle column.)
  EXPECT_EQ(CViewBoardTime::kFlagSelectedColor, Pixel(ruler, ruler->AxisLeft() + 503, 26));
  // With Shift held a second one joins.
  inst->shiftDown = true;
  inst->playPos = 7000;
  ruler->OnRulerRelease(ruler->GetScreenLeft() + ruler->AxisLeft() + 700, ruler->GetScreenTop() + 28);
  inst->shiftDown = false;
  EXPECT_EQ(2, ruler->CountSelectedFlags());

  // Deleting the selection asks the engine for each flag by its time.
  ASSERT_EQ(0, board->PaneDeleteSelectedFlags());
  EXPECT_EQ((std::vector<int64_t>{2000}), bridge.FlagTimes());
  EXPECT_EQ(0, ruler->CountSelectedFlags());
  const Call* last = bridge.Last("SetInfo", 19);
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(0, last->a);

  // A release far from any flag selects nothing; all flags go with -1.
  inst->playPos = 9000;
  ruler->OnRulerRelease(ruler->GetScreenLeft() + ruler->AxisLeft() + 900, ruler->GetScreenTop() + 28);
  EXPECT_EQ(0, ruler->CountSelectedFlags());
  EXPECT_EQ(2000, ruler->NearestFlagTime(9000));
  ASSERT_EQ(0, ruler->DeleteFlag(-1));
  EXPECT_TRUE(bridge.FlagTimes().empty());
  EXPECT_EQ(0, ruler->NearestFlagTime(9000));
}

}  // namespace

namespace {

// With a current item, the flag key marks that item at the play head when
// it is a video or audio item running across it; the ruler gets nothing.
TEST_F(RulerTest, FlagKeyMarksTheCurrentItemInsteadOfTheRuler) {
  FakeItem* item = bridge.tracks[0]->items[0];
  inst->currentItem = item;
  inst->playPos = 3000;
  const int32_t snapshots = bridge.snapshots;
  ASSERT_EQ(0, board->PaneAddFlagAtCursor());
  const Call* mark = bridge.Last("SetParam", QOR_PARAM_FLAG);
  ASSERT_NE(nullptr, mark);
  EXPECT_EQ(1, mark->a);
  EXPECT_EQ(3000, mark->b);
  EXPECT_TRUE(bridge.FlagTimes().empty());
  EXPECT_EQ(snapshots + 1, bridge.snapshots);
  // On the item's very start it is skipped.
  inst->playPos = 0;
  const int32_t marks = bridge.Count("SetParam", QOR_PARAM_FLAG);
  ASSERT_EQ(0, board->PaneAddFlagAtCursor());
  EXPECT_EQ(marks, bridge.Count("SetParam", QOR_PARAM_FLAG));
  inst->currentItem = nullptr;
}

}  // namespace
