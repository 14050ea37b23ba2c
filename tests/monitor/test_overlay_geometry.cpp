// Geometry of the on-canvas handles, without a window: knob hit tests,
// pointer angles, feather percentages, point-in-quad tolerance, the corner
// scale table, move snapping and the marquee grid; and the clip overlay's
// own hit test over a model array.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "monitor/MovieOverlayMath.h"
#include "monitor/ViewMovieItem.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

namespace mo = movie_overlay;

namespace {

// A 400 x 300 overlay with an item at half size in the middle: corners at
// (-0.5, -0.5) .. (0.5, 0.5) (y down), rotation knob 0.1 below it, the
// feather knob at (0, 0.8) and four edge segments around the centre.
std::vector<float> Model() {
  std::vector<float> m(64, 0.0f);
  const float v[28] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.0f, 0.6f, 0.0f,  0.8f,  -0.1f, -0.5f,
                       0.1f,  -0.5f, 0.5f, -0.1f, 0.5f, 0.1f, -0.1f, 0.5f, 0.1f, 0.5f, -0.5f, -0.1f, -0.5f, 0.1f};
  std::memcpy(m.data(), v, sizeof(v));
  return m;
}

struct HitCase {
  const char* what;
  int32_t mode, maskKind, itemType;
  int32_t x, y;
  int32_t code;
};

}  // namespace

TEST(OverlayGeometry, HandleAtTable) {
  const std::vector<float> m = Model();
  const HitCase cases[] = {
      {"top-left corner knob centre", 1, 0, 1, 100, 75, 11},
      {"top-left square's top-left edge counts", 1, 0, 1, 92, 67, 11},
      {"top-left square's far edge counts", 1, 0, 1, 108, 83, 11},
      {"just outside the square: move", 1, 0, 1, 91, 75, 10},
      {"top-right", 1, 0, 1, 300, 75, 14},
      {"bottom-right", 1, 0, 1, 300, 225, 13},
      {"bottom-left", 1, 0, 1, 100, 225, 12},
      {"rotation knob", 1, 0, 1, 200, 240, 20},
      {"effect item: no rotation knob", 6, 0, 6, 200, 240, 10},
      {"filter item: no rotation knob", 5, 0, 5, 200, 240, 10},
      {"far away: move", 1, 0, 1, 5, 5, 10},
      {"feather knob outside mask mode: move", 1, 0, 1, 200, 270, 10},
      {"mask: feather knob", 100, 3, 1, 200, 270, 21},
      {"mask kind 1: corners skipped", 100, 1, 1, 100, 75, 10},
      {"mask kind 2: corners skipped", 100, 2, 1, 300, 225, 10},
      {"mask kind 3: corners answer", 100, 3, 1, 100, 75, 11},
      {"mask: edge A", 100, 3, 1, 200, 75, 1},
      {"mask: edge B", 100, 3, 1, 300, 150, 4},
      {"mask: edge C", 100, 3, 1, 200, 225, 3},
      {"mask: edge D", 100, 3, 1, 100, 150, 2},
      {"mask kind 1: edge B still answers", 100, 1, 1, 300, 150, 4},
      {"mask: nothing near", 100, 3, 1, 150, 110, 10},
  };
  for (const HitCase& c : cases) {
    mo::HitContext ctx;
    ctx.width = 400;
    ctx.height = 300;
    ctx.mode = c.mode;
    ctx.maskKind = c.maskKind;
    ctx.itemType = c.itemType;
    uint8_t hs = 9, vs = 9;
    EXPECT_EQ(mo::HandleAtModel(m.data(), ctx, c.x, c.y, &hs, &vs), c.code) << c.what;
  }
  // Side flags of the edge knobs: A above the centre, C below, B right, D left.
  mo::HitContext ctx;
  ctx.width = 400, ctx.height = 300, ctx.mode = 100, ctx.maskKind = 3, ctx.itemType = 1;
  uint8_t hs = 9, vs = 9;
  mo::HandleAtModel(m.data(), ctx, 200, 75, &hs, &vs);
  EXPECT_EQ(vs, 1);
  mo::HandleAtModel(m.data(), ctx, 300, 150, &hs, &vs);
  EXPECT_EQ(hs, 1);
  // No geometry: nothing answers.
  std::vector<float> empty(64, 0.0f);
  EXPECT_EQ(mo::HandleAtModel(empty.data(), ctx, 200, 150, &hs, &vs), 0);
}

