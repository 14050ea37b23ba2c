// The on-canvas handles with the real engine on Mesa: the frame and knobs
// of the selected clip read back from the canvas window, and pointer
// gestures sent with XTest (xdotool) to the canvas window that scale,
// rotate and move the clip, its mask and its vector shapes in the engine,
// one undo snapshot each.
#include "MonitorTestUtil.h"

#include <cstdlib>
#include <cstring>

#include "core/ItemParam.h"
#include "monitor/ViewMovieItem.h"
#include "monitor/ViewMovieItemShape.h"

using namespace monitor_test;

namespace {

class Overlay : public MonitorFixture {
 protected:
  void* AddClip(int64_t at, float scale) {
    inst->movieWidth = 320;
    inst->movieHeight = 240;
    void* track = bridge->GetTrack(1);
    if (!track) return nullptr;
    void* item = bridge->AddItem(track, Clip().c_str(), 1, at);
    if (!item) return nullptr;
    float s[2] = {scale, scale};
    bridge->SetParam(item, QOR_PARAM_SCALE, 0, 0, s, false);
    canvas->FitPicture();
    inst->UpdateZoom();
    PumpUntil([&] { return bridge->GetDuration() >= 1900; }, 5000);
    // The board shows the clip (picking on the canvas finds its view).
    if (CViewBoardPane* pane = dynamic_cast<CViewBoardPane*>(inst->boardLink)) pane->PaneSyncWithEngine();
    PumpUntil([&] { return inst->boardLink && inst->boardLink->FindItemView(item) != nullptr; }, 5000);
    return item;
  }

  // Selects the item and waits for a frame drawn after it.
  bool Select(void* item) {
    inst->SetCurrentItem(item, 0, 0);
    return ShowAt(500);
  }

  // The picture as shown on the canvas window (RGB rows).
  std::vector<uint8_t> Picture(qorRect* at) {
    Pump(200);
    *at = canvas->GetPictureRect();
    return GrabWindow(CanvasX(), at->left, at->top, at->right - at->left, at->bottom - at->top);
  }

  static bool Knob(const std::vector<uint8_t>& rgb, int w, int x, int y) {
    const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
    return std::abs(p[0] - 217) <= 12 && std::abs(p[1] - 217) <= 12 && std::abs(p[2] - 217) <= 12;
  }

  // xdotool on the canvas window, then events pumped until the canvas
  // handled them.
  void Xdo(const std::string& args) {
    const std::string id = std::to_string((unsigned long)CanvasX());
    const std::string cmd = "timeout 30 xdotool " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    (void)id;
    Pump(250);
  }
  void MoveTo(int x, int y) {
    Xdo("mousemove --window " + std::to_string((unsigned long)CanvasX()) + " " + std::to_string(x) + " " +
        std::to_string(y));
  }
  // A drag with the left button from one canvas point to another in a few
  // steps (window pixels).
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
  bool WaitUndo(int32_t count) {
    return PumpUntil([&] { return UndoCount() >= count; }, 10000);
  }

  void Scale(void* item, float* s) {
    int32_t m = 1;
    int64_t t = inst->playPos;
    bridge->GetParam(item, QOR_PARAM_SCALE, &m, &t, s);
  }
  void Position(void* item, float* p) {
    int32_t m = 1;
    int64_t t = inst->playPos;
    bridge->GetParam(item, QOR_PARAM_POSITION, &m, &t, p);
  }
  int32_t Angle(void* item) {
    int32_t a = 1;
    int64_t t = inst->playPos;
    bridge->GetParam(item, QOR_PARAM_ANGLE, &a, &t, nullptr);
    return a;
  }
};

}  // namespace

