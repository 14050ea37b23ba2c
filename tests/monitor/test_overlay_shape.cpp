// The shape overlay without a window, on a recording bridge that holds a
// clip with three shapes: its hit test over the frame drawn last, picking
// and Shift-adding shapes, the marquee, and the values a move, a corner drag
// and a rotation write, with the corner index table and the refused codes.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/MovieOverlayMath.h"
#include "monitor/ViewMovieItemShape.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

namespace mo = movie_overlay;

namespace {

class QuietOwner : public CViewEngnOwner {
 public:
  bool IsEditing() override { return true; }
  void PostEvent(int32_t, int32_t, int32_t, const char*) override {}
  void BroadcastEvent(int32_t, int32_t) override {}
  void BroadcastItemParam(void*, int32_t, bool) override {}
  const char* GetDraftFolder() override { return "/nonexistent/"; }
  const char* GetDraftName() override { return "draft"; }
  const char* GetSnapshotFolder() override { return "/nonexistent/reundo/"; }
};

struct FakeShape {
  float vertices[28] = {0};
  bool selected = false;
  int64_t start = 0, end = 5000;
  float position[2] = {0, 0};
  float scale[2] = {1, 1};
  int32_t angle = 0;
  // A square of half size `half` around (cx, cy) (picture units, y down),
  // its rotation knob 0.1 below it.
  void Place(float cx, float cy, float half) {
    const float v[10] = {cx - half, cy - half, cx + half, cy - half, cx + half,
                         cy + half, cx - half, cy + half, cx,        cy + half + 0.1f};
    std::memcpy(vertices, v, sizeof(v));
    position[0] = cx;
    position[1] = -cy;
  }
};

struct Write {
  void* item;
  int32_t id;
  int32_t value;
  float f[3];
  int32_t mode;
};

// The engine side of the overlay: the clip lists its shapes, each shape
// answers its flag, span, vertex list and placement; writes are recorded
// (placement writes do not change what is read back).
class ShapeBridge : public CViewEngn {
 public:
  ShapeBridge() : CViewEngn(&owner) {}
  int32_t GetParam(void* item, int32_t id, int32_t* outInt, int64_t* outI64, void* data) override {
    FakeShape* s = Find(item);
    if (item != &clip && !s) return qor::kErrArg;
    switch (id) {
      case QOR_PARAM_ITEM_TYPE:
        if (outInt) *outInt = s ? 200 : 1;
        return 0;
      case QOR_TIME_MOVIE_POS:
        if (outI64) *outI64 = s ? s->start : 0;
        return 0;
      case QOR_TIME_MOVIE_END:
        if (outI64) *outI64 = s ? s->end : 5000;
        return 0;
      case QOR_PARAM_SHAPES:
        if (s || !data) return qor::kErrArg;
        for (FakeShape& f : shapes) static_cast<std::vector<CShapeItem*>*>(data)->push_back(AsItem(&f));
        return 0;
      case QOR_FLAG_SELECTED:
        return s && s->selected ? 0 : qor::kErrState;
      case QOR_PARAM_VERTICES:
        if (!s || !data) return qor::kErrArg;
        std::memcpy(data, s->vertices, sizeof(float) * (size_t)std::min<int64_t>(outI64 ? *outI64 : 12, 28));
        return 0;
      case QOR_PARAM_POSITION:
        if (s) std::memcpy(data, s->position, sizeof(s->position));
        return 0;
      case QOR_PARAM_SCALE:
        if (s) std::memcpy(data, s->scale, sizeof(s->scale));
        return 0;
      case QOR_PARAM_ANGLE:
        if (outInt) *outInt = s ? s->angle : 0;
        return 0;
      case QOR_PARAM_CONTENT_SCALE:
        if (s) std::memcpy(data, contentScale, sizeof(contentScale));
        return 0;
      case QOR_PARAM_PARENT:
        if (data) *static_cast<void**>(data) = nullptr;
        return 0;
      default:
        return qor::kErrState;
    }
  }
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t, void* data, bool) override {
    FakeShape* s = Find(item);
    if (!s) return qor::kErrArg;
    if (id == QOR_FLAG_SELECTED) {
      s->selected = value > 0;
      return 0;
    }
    Write w = {item, id, value, {0, 0, 0}, 0};
    if (id == QOR_PARAM_POSITION) std::memcpy(w.f, data, 2 * sizeof(float));
    if (id == QOR_PARAM_SCALE) std::memcpy(w.f, data, 3 * sizeof(float));
    if (id == QOR_PARAM_ANGLE) w.mode = *static_cast<int32_t*>(data);
    writes.push_back(w);
    return 0;
  }
  int32_t SaveProject(const char*, bool) override {
    ++saves;
    return 0;
  }