TEST(OverlayGeometry, OverlappingKnobsLowerVertexWins) {
  // The rotation knob on top of the bottom-right corner: the corner wins.
  std::vector<float> m = Model();
  m[8] = 0.5f;
  m[9] = 0.5f;
  mo::HitContext ctx;
  ctx.width = 400, ctx.height = 300, ctx.mode = 1, ctx.itemType = 1;
  EXPECT_EQ(mo::HandleAtModel(m.data(), ctx, 300, 225, nullptr, nullptr), 13);
}

TEST(OverlayGeometry, CursorKinds) {
  const int32_t table[][2] = {{0, 0},  {1, 3},  {2, 2},  {3, 3},  {4, 2},   {10, 0},
                              {11, 5}, {12, 4}, {13, 5}, {14, 4}, {20, 66}, {21, 0}};
  for (const auto& row : table) EXPECT_EQ(mo::CursorKindOf(row[0]), row[1]) << row[0];
}

TEST(OverlayGeometry, PointerAngleAroundTheCentre) {
  struct {
    int32_t px, py, theta;
  } cases[] = {
      {100, 150, 0},    // straight below
      {100, 50, 180},   // above
      {150, 100, 270},  // right
      {50, 100, 90},    // left
      {150, 150, 315},  // right and below: 45 + 270
      // 270 - 45 and 90 - 45 truncate to one less: m is a hair above 45
      // with pi taken as 3.1415926.
      {150, 50, 224},  // right and above
      {50, 50, 135},   // left and above: 45 + 90
      {50, 150, 44},   // left and below
  };
  for (const auto& c : cases) EXPECT_EQ(mo::AngleAroundCentre(100, 100, c.px, c.py), c.theta) << c.px << "," << c.py;
  const int32_t snaps[][2] = {{87, 90}, {4, 0},     {6, 6},     {84, 84},   {94, 90},
                              {95, 95}, {176, 180}, {356, 360}, {185, 185}, {-3, 0}};
  for (const auto& s : snaps) EXPECT_EQ(mo::SnapRightAngle(s[0]), s[1]) << s[0];
}

TEST(OverlayGeometry, FeatherPercent) {
  // Centre: midpoint of vertices 0 and 1 = (0, -0.5) -> (200, 75).
  const std::vector<float> m = Model();
  // H 300: kinds other than 1 r0 = 18, r1 = 72; kind 1 r0 = 22.5, r1 = 120.
  struct {
    int32_t kind, dy, percent;
  } cases[] = {{3, 0, 0},     {3, 10, 0}, {3, 18, 0},    {3, 45, 50}, {3, 72, 100},
               {3, 200, 100}, {1, 20, 0}, {1, 120, 100}, {1, 71, 49}};
  for (const auto& c : cases)
    EXPECT_EQ(mo::FeatherPercentAt(m.data(), 400, 300, c.kind, 200, 75 + c.dy), c.percent) << c.kind << " " << c.dy;
}