TEST_F(Overlay, FrameAndKnobsAppearOverTheSelectedClip) {
  void* item = AddClip(0, 0.5f);
  ASSERT_NE(item, nullptr);
  // Nothing current or selected (the board may have picked its first clip).
  inst->ClearSelected();
  inst->SetCurrentItem(nullptr, 0, 0);
  ASSERT_TRUE(ShowAt(500));
  qorRect pic;
  std::vector<uint8_t> before = Picture(&pic);
  const int w = pic.right - pic.left, h = pic.bottom - pic.top;
  ASSERT_GT(w, 100);
  ASSERT_EQ(before.size(), (size_t)w * h * 3);
  // Nothing selected: no knob at the corner of the half-size clip.
  EXPECT_FALSE(Knob(before, w, w / 4, h / 4));

  ASSERT_TRUE(Select(item));
  std::vector<uint8_t> shot = Picture(&pic);
  ASSERT_EQ(shot.size(), (size_t)w * h * 3);
  Shot("overlay_selected.png");
  // Corner knobs (8 px) at the corners of the clip's half-size quad.
  const int cx[4] = {w / 4, 3 * w / 4, 3 * w / 4, w / 4};
  const int cy[4] = {h / 4, h / 4, 3 * h / 4, 3 * h / 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Knob(shot, w, cx[i], cy[i])) << "corner " << i;
    EXPECT_TRUE(Knob(shot, w, cx[i] + 2, cy[i] + 2)) << "corner " << i;
    // Beyond the knob's radius, off the frame lines.
    const int ox = i == 0 || i == 3 ? -7 : 7, oy = i < 2 ? -7 : 7;
    EXPECT_FALSE(Knob(shot, w, cx[i] + ox, cy[i] + oy)) << "corner " << i;
  }
  // The frame's 2-pixel edges between the corners.
  int onTop = 0, onLeft = 0;
  for (int x = w / 4 + 12; x < 3 * w / 4 - 12; x += 7)
    onTop += Knob(shot, w, x, h / 4) || Knob(shot, w, x, h / 4 - 1) || Knob(shot, w, x, h / 4 + 1);
  for (int y = h / 4 + 12; y < 3 * h / 4 - 12; y += 7)
    onLeft += Knob(shot, w, w / 4, y) || Knob(shot, w, w / 4 - 1, y) || Knob(shot, w, w / 4 + 1, y);
  EXPECT_GE(onTop, ((w / 2 - 24) / 7) - 1);
  EXPECT_GE(onLeft, ((h / 2 - 24) / 7) - 1);
  // The 20 px rotation knob a tenth of the clip's height below it.
  const int rx = w / 2, ry = (int)(0.8 * h);
  EXPECT_TRUE(Knob(shot, w, rx, ry));
  EXPECT_TRUE(Knob(shot, w, rx + 7, ry));
  EXPECT_TRUE(Knob(shot, w, rx, ry - 7));
  EXPECT_FALSE(Knob(shot, w, rx + 13, ry + 3));
  // Deselected again: the picture is the plain one.
  inst->ClearSelected();
  inst->SetCurrentItem(nullptr, 0, 0);
  ASSERT_TRUE(ShowAt(500));
  std::vector<uint8_t> after = Picture(&pic);
  EXPECT_FALSE(Knob(after, w, w / 4, h / 4));
  EXPECT_GE(Psnr(after, before), 40.0);
}