  static CShapeItem* AsItem(FakeShape* s) { return static_cast<CShapeItem*>(static_cast<void*>(s)); }
  FakeShape* Find(void* item) {
    for (FakeShape& f : shapes)
      if (item == &f) return &f;
    return nullptr;
  }
  const Write* Last(void* item, int32_t id) const {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it)
      if (it->item == item && it->id == id) return &*it;
    return nullptr;
  }

  QuietOwner owner;
  int clip = 0;
  FakeShape shapes[3];
  float contentScale[2] = {1, 1};
  std::vector<Write> writes;
  int32_t saves = 0;
};

class TestShapeOverlay : public CViewMovieItemShape {
 public:
  TestShapeOverlay(CViewInst* inst, ShapeBridge* b) : CViewMovieItemShape(inst, nullptr), bridge(b) {}
  CViewEngn* Bridge() override { return bridge; }
  ShapeBridge* bridge;
};

// A 400 x 300 overlay at (0, 0) over a clip with shape A left of the
// centre (pixels 60..140 x 120..180), shape B right of it (260..340 x
// 120..180) and shape C above (160..240 x 30..90) whose span misses the
// play head.
class ShapeOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.shapes[0].Place(-0.5f, 0.0f, 0.2f);
    bridge.shapes[1].Place(0.5f, 0.0f, 0.2f);
    bridge.shapes[2].Place(0.0f, -0.6f, 0.2f);
    bridge.shapes[2].start = 2000;
    bridge.shapes[2].end = 3000;
    inst.playPos = 1000;
    inst.adsorbPos = false;
    inst.currentItem = &bridge.clip;
    overlay.SetFixedRect(0, 0, 400, 300);
    overlay.SetMode(3, 0);
  }
  void* A() { return &bridge.shapes[0]; }
  void* B() { return &bridge.shapes[1]; }
  void* C() { return &bridge.shapes[2]; }
  // What the canvas thread leaves after drawing a single shape's frame.
  void FrameOf(int shape) {
    std::vector<float> m(64, 0.0f);
    std::memcpy(m.data(), bridge.shapes[shape].vertices, sizeof(bridge.shapes[shape].vertices));
    overlay.SetModel(m.data(), 64);
  }
  void Drag(int x0, int y0, int x1, int y1, int mods = 0) {
    overlay.OnLButtonDown(x0, y0, 0, mods);
    overlay.OnMouseMove((x0 + x1) / 2, (y0 + y1) / 2, 1, mods);
    overlay.OnMouseMove(x1, y1, 1, mods);
    overlay.OnLButtonUp(x1, y1, 0, mods);
  }

  velmo_test::ViewEnv env;
  CViewInst inst;
  ShapeBridge bridge;
  TestShapeOverlay overlay{&inst, &bridge};
};

}  // namespace

// Knobs answer as everywhere; the body answers only inside the frame drawn
// last, so a press beside it can pick another shape.
TEST_F(ShapeOverlay, HitCodeTable) {
  const struct {
    const char* what;
    int x, y, code;
  } cases[] = {
      {"top-left corner", 60, 120, 11},
      {"top-right corner", 140, 120, 14},
      {"bottom-right corner", 140, 180, 13},
      {"bottom-left corner", 60, 180, 12},
      {"rotation knob", 100, 195, 20},
      {"inside the frame", 100, 150, 10},
      {"on shape B, beside the frame", 300, 150, 0},
      {"empty picture", 200, 260, 0},
  };
  overlay.RefreshGeometry();
  EXPECT_EQ(overlay.HitCode(100, 150), 0) << "nothing drawn yet";
  FrameOf(0);
  for (const auto& c : cases) EXPECT_EQ(overlay.HitCode(c.x, c.y), c.code) << c.what;
}

