// The selection the canvas works on after media dropped on the board, with
// the real engine, board and canvas on Mesa: the list of selected items
// holds exactly what the board draws selected, a drag inside the current
// item's frame (XTest through xdotool) moves that item alone, and one undo
// puts it back.
#include "MonitorTestUtil.h"

#include <cstdlib>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "core/ItemParam.h"
#include "monitor/ViewMovieItem.h"
#include "view/ViewEvent.h"

using namespace monitor_test;

namespace {

class OverlaySelect : public MonitorFixture {
 protected:
  CViewBoard* Board() { return dynamic_cast<CViewBoard*>(inst->boardLink); }

  // Drops a file on the board at a time (its own free row), as the root
  // view does with a media tile, and returns the item made.
  void* Drop(const std::string& path, int32_t type, int64_t at) {
    void* created = nullptr;
    if (Board()->PaneAddMediaAt(path.c_str(), type, (int32_t)-at, -1, &created) != 0 || !created) return nullptr;
    bridge->SaveProject(nullptr, false);
    Pump(100);
    return created;
  }

  // The views the board draws selected, in board order.
  std::vector<CViewItemBase*> Drawn() {
    std::vector<CViewItemBase*> out;
    for (int32_t i = 0;; ++i) {
      CViewItemBase* v = inst->boardLink->ItemViewAt(i);
      if (!v) break;
      if (v->IsSelected()) out.push_back(v);
    }
    return out;
  }
  std::vector<CViewItemBase*> Listed() {
    std::vector<CViewItemBase*> out;
    POSITION pos = inst->selection.GetHeadPosition();
    while (pos) out.push_back(inst->selection.GetNext(pos));
    return out;
  }

  void Xdo(const std::string& args) {
    const std::string cmd = "timeout 30 xdotool " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Pump(250);
  }
  void MoveTo(int x, int y) {
    Xdo("mousemove --window " + std::to_string((unsigned long)CanvasX()) + " " + std::to_string(x) + " " +
        std::to_string(y));
  }
  void Drag(int x0, int y0, int x1, int y1) {
    MoveTo(x0, y0);
    Xdo("mousedown 1");
    for (int i = 1; i <= 4; ++i) MoveTo(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
    Xdo("mouseup 1");
  }
  int32_t UndoCount() {
    std::lock_guard<std::recursive_mutex> hold(bridge->LockHistory());
    return (int32_t)bridge->GetUndoList().GetCount();
  }
  void Position(void* item, float* p) {
    int32_t m = 1;
    int64_t t = inst->playPos;
    bridge->GetParam(item, QOR_PARAM_POSITION, &m, &t, p);
  }
};

}  // namespace

TEST_F(OverlaySelect, TwoDropsLeaveTheSecondSelectedAndACanvasDragMovesItAloneInOneUndoStep) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  const std::string png = velmo_test::MakeMedia(
      "overlay_select_160.png", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=1:duration=1", "-frames:v", "1"});
  ASSERT_NE(Board(), nullptr);
  inst->adsorbPos = false;

  void* clip = Drop(Clip(), CViewItemBase::kTypeVideo, 0);
  ASSERT_NE(clip, nullptr);
  canvas->FitPicture();
  ASSERT_TRUE(PumpUntil([&] { return bridge->GetDuration() >= 1900; }, 5000));
  void* picture = Drop(png, CViewItemBase::kTypeImage, 500);
  ASSERT_NE(picture, nullptr);
  CViewItemBase* clipView = inst->boardLink->FindItemView(clip);
  CViewItemBase* pictureView = inst->boardLink->FindItemView(picture);
  ASSERT_NE(clipView, nullptr);
  ASSERT_NE(pictureView, nullptr);
  ASSERT_NE(clipView->GetTrack(), pictureView->GetTrack()) << "the two drops share a row";

  // The board draws the picture alone selected, and the list says the same.
  EXPECT_EQ(Drawn(), std::vector<CViewItemBase*>{pictureView});
  EXPECT_EQ(Listed(), std::vector<CViewItemBase*>{pictureView});
  EXPECT_EQ(inst->currentItem, picture);

  // The play head where both show, the picture's frame drawn over the clip.
  ASSERT_TRUE(ShowAt(1000));
  qorRect pic = canvas->GetPictureRect();
  const int w = pic.right - pic.left, h = pic.bottom - pic.top;
  ASSERT_GT(w, 100);
  float clipBefore[2] = {0, 0}, pictureBefore[2] = {0, 0};
  Position(clip, clipBefore);
  Position(picture, pictureBefore);
  const int cx = pic.left + (int)((pictureBefore[0] + 1) / 2 * w);
  const int cy = pic.top + (int)((1 - pictureBefore[1]) / 2 * h);

  // A drag inside the picture's frame, 40 px right: the picture moves, the
  // clip stays, in one undo step.
  const int32_t undo = UndoCount();
  Drag(cx, cy, cx + 40, cy);
  ASSERT_TRUE(PumpUntil([&] { return UndoCount() >= undo + 1; }, 10000));
  Pump(300);
  EXPECT_EQ(UndoCount(), undo + 1) << "one snapshot for the gesture";
  float clipAfter[2] = {0, 0}, pictureAfter[2] = {0, 0};
  Position(clip, clipAfter);
  Position(picture, pictureAfter);
  EXPECT_NEAR(pictureAfter[0] - pictureBefore[0], 2.0f * 40 / w, 0.01f);
  EXPECT_NEAR(pictureAfter[1], pictureBefore[1], 0.01f);
  EXPECT_NEAR(clipAfter[0], clipBefore[0], 1e-4f) << "the clip is not selected and stays";
  EXPECT_NEAR(clipAfter[1], clipBefore[1], 1e-4f);

  // One undo puts the picture back (the board is rebuilt: views anew).
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Undo(0), 0);
  Pump(300);
  void* pictureNow = nullptr;
  void* clipNow = nullptr;
  for (int32_t i = 0;; ++i) {
    CViewItemBase* v = inst->boardLink->ItemViewAt(i);
    if (!v) break;
    (v->GetType() == CViewItemBase::kTypeVideo ? clipNow : pictureNow) = inst->boardLink->EngineItemOf(v);
  }
  ASSERT_NE(pictureNow, nullptr);
  ASSERT_NE(clipNow, nullptr);
  float p[2] = {0, 0};
  Position(pictureNow, p);
  EXPECT_NEAR(p[0], pictureBefore[0], 0.01f);
  EXPECT_NEAR(p[1], pictureBefore[1], 0.01f);
  Position(clipNow, p);
  EXPECT_NEAR(p[0], clipBefore[0], 0.01f);
  // After the rebuild, too, the list holds what the board draws selected.
  EXPECT_EQ(Listed(), Drawn());
}