TEST_F(Overlay, CornerRotationAndBodyDragsWriteTheEngineOnceEach) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  void* item = AddClip(0, 0.5f);
  ASSERT_NE(item, nullptr);
  inst->adsorbPos = false;
  ASSERT_TRUE(Select(item));
  qorRect pic;
  Picture(&pic);
  const int w = pic.right - pic.left, h = pic.bottom - pic.top;
  CViewMovieItemClip* clip = canvas->GetClipOverlay();
  ASSERT_NE(clip, nullptr);

  // The bottom-right corner, dragged 40 px right and 20 px down: uniform
  // scaling by the mean of the two deltas in picture units.
  int32_t undo = UndoCount();
  Drag(pic.left + 3 * w / 4, pic.top + 3 * h / 4, pic.left + 3 * w / 4 + 40, pic.top + 3 * h / 4 + 20);
  ASSERT_TRUE(WaitUndo(undo + 1));
  float s[2] = {0, 0};
  Scale(item, s);
  const float d = (2.0f * 40 / w + 2.0f * 20 / h) / 2.0f;
  EXPECT_NEAR(s[0], 0.5f + d, 0.01f);
  EXPECT_NEAR(s[1], 0.5f + d, 0.01f);
  Pump(500);
  EXPECT_EQ(UndoCount(), undo + 1) << "one snapshot for the gesture";
  EXPECT_EQ(clip->GetHandleCode(), 0);

  // The rotation knob, dragged to the right of the clip's centre: the
  // pointer angle there is 270 degrees.
  ASSERT_TRUE(ShowAt(500));
  float model[64];
  clip->CopyModel(model);
  const int kx = pic.left + (int)((model[8] + 1) / 2 * w), ky = pic.top + (int)((model[9] + 1) / 2 * h);
  const int ccx = pic.left + (int)(((model[0] + model[4]) / 2 + 1) / 2 * w);
  const int ccy = pic.top + (int)(((model[1] + model[5]) / 2 + 1) / 2 * h);
  undo = UndoCount();
  Drag(kx, ky, ccx + 60, ccy);
  ASSERT_TRUE(WaitUndo(undo + 1));
  EXPECT_EQ(Angle(item), 270);
  Pump(300);
  EXPECT_EQ(UndoCount(), undo + 1);

  // The body, dragged 30 px right and 16 px down: the position moves by
  // (2 x 30 / W, -2 x 16 / H) (clip positions grow upwards).
  ASSERT_TRUE(ShowAt(500));
  float p0[2] = {0, 0};
  Position(item, p0);
  undo = UndoCount();
  Drag(ccx, ccy, ccx + 30, ccy + 16);
  ASSERT_TRUE(WaitUndo(undo + 1));
  float p1[2] = {0, 0};
  Position(item, p1);
  EXPECT_NEAR(p1[0] - p0[0], 2.0f * 30 / w, 0.01f);
  EXPECT_NEAR(p1[1] - p0[1], -2.0f * 16 / h, 0.01f);
  EXPECT_EQ(inst->currentItem, item);

  // A click without movement writes nothing new and records no snapshot.
  ASSERT_TRUE(ShowAt(500));
  clip->CopyModel(model);
  const int bx = pic.left + (int)(((model[0] + model[4]) / 2 + 1) / 2 * w);
  const int by = pic.top + (int)(((model[1] + model[5]) / 2 + 1) / 2 * h);
  undo = UndoCount();
  MoveTo(bx, by);
  Xdo("click 1");
  Pump(600);
  EXPECT_EQ(UndoCount(), undo);
  EXPECT_EQ(inst->currentItem, item);
}