TEST_F(ShapeOverlay, PressOnAShapePicksItAloneAndMovesItUpwards) {
  bridge.shapes[1].selected = true;
  ASSERT_EQ(overlay.RefreshGeometry(), 0);
  EXPECT_EQ(overlay.GetPickedShape(), B());
  EXPECT_EQ(overlay.GetShapes().size(), 3u);
  FrameOf(1);
  // Outside B's frame, on A: A becomes the only selected shape and moves in
  // the same gesture, 20 px right and 20 px up.
  Drag(100, 150, 120, 130);
  EXPECT_TRUE(bridge.shapes[0].selected);
  EXPECT_FALSE(bridge.shapes[1].selected);
  EXPECT_EQ(overlay.GetPickedShape(), A());
  EXPECT_EQ(overlay.GetSelectedShapes(), 1);
  const Write* w = bridge.Last(A(), QOR_PARAM_POSITION);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->value, 200);
  EXPECT_NEAR(w->f[0], -0.5f + 2.0f * 20 / 400, 1e-5);
  EXPECT_NEAR(w->f[1], 0.0f + 2.0f * 20 / 300, 1e-5) << "shape positions grow upwards";
  EXPECT_EQ(bridge.Last(B(), QOR_PARAM_POSITION), nullptr);
  EXPECT_EQ(bridge.saves, 1) << "one save (undo snapshot) for the gesture";
  EXPECT_EQ(overlay.GetHandleCode(), 0);
}

TEST_F(ShapeOverlay, ShiftAddsAnEmptyPressClearsAndTheMarqueeSkipsHiddenShapes) {
  bridge.shapes[0].selected = true;
  overlay.RefreshGeometry();
  FrameOf(0);
  // Shift on B adds it; both move together.
  Drag(300, 150, 310, 150, GLFW_MOD_SHIFT);
  EXPECT_TRUE(bridge.shapes[0].selected && bridge.shapes[1].selected);
  EXPECT_EQ(overlay.GetSelectedShapes(), 2);
  for (void* s : {A(), B()}) {
    const Write* w = bridge.Last(s, QOR_PARAM_POSITION);
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->f[0], bridge.Find(s)->position[0] + 2.0f * 10 / 400, 1e-5);
  }
  EXPECT_EQ(bridge.saves, 1);
  // A press on empty picture lets every shape go, even with Shift held,
  // and opens a marquee; a click saves nothing.
  overlay.OnLButtonDown(200, 260, 0, GLFW_MOD_SHIFT);
  EXPECT_FALSE(bridge.shapes[0].selected || bridge.shapes[1].selected);
  EXPECT_EQ(inst.marqueeState.load(), CViewMovieItem::kMarqueeOpen);
  overlay.OnLButtonUp(200, 260, 0, GLFW_MOD_SHIFT);
  EXPECT_EQ(inst.marqueeState.load(), 0);
  EXPECT_EQ(overlay.GetSelectedShapes(), 0);
  EXPECT_EQ(bridge.saves, 1);
  // A marquee over the whole picture selects A and B, not C (its span
  // misses the play head).
  Drag(395, 295, 5, 5);
  EXPECT_TRUE(bridge.shapes[0].selected && bridge.shapes[1].selected);
  EXPECT_FALSE(bridge.shapes[2].selected);
  EXPECT_EQ(overlay.GetSelectedShapes(), 2);
  // A marquee of zero height selects nothing.
  overlay.OnLButtonDown(200, 260, 0, 0);
  overlay.OnLButtonUp(300, 260, 0, 0);
  EXPECT_EQ(overlay.GetSelectedShapes(), 0);
  // A hidden shape is never picked.
  bridge.shapes[2].selected = false;
  overlay.OnLButtonDown(200, 60, 0, 0);
  overlay.OnLButtonUp(200, 60, 0, 0);
  EXPECT_FALSE(bridge.shapes[2].selected);
}