TEST(OverlayGeometry, PointInQuadTolerance) {
  const std::vector<float> m = Model();
  struct {
    float nx, ny;
    bool inside;
  } cases[] = {
      {0.0f, 0.0f, true},   {0.49f, 0.49f, true}, {0.5f, 0.0f, true},   {0.5f, 0.5f, true},
      {0.501f, 0.0f, true}, {0.51f, 0.0f, false}, {0.0f, -0.6f, false}, {-0.7f, 0.0f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mo::PointInQuadUnits(c.nx, c.ny, m.data()), c.inside) << c.nx << "," << c.ny;
  std::vector<float> empty(28, 0.0f);
  EXPECT_FALSE(mo::PointInQuadUnits(0.0f, 0.0f, empty.data()));
  const float tri[6] = {0, 0, 3, 0, 0, 4};
  EXPECT_FLOAT_EQ(mo::TriangleArea(tri), 6.0f);
  // Pixels to units: integer halves, y up.
  float nx = 0, ny = 0;
  mo::PixelsToUnits(0, 0, 401, 301, &nx, &ny);
  EXPECT_FLOAT_EQ(nx, -1.0f);
  EXPECT_FLOAT_EQ(ny, 1.0f);
  mo::PixelsToUnits(200, 150, 401, 301, &nx, &ny);
  EXPECT_FLOAT_EQ(nx, 0.0f);
  EXPECT_FLOAT_EQ(ny, 0.0f);
}

TEST(OverlayGeometry, CornerTable) {
  struct {
    int32_t code;
    bool freeScale;
    float sx, sy;
  } cases[] = {
      {11, true, 0.8f, 0.9f},    {14, true, 1.2f, 0.9f},    {12, true, 0.8f, 1.1f},    {13, true, 1.2f, 1.1f},
      {11, false, 0.85f, 0.85f}, {14, false, 1.05f, 1.05f}, {12, false, 0.95f, 0.95f}, {13, false, 1.15f, 1.15f},
  };
  for (const auto& c : cases) {
    float out[2] = {0, 0};
    ASSERT_TRUE(mo::CornerScale(c.code, 1.0f, 1.0f, 0.2f, 0.1f, c.freeScale, out));
    EXPECT_NEAR(out[0], c.sx, 1e-6) << c.code << (c.freeScale ? " free" : " uniform");
    EXPECT_NEAR(out[1], c.sy, 1e-6) << c.code << (c.freeScale ? " free" : " uniform");
  }
  float out[3] = {0, 0, 0};
  EXPECT_FALSE(mo::CornerScale(10, 1, 1, 0.1f, 0.1f, true, out));
  EXPECT_FALSE(mo::CornerScale(20, 1, 1, 0.1f, 0.1f, true, out));
  // Shapes: always per axis, with the corner's index.
  const float corner[][2] = {{11, 0}, {14, 1}, {12, 2}, {13, 3}};
  for (const auto& c : corner) {
    ASSERT_TRUE(mo::ShapeCornerScale((int32_t)c[0], 1, 1, 0.2f, 0.1f, out));
    EXPECT_EQ(out[2], c[1]);
    EXPECT_TRUE(mo::CornerIndexValid(out[2], 4));
  }
  EXPECT_FALSE(mo::CornerIndexValid(4.0f, 4));
  EXPECT_FALSE(mo::CornerIndexValid(-1.0f, 4));
  EXPECT_FALSE(mo::CornerIndexValid(1.5f, 4));
}

TEST(OverlayGeometry, MoveAndSnap) {
  float out[2];
  bool gh = false, gv = false;
  // Clip positions grow upwards: a move down lowers y.
  mo::MovePosition(0.1f, 0.2f, 0.05f, 0.1f, false, false, 12, 400, 300, out, &gh, &gv);
  EXPECT_NEAR(out[0], 0.15f, 1e-6);
  EXPECT_NEAR(out[1], 0.1f, 1e-6);
  EXPECT_FALSE(gh || gv);
  // Effects, filters and masks grow downwards.
  mo::MovePosition(0.1f, 0.2f, 0.05f, 0.1f, true, false, 12, 400, 300, out, &gh, &gv);
  EXPECT_NEAR(out[1], 0.3f, 1e-6);
  // Snapping: |0.03 x 300| = 9 < 12 lands on 0; |0.05 x 400| = 20 does not.
  mo::MovePosition(0.0f, 0.13f, 0.05f, 0.1f, false, true, 12, 400, 300, out, &gh, &gv);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_TRUE(gh);
  EXPECT_NEAR(out[0], 0.05f, 1e-6);
  EXPECT_FALSE(gv);
  // Both at once; exactly at the distance does not snap (strict).
  mo::MovePosition(0.0f, 0.0f, 0.01f, 0.01f, false, true, 12, 400, 300, out, &gh, &gv);
  EXPECT_TRUE(gh && gv);
  mo::MovePosition(0.0f, 0.0f, 0.03f, 0.0f, false, true, 12, 400, 300, out, &gh, &gv);
  EXPECT_NEAR(out[0], 0.03f, 1e-6);
  EXPECT_FALSE(gv);
}

TEST(OverlayGeometry, MarqueeGrid) {
  std::vector<std::pair<int, int>> visited;
  auto record = [&](int32_t x, int32_t y) {
    visited.push_back({x, y});
    return false;
  };
  EXPECT_FALSE(mo::MarqueeGridHit(0, 0, 9, 9, 4, record));
  // Column by column, top to bottom inside a column, the far edges excluded.
  const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 4}, {0, 8}, {4, 0}, {4, 4},
                                                 {4, 8}, {8, 0}, {8, 4}, {8, 8}};
  EXPECT_EQ(visited, want);
  visited.clear();
  EXPECT_FALSE(mo::MarqueeGridHit(0, 0, 8, 8, 4, record));
  EXPECT_EQ(visited.size(), 4u);
  // The first hit in scan order ends the scan.
  int calls = 0;
  EXPECT_TRUE(mo::MarqueeGridHit(0, 0, 20, 20, 4, [&](int32_t x, int32_t y) {
    ++calls;
    return (x == 4 && y == 16) || (x == 8 && y == 0);
  }));
  EXPECT_EQ(calls, 5 + 5);
  // Zero width or height selects nothing; an item between grid points is missed.
  EXPECT_FALSE(mo::MarqueeGridHit(10, 10, 10, 30, 4, [](int32_t, int32_t) { return true; }));
  EXPECT_FALSE(mo::MarqueeGridHit(10, 10, 30, 10, 4, [](int32_t, int32_t) { return true; }));
  EXPECT_FALSE(mo::MarqueeGridHit(0, 0, 20, 20, 4, [](int32_t x, int32_t y) { return x == 2 && y == 2; }));
}