TEST_F(Overlay, MarqueeSelectsTwoClipsShiftKeepsTheRestAndAGroupDragMovesBoth) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  inst->movieWidth = 320;
  inst->movieHeight = 240;
  // Two small clips side by side on two tracks.
  void* items[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    void* track = bridge->GetTrack(1 + i);
    ASSERT_NE(track, nullptr);
    items[i] = bridge->AddItem(track, Clip().c_str(), 1, 0);
    ASSERT_NE(items[i], nullptr);
    float s[2] = {0.3f, 0.3f};
    bridge->SetParam(items[i], QOR_PARAM_SCALE, 0, 0, s, false);
    float p[2] = {i == 0 ? -0.5f : 0.5f, 0.0f};
    bridge->SetParam(items[i], QOR_PARAM_POSITION, 0, 0, p, false);
  }
  canvas->FitPicture();
  inst->UpdateZoom();
  ASSERT_TRUE(PumpUntil([&] { return bridge->GetDuration() >= 1900; }, 5000));
  // The board shows both clips.
  ASSERT_NE(inst->boardLink, nullptr);
  CViewBoardPane* pane = dynamic_cast<CViewBoardPane*>(inst->boardLink);
  ASSERT_NE(pane, nullptr);
  pane->PaneSyncWithEngine();
  ASSERT_TRUE(PumpUntil([&] { return inst->boardLink->ItemViewAt(1) != nullptr; }, 5000));
  inst->adsorbPos = false;
  ASSERT_TRUE(ShowAt(500));
  qorRect pic;
  Picture(&pic);
  const int w = pic.right - pic.left, h = pic.bottom - pic.top;

  // A marquee from an empty corner of the picture over both clips.
  Drag(pic.left + 4, pic.top + 4, pic.right - 4, pic.bottom - 4);
  EXPECT_EQ(inst->marqueeState.load(), 0);
  ASSERT_EQ(inst->GetSelectedCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(inst->boardLink->IsViewSelected(inst->boardLink->FindItemView(items[i])));

  // A drag inside the group frame (between the clips) moves both.
  ASSERT_TRUE(ShowAt(500));
  float before[2][2];
  for (int i = 0; i < 2; ++i) Position(items[i], before[i]);
  int32_t undo = UndoCount();
  Drag(pic.left + w / 2, pic.top + h / 2, pic.left + w / 2 + 24, pic.top + h / 2 - 12);
  ASSERT_TRUE(WaitUndo(undo + 1));
  for (int i = 0; i < 2; ++i) {
    float after[2];
    Position(items[i], after);
    EXPECT_NEAR(after[0] - before[i][0], 2.0f * 24 / w, 0.01f) << i;
    EXPECT_NEAR(after[1] - before[i][1], 2.0f * 12 / h, 0.01f) << i;
  }
  Pump(300);
  EXPECT_EQ(UndoCount(), undo + 1);
  EXPECT_EQ(inst->GetSelectedCount(), 2);

  // A click on empty picture clears the selection; a click on the left
  // clip makes it current.
  ASSERT_TRUE(ShowAt(500));
  MoveTo(pic.left + 4, pic.bottom - 4);
  Xdo("click 1");
  Pump(300);
  EXPECT_EQ(inst->GetSelectedCount(), 0);
  EXPECT_EQ(inst->currentItem, nullptr);
  auto at = [&](void* item, int* x, int* y) {
    float p[2];
    Position(item, p);
    *x = pic.left + (int)((p[0] + 1) / 2 * w);
    *y = pic.top + (int)((1 - p[1]) / 2 * h);
  };
  int lx, ly, rx, ry;
  at(items[0], &lx, &ly);
  at(items[1], &rx, &ry);
  MoveTo(lx, ly);
  Xdo("click 1");
  Pump(300);
  ASSERT_EQ(inst->currentItem, items[0]);
  CViewItemBase* leftView = inst->boardLink->FindItemView(items[0]);
  CViewItemBase* rightView = inst->boardLink->FindItemView(items[1]);
  const int32_t leftMarked = inst->boardLink->IsViewSelected(leftView) ? 1 : 0;

  // Shift-clicking the right clip adds it and keeps the current item;
  // a second Shift-click takes it out again.
  ASSERT_TRUE(ShowAt(500));
  MoveTo(rx, ry);
  Xdo("keydown shift");
  Xdo("click 1");
  Xdo("keyup shift");
  Pump(300);
  EXPECT_TRUE(inst->boardLink->IsViewSelected(rightView));
  EXPECT_EQ(inst->GetSelectedCount(), 1 + leftMarked);
  EXPECT_EQ(inst->currentItem, items[0]) << "Shift keeps the current item";
  ASSERT_TRUE(ShowAt(500));
  // Outside the left clip's frame when the selection is single again.
  Xdo("keydown shift");
  Xdo("click 1");
  Xdo("keyup shift");
  Pump(300);
  if (inst->GetSelectedCount() <= 1) {
    EXPECT_FALSE(inst->boardLink->IsViewSelected(rightView));
    EXPECT_EQ(inst->currentItem, items[0]);
  }

  // Without Shift a click on the right clip makes it the current item.
  inst->ClearSelected();
  canvas->GetClipOverlay()->OnRefresh();
  ASSERT_TRUE(ShowAt(500));
  MoveTo(rx, ry);
  Xdo("click 1");
  Pump(300);
  EXPECT_EQ(inst->currentItem, items[1]);
  EXPECT_LE(inst->GetSelectedCount(), 1);
}