// Corner drags scale per axis (never averaged, Ctrl or not), the deltas
// divided by the shape's content scale, the corner's index going with the
// value.
TEST_F(ShapeOverlay, CornerDragsWriteThePerAxisScaleWithTheCornerIndex) {
  bridge.shapes[0].selected = true;
  bridge.shapes[0].scale[0] = 1.0f;
  bridge.shapes[0].scale[1] = 0.8f;
  bridge.contentScale[0] = bridge.contentScale[1] = 0.5f;
  const struct {
    int x, y, mods;
    float sx, sy, corner;
  } cases[] = {
      // 20 px right and 15 px down: (0.1, 0.1) picture units, 0.2 after
      // the content scale.
      {60, 120, 0, 0.8f, 0.6f, 0.0f},
      {140, 120, 0, 1.2f, 0.6f, 1.0f},
      {60, 180, 0, 0.8f, 1.0f, 2.0f},
      {140, 180, 0, 1.2f, 1.0f, 3.0f},
      {140, 180, GLFW_MOD_CONTROL, 1.2f, 1.0f, 3.0f},
  };
  for (const auto& c : cases) {
    overlay.RefreshGeometry();
    FrameOf(0);
    bridge.writes.clear();
    Drag(c.x, c.y, c.x + 20, c.y + 15, c.mods);
    const Write* w = bridge.Last(A(), QOR_PARAM_SCALE);
    ASSERT_NE(w, nullptr) << c.corner;
    EXPECT_EQ(w->value, 200);
    EXPECT_NEAR(w->f[0], c.sx, 1e-5) << c.corner;
    EXPECT_NEAR(w->f[1], c.sy, 1e-5) << c.corner;
    EXPECT_EQ(w->f[2], c.corner);
    EXPECT_EQ(bridge.Last(A(), QOR_PARAM_POSITION), nullptr) << "a corner drag leaves the position";
  }
  // Codes that are no corner name no corner: nothing to write.
  float out[3] = {9, 9, 9};
  const float s[2] = {1, 1};
  for (int32_t code : {0, 1, 4, 10, 15, 20, 21, -11})
    EXPECT_FALSE(CViewMovieItemShape::ShapeScaleFor(code, s, 0.1f, 0.1f, out)) << code;
  // A corner handle without an info (a shape not selected at the press).
  overlay.SetHandleCode(13);
  EXPECT_EQ(overlay.ApplyDrag(nullptr, kMouseMove, 10, 10, 1, 0), qor::kErrArg);
}

// Rotating a single shape writes 360 - theta (theta 0 below the centre,
// growing clockwise), so turning the pointer clockwise lowers the angle.
TEST_F(ShapeOverlay, RotationWritesThreeSixtyLessThePointerAngle) {
  bridge.shapes[0].selected = true;
  bridge.shapes[0].angle = 33;
  const struct { int x, y, angle; } cases[] = {{160, 150, 90}, {100, 200, 360}, {40, 150, 270}, {100, 100, 180}};
  for (const auto& c : cases) {
    overlay.RefreshGeometry();
    FrameOf(0);
    Drag(100, 195, c.x, c.y);
    const Write* w = bridge.Last(A(), QOR_PARAM_ANGLE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->value, c.angle) << c.x << "," << c.y;
    EXPECT_EQ(w->mode, 200);
  }
}

// Without a current clip or outside shape mode nothing is read and a press
// only records the pointer.
TEST_F(ShapeOverlay, NothingWithoutAClipOrOutsideShapeMode) {
  bridge.shapes[0].selected = true;
  overlay.SetMode(1, 0);
  EXPECT_EQ(overlay.RefreshGeometry(), qor::kErrState);
  Drag(100, 150, 120, 150);
  EXPECT_TRUE(bridge.writes.empty());
  overlay.SetMode(3, 0);
  inst.currentItem = nullptr;
  EXPECT_EQ(overlay.RefreshGeometry(), qor::kErrState);
  Drag(100, 150, 120, 150);
  EXPECT_TRUE(bridge.writes.empty());
  EXPECT_EQ(bridge.saves, 0);
}