// The clip overlay's own hit test over its model array, relative to its
// screen place.
TEST(OverlayGeometry, ClipOverlayHitCode) {
  velmo_test::ViewEnv env;
  CViewInst inst;
  CViewMovieItemClip clip(&inst, nullptr);
  clip.SetFixedRect(30, 40, 400, 300);
  std::vector<float> m = Model();
  clip.SetModel(m.data(), 64);
  EXPECT_EQ(clip.HitCode(30 + 100, 40 + 75), 11);
  EXPECT_EQ(clip.HitCode(30 + 300, 40 + 225), 13);
  EXPECT_EQ(clip.HitCode(30 + 200, 40 + 240), 20);
  EXPECT_EQ(clip.HitCode(30 + 200, 40 + 150), 10);
  EXPECT_TRUE(clip.PointInQuad(30 + 200, 40 + 150, m.data()));
  EXPECT_FALSE(clip.PointInQuad(30 + 10, 40 + 10, m.data()));
  // The pointer angle around the frame's centre (200, 150), adsorb on.
  inst.adsorbPos = true;
  EXPECT_EQ(clip.PointerAngle(30 + 200, 40 + 250), 0);
  EXPECT_EQ(clip.PointerAngle(30 + 100, 40 + 150 + 3), 90);
  EXPECT_EQ(clip.FeatherPercent(30 + 200, 40 + 75), 0);
  // Mask mode without a mask: nothing answers.
  clip.SetMode(2, 0);
  EXPECT_EQ(clip.HitCode(30 + 100, 40 + 75), 0);
  clip.SetMode(1, 0);
  EXPECT_EQ(clip.HitCode(30 + 100, 40 + 75), 11);
}