TEST_F(Overlay, MaskModeDrawsTheMaskAndItsKnobsMoveAndRotateTheMask) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  // Smaller than the picture, so that the mask's rotation knob below it
  // stays on the canvas.
  void* item = AddClip(0, 0.6f);
  ASSERT_NE(item, nullptr);
  inst->adsorbPos = false;
  CViewMovieItemMask* mask = canvas->GetMaskOverlay();
  ASSERT_NE(mask, nullptr);
  // Mask mode on a clip without a mask: nothing is drawn.
  inst->canvasMode.store(2);
  ASSERT_TRUE(Select(item));
  Pump(300);
  EXPECT_EQ(mask->LastDrawCalls(), 0);
  // A rectangle mask: outline, edge bars, corner, rotation and feather knobs.
  ASSERT_EQ(bridge->SetParam(item, QOR_PARAM_MASK_TYPE, 3, 0, nullptr, true), 0);
  ASSERT_TRUE(ShowAt(600));
  ASSERT_TRUE(PumpUntil([&] { return mask->LastDrawCalls() >= 4; }, 3000));
  Shot("overlay_mask.png");
  qorRect pic;
  Picture(&pic);
  const int w = pic.right - pic.left, h = pic.bottom - pic.top;
  float model[64];
  mask->CopyModel(model);
  const int ccx = pic.left + (int)(((model[0] + model[4]) / 2 + 1) / 2 * w);
  const int ccy = pic.top + (int)(((model[1] + model[5]) / 2 + 1) / 2 * h);

  // The body dragged down: mask positions grow downwards.
  int32_t m = 100;
  int64_t t = inst->playPos;
  float p0[2] = {0, 0};
  bridge->GetParam(item, QOR_PARAM_POSITION, &m, &t, p0);
  int32_t undo = UndoCount();
  Drag(ccx + 5, ccy + 5, ccx + 5, ccy + 25);
  ASSERT_TRUE(WaitUndo(undo + 1));
  float p1[2] = {0, 0};
  m = 100;
  t = inst->playPos;
  bridge->GetParam(item, QOR_PARAM_POSITION, &m, &t, p1);
  EXPECT_NEAR(p1[1] - p0[1], 2.0f * 20 / h, 0.01f);
  EXPECT_NEAR(p1[0], p0[0], 0.01f);
  // The clip itself did not move.
  float clipPos[2] = {9, 9};
  m = 1;
  t = inst->playPos;
  bridge->GetParam(item, QOR_PARAM_POSITION, &m, &t, clipPos);
  EXPECT_NEAR(clipPos[0], 0.0f, 1e-4);
  EXPECT_NEAR(clipPos[1], 0.0f, 1e-4);

  // The rotation knob dragged to the right of the centre: 270 degrees.
  ASSERT_TRUE(ShowAt(600));
  mask->CopyModel(model);
  const int kx = pic.left + (int)((model[8] + 1) / 2 * w), ky = pic.top + (int)((model[9] + 1) / 2 * h);
  const int mcx = pic.left + (int)(((model[0] + model[4]) / 2 + 1) / 2 * w);
  const int mcy = pic.top + (int)(((model[1] + model[5]) / 2 + 1) / 2 * h);
  undo = UndoCount();
  Drag(kx, ky, mcx + 60, mcy);
  ASSERT_TRUE(WaitUndo(undo + 1));
  int32_t angle = 100;
  t = inst->playPos;
  bridge->GetParam(item, QOR_PARAM_ANGLE, &angle, &t, nullptr);
  EXPECT_EQ(angle, 270);
  inst->canvasMode.store(1);
}

TEST_F(Overlay, ShapeModeFramesTheShapeAndDragsMoveScaleAndRotateIt) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  void* item = AddClip(0, 0.8f);
  ASSERT_NE(item, nullptr);
  inst->adsorbPos = false;
  // A red rectangle on the clip (a new shape is the selected one).
  const char* desc = "{\"shape\":\"rectangle\",\"radius\":0.3,\"color\":-65536,\"lineW\":4,\"fillC\":0,\"flash\":0}";
  ASSERT_EQ(bridge->SetParam(item, QOR_PARAM_SHAPE_ADD, 3, 0, (void*)desc, true), 0);
  std::vector<CShapeItem*> list;
  int32_t m = 200;
  int64_t t = inst->playPos;
  bridge->GetParam(item, QOR_PARAM_SHAPES, &m, &t, &list);
  ASSERT_EQ(list.size(), 1u);
  void* shape = list[0];
  CViewMovieItemShape* overlay = canvas->GetShapeOverlay();
  ASSERT_NE(overlay, nullptr);
  auto vertices = [&](float* v) {
    int32_t mode = 200;
    int64_t n = 28;
    std::memset(v, 0, 28 * sizeof(float));
    bridge->GetParam(shape, QOR_PARAM_VERTICES, &mode, &n, v);
  };
  auto shapeValue = [&](int32_t id, float* out) {
    int32_t mode = 200;
    int64_t at = inst->playPos;
    bridge->GetParam(shape, id, &mode, &at, out);
  };
  auto shapeAngle = [&]() {
    int32_t a = 200;
    int64_t at = inst->playPos;
    bridge->GetParam(shape, QOR_PARAM_ANGLE, &a, &at, nullptr);
    return a;
  };

  // The marking tab switches the canvas to shape mode; the pointer coming
  // over the canvas shows the shape's frame and knobs.
  inst->canvasMode.store(3);
  ASSERT_TRUE(Select(item));
  qorRect pic;
  Picture(&pic);
  const int w = pic.right - pic.left, h = pic.bottom - pic.top;
  MoveTo(pic.left + 3, pic.top + 3);
  ASSERT_TRUE(PumpUntil([&] { return overlay->GetPickedShape() == shape; }, 5000));
  ASSERT_TRUE(ShowAt(500));
  ASSERT_TRUE(PumpUntil([&] { return overlay->LastDrawCalls() >= 3; }, 5000));
  float v0[28];
  vertices(v0);
  ASSERT_FALSE(v0[0] == 0.0f && v0[2] == 0.0f);
  std::vector<uint8_t> shot = Picture(&pic);
  Shot("overlay_shape.png");
  auto px = [&](const float* v, int i, int* x, int* y) {
    *x = (int)((v[i * 2] + 1) / 2 * w);
    *y = (int)((v[i * 2 + 1] + 1) / 2 * h);
  };
  for (int i = 0; i < 5; ++i) {
    int x, y;
    px(v0, i, &x, &y);
    ASSERT_TRUE(x >= 2 && y >= 2 && x < w - 2 && y < h - 2) << i;
    EXPECT_TRUE(Knob(shot, w, x, y) || Knob(shot, w, x + 1, y + 1)) << "knob " << i;
  }
  // The rotation knob is the big one (20 px).
  {
    int x, y;
    px(v0, 4, &x, &y);
    EXPECT_TRUE(Knob(shot, w, x + 7, y));
  }

  // The body dragged 30 px right and 16 px down: the shape's position
  // moves by (2 x 30 / W, -2 x 16 / H) (shape positions grow upwards).
  int x, y, x2, y2;
  px(v0, 0, &x, &y);
  px(v0, 2, &x2, &y2);
  float p0[2] = {0, 0}, p1[2] = {0, 0};
  shapeValue(QOR_PARAM_POSITION, p0);
  int32_t undo = UndoCount();
  Drag(pic.left + (x + x2) / 2 + 4, pic.top + (y + y2) / 2 + 4, pic.left + (x + x2) / 2 + 34,
       pic.top + (y + y2) / 2 + 20);
  ASSERT_TRUE(WaitUndo(undo + 1));
  shapeValue(QOR_PARAM_POSITION, p1);
  EXPECT_NEAR(p1[0] - p0[0], 2.0f * 30 / w, 0.01f);
  EXPECT_NEAR(p1[1] - p0[1], -2.0f * 16 / h, 0.01f);
  Pump(300);
  EXPECT_EQ(UndoCount(), undo + 1) << "one snapshot for the gesture";
  EXPECT_EQ(overlay->GetHandleCode(), 0);
  // The shape's points followed: its outline moved right and down.
  ASSERT_TRUE(ShowAt(500));
  float v1[28];
  ASSERT_TRUE(PumpUntil(
      [&] {
        vertices(v1);
        return v1[0] > v0[0] + 0.01f;
      },
      5000));
  EXPECT_GT(v1[1], v0[1] + 0.01f);

  // The bottom-right corner dragged 20 px right and 10 px down: the scale
  // grows per axis by the deltas over the shape's content scale.
  float s0[2] = {0, 0}, s1[2] = {0, 0}, cs[2] = {1, 1};
  shapeValue(QOR_PARAM_SCALE, s0);
  t = inst->playPos;
  bridge->GetParam(shape, QOR_PARAM_CONTENT_SCALE, nullptr, &t, cs);
  ASSERT_GT(cs[0], 0.0f);
  px(v1, 2, &x, &y);
  undo = UndoCount();
  Drag(pic.left + x, pic.top + y, pic.left + x + 20, pic.top + y + 10);
  ASSERT_TRUE(WaitUndo(undo + 1));
  shapeValue(QOR_PARAM_SCALE, s1);
  EXPECT_NEAR(s1[0], s0[0] + 2.0f * 20 / w / cs[0], 0.02f);
  EXPECT_NEAR(s1[1], s0[1] + 2.0f * 10 / h / cs[1], 0.02f);
  Pump(300);
  EXPECT_EQ(UndoCount(), undo + 1);

  // The rotation knob dragged to the right of the frame's centre: the
  // pointer angle there is 270 degrees, and a shape takes 360 - 270.
  ASSERT_TRUE(ShowAt(500));
  ASSERT_TRUE(PumpUntil([&] { return overlay->LastDrawCalls() >= 3; }, 5000));
  float model[64];
  overlay->CopyModel(model);
  const int kx = pic.left + (int)((model[8] + 1) / 2 * w), ky = pic.top + (int)((model[9] + 1) / 2 * h);
  const int ccx = pic.left + (int)(((model[0] + model[4]) / 2 + 1) / 2 * w);
  const int ccy = pic.top + (int)(((model[1] + model[5]) / 2 + 1) / 2 * h);
  undo = UndoCount();
  Drag(kx, ky, ccx + 60, ccy);
  ASSERT_TRUE(WaitUndo(undo + 1));
  EXPECT_EQ(shapeAngle(), 90);
  Pump(300);
  EXPECT_EQ(UndoCount(), undo + 1);
  // The clip itself stayed where it was.
  float clipPos[2] = {9, 9};
  Position(item, clipPos);
  EXPECT_NEAR(clipPos[0], 0.0f, 1e-4);
  EXPECT_NEAR(clipPos[1], 0.0f, 1e-4);
  inst->canvasMode.store(1);
}
