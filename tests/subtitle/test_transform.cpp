// Pivot displacements and the track transform effect: parameter sets, the
// shift and compose passes, outline points in output units and the draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "SubttGL.h"
#include "subtitle/PivotMath.h"

using namespace subtt_test;

// The displacement comes out in units of half the frame on each axis. A half turn about a pivot 10
// px right moves the centre 20 px, and 20 / (100 / 2) gives 0.4. At 90 degrees with pivot (0, 10)
// on 200 x 100, dx is 10 / 100 = 0.1 and dy is 10 / 50 = 0.2.
TEST(PivotMath, RotateAndScaleAboutPivot) {
  struct Case {
    float px, py, angle;
    int w, h;
    float dx, dy;
  } rotations[] = {
      {0, 0, 45, 100, 100, 0, 0},       // pivot at the centre: no move
      {10, 0, 180, 100, 100, 0.4f, 0},  // half turn about a pivot 10 px right: centre goes 20 px right
      {10, 0, 90, 100, 100, 0.2f, -0.2f}, {0, 10, 90, 200, 100, 0.1f, 0.2f}, {10, 0, 360, 100, 100, 0, 0},
  };
  for (const Case& c : rotations) {
    // Starting at 7 shows that both functions overwrite the outputs rather than add to them.
    float dx = 7, dy = 7;
    RotateAboutPivot(c.px, c.py, c.angle, c.w, c.h, &dx, &dy);
    EXPECT_NEAR(dx, c.dx, 1e-4) << c.px << "," << c.py << " @" << c.angle;
    EXPECT_NEAR(dy, c.dy, 1e-4) << c.px << "," << c.py << " @" << c.angle;
  }
  struct SCase {
    float px, py, sx, sy;
    int w, h;
    float dx, dy;
  } scales[] = {
      {10, 20, 1, 1, 100, 100, 0, 0},
      {10, 20, 2, 0.5f, 100, 100, -0.2f, 0.2f},
      {-25, 0, 0, 3, 50, 10, -1.0f, 0},
  };
  // The expected values follow -(s - 1) * p / (size / 2) on each axis. For (10, 20) with scale (2,
  // 0.5) on 100 x 100, dx is -(1) * 10 / 50 = -0.2 and dy is 0.5 * 20 / 50 = 0.2. Pivot -25 with
  // sx 0 on width 50 gives -1.
  for (const SCase& c : scales) {
    float dx = 7, dy = 7;
    ScaleAboutPivot(c.px, c.py, c.sx, c.sy, c.w, c.h, &dx, &dy);
    EXPECT_NEAR(dx, c.dx, 1e-5) << c.px << "," << c.py;
    EXPECT_NEAR(dy, c.dy, 1e-5) << c.px << "," << c.py;
  }
}

#include "subtitle/TransformEffect.h"

namespace {

// Only its address is used, as the owner key of every effect.
int g_owner;

// One context for the whole program: the programs are cached per owner key
// in the context that first asked for them.
velmo_test::GLContext& Context() {
  // The context is allocated once and never freed, so it lives until the program ends.
  static velmo_test::GLContext* ctx = new velmo_test::GLContext;
  return *ctx;
}

struct Scene {
  qorRenderFrame frame;
  qorSubttProp prop;
  // Viewport entries 2 and 3 take the width and height.
  Scene(int w = 1920, int h = 1080) {
    frame.width = w;
    frame.height = h;
    frame.viewport[2] = w;
    frame.viewport[3] = h;
    prop.Scale = 1;
    ResetPoints();
  }
  void ResetPoints() {
    // The four corners run (-1, 1), (1, 1), (1, -1), (-1, -1), and a fifth point (0, 1.25) sits
    // above the top edge. Tests can then tell whether UpdateGeometry replaces the points.
    const float unit[10] = {-1, 1, 1, 1, 1, -1, -1, -1, 0, 1.25f};
    for (int i = 0; i < 10; ++i) prop.outlinePoints[i] = unit[i];
  }
  float CentreX() const {
    // The centre is the mean of the four corners; the fifth point is left out.
    return (prop.outlinePoints[0] + prop.outlinePoints[2] + prop.outlinePoints[4] + prop.outlinePoints[6]) / 4;
  }
  float CentreY() const {
    return (prop.outlinePoints[1] + prop.outlinePoints[3] + prop.outlinePoints[5] + prop.outlinePoints[7]) / 4;
  }
};

// A transform of a 1280 x 720 scene whose set 0 is `json` (null: none).
std::unique_ptr<TransformEffect> MakeTransform(const char* json) {
  // The effect's own scene is 1280 x 720. The output info below is 1920 x 1080, with content 400 x
  // 200 placed at (0.1, 0.2).
  auto t = std::make_unique<TransformEffect>(&g_owner, "", "", 1280, 720);
  if (json) {
    Json j(json);
    EXPECT_EQ(t->Init(j.root()), 0);
  } else {
    EXPECT_EQ(t->Init(nullptr), 0);
  }
  EffectRendInfo& info = t->GetRendInfo();
  info.width = 1920;
  info.height = 1080;
  info.contentWidth = 400;
  info.contentHeight = 200;
  info.transX = 0.1f;
  info.transY = 0.2f;
  return t;
}

}  // namespace

TEST(TransformEffect, OutlinePointsAndComposedPosition) {
  ASSERT_TRUE(Context().ok());
  const float w = 1920;

  {  // One empty set: the base quad's corners in output units.
    auto t = MakeTransform(nullptr);
    EXPECT_EQ(t->GetParamSetCount(), 1u);
    Scene s;
    t->UpdateGeometry(&s.frame, &s.prop);
    // hx is 400 / 1920, about 0.208. The expected corners are the unit quad scaled by (hx, hy) and
    // moved by (0.1, 0.2).
    const float hx = 400 / w, hy = 200 / 1080.0f;
    const float want[10] = {0.1f - hx, 0.2f + hy, 0.1f + hx, 0.2f + hy, 0.1f + hx,
                            0.2f - hy, 0.1f - hx, 0.2f - hy, 0.1f,      0.2f + 1.25f * hy};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(s.prop.outlinePoints[i], want[i], 1e-4) << i;
    for (int i = 0; i < 10; ++i)
      EXPECT_FLOAT_EQ(s.prop.outlinePoints[i], std::round(s.prop.outlinePoints[i] * 10000) / 10000) << "four decimals";
    EXPECT_NEAR(s.prop.transformShiftX, 0, 1e-6);
  }

  // "transX" 640 on a 1280-wide scene at 1920 adds 2 x 960 / w, the base
  // position divided by Scale; anchor, rotation and Angle leave the position.
  struct Case {
    const char* json;
    float scale, angle, posX;
    float wantX;
  } cases[] = {
      {R"({"param":{"transX":"640"}})", 1, 0, 0, 0.1f + 2 * 960 / w},
      {R"({"param":{"transX":"640"}})", 2, 0, 0, 0.1f / 2 + 2 * 960 / w},
      {R"({"param":{"transX":"640","anchorX":"100","anchorY":"-50","rotationZ":"30"}})", 1, 15, 0, 0.1f + 2 * 960 / w},
      {R"({"param":{"transX":"-320","anchorX":"300","rotationZ":"-75","scaleX":"2"}})", 1.5f, -40, 0.25f,
       0.1f / 1.5f - 2 * 480 / w + 0.25f},
  };
  for (const Case& c : cases) {
    auto t = MakeTransform(c.json);
    Scene s;
    s.prop.Scale = c.scale;
    s.prop.Angle = c.angle;
    s.prop.posX = c.posX;
    t->UpdateGeometry(&s.frame, &s.prop);
    // The 2e-4 tolerance covers the four-decimal rounding of the points.
    EXPECT_NEAR(s.CentreX(), c.wantX, 2e-4) << c.json << " scale " << c.scale;
    EXPECT_NEAR(s.CentreY(), 0.2f / c.scale, 2e-4) << c.json << " scale " << c.scale;
    // The shifts are checked only in the case with no scale, angle or anchor, where they must stay
    // zero.
    if (c.scale == 1 && c.angle == 0 && !std::strstr(c.json, "anchor")) {
      EXPECT_NEAR(s.prop.transformShiftX, 0, 1e-5);
      EXPECT_NEAR(s.prop.transformShiftY, 0, 1e-5);
    }
  }
}

TEST(TransformEffect, RotationOpacityAndZeroScale) {
  ASSERT_TRUE(Context().ok());
  {  // "rotationZ" 30 turns by -30 plus Angle.
    auto t = MakeTransform(R"({"param":{"rotationZ":"30"}})");
    for (float angle : {0.0f, 10.0f, -45.0f}) {
      Scene s;
      s.prop.Angle = angle;
      t->UpdateGeometry(&s.frame, &s.prop);
      // Top edge from corner 0 to corner 1, in output pixels.
      const float dx = (s.prop.outlinePoints[2] - s.prop.outlinePoints[0]) * 960;
      const float dy = (s.prop.outlinePoints[3] - s.prop.outlinePoints[1]) * 540;
      EXPECT_NEAR(std::atan2(dy, dx) * 180 / 3.14159265f, -30 + angle, 0.05) << angle;
    }
  }
  {  // Scale 0 collapses the five points to their centre.
    auto t = MakeTransform(R"({"param":{"transX":"100","anchorX":"40","rotationZ":"20"}})");
    Scene s;
    s.prop.Scale = 0;
    t->UpdateGeometry(&s.frame, &s.prop);
    // Scale 0 yields finite points rather than NaN or infinity.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(std::isfinite(s.prop.outlinePoints[i])) << i;
    for (int k = 1; k < 5; ++k) {
      EXPECT_EQ(s.prop.outlinePoints[2 * k], s.prop.outlinePoints[0]);
      EXPECT_EQ(s.prop.outlinePoints[2 * k + 1], s.prop.outlinePoints[1]);
    }
  }
}

namespace {
// Alpha above 0: count and bounding box width and height.
struct Cover {
  // count is the number of pixels with alpha above 0, w and h are their bounding box, and maxAlpha
  // is the highest alpha seen.
  int count = 0, w = 0, h = 0, maxAlpha = 0;
};
Cover Covered(const Target& t) {
  Cover c;
  // These sentinels are replaced by the first covered pixel. With none, w and h stay 0.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  std::vector<uint8_t> px = t.Read();
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) {
      // Pixels are read as RGBA, so alpha is byte 3 of each pixel.
      const int a = px[((size_t)y * t.w + x) * 4 + 3];
      if (a == 0) continue;
      ++c.count;
      c.maxAlpha = std::max(c.maxAlpha, a);
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  if (c.count) c.w = maxX - minX + 1, c.h = maxY - minY + 1;
  return c;
}
}  // namespace

TEST(TransformEffect, ApplyDrawsTheComposedPlacement) {
  ASSERT_TRUE(Context().ok());
  // The input is an opaque white 20 x 10 texture, so coverage and alpha come only from the effect.
  std::vector<uint8_t> white = Solid(20, 10, 255, 255, 255, 255);
  GLuint input = velmo_test::MakeRgbaTexture(20, 10, white.data(), GL_NEAREST);

  struct Case {
    const char* set0;
    const char* set1;
    int wantW, wantH, wantAlpha;
  } cases[] = {
      {nullptr, nullptr, 20, 10, 255},  // content size 0 takes the input's size
      {R"({"param":{"opacity":"0.5"}})", R"({"param":{"opacity":"0.5"}})", 20, 10, 64},
      {R"({"param":{"scaleX":"2"}})", R"({"param":{"scaleY":"3"}})", 40, 30, 255},
  };
  for (const Case& c : cases) {
    Target target(100, 100);
    auto t = std::make_unique<TransformEffect>(&g_owner, "", "", 100, 100);
    if (c.set0) {
      Json j(c.set0);
      ASSERT_EQ(t->Init(j.root()), 0);
    } else {
      ASSERT_EQ(t->Init(nullptr), 0);
    }
    if (c.set1) {
      Json j(c.set1);
      t->AddParamSet(j.root());
    }
    qorRenderFrame frame;
    frame.width = frame.height = 100;
    frame.viewport[2] = frame.viewport[3] = 100;
    frame.inTexture = input;
    frame.targetTexture = target.tex;
    frame.targetFbo = target.fbo;
    ASSERT_EQ(t->Apply(&frame, nullptr), 0);
    Cover cov = Covered(target);
    EXPECT_EQ(cov.w, c.wantW) << (c.set0 ? c.set0 : "none");
    EXPECT_EQ(cov.h, c.wantH) << (c.set0 ? c.set0 : "none");
    EXPECT_NEAR(cov.maxAlpha, c.wantAlpha, 2) << (c.set0 ? c.set0 : "none");
  }

  {  // No target texture: nothing drawn, 0. No program: -1.
    TransformEffect t(&g_owner, "", "", 100, 100);
    qorRenderFrame frame;
    EXPECT_EQ(t.Apply(&frame, nullptr), 0);
    Target target(16, 16);
    frame.targetTexture = target.tex;
    frame.targetFbo = target.fbo;
    frame.inTexture = input;
    // Apply returns 0 before a target is set. With a target and input but no Init, it returns -1
    // and draws nothing.
    EXPECT_EQ(t.Apply(&frame, nullptr), -1) << "not initialised: no program";
    EXPECT_EQ(Covered(target).count, 0);
  }
  glDeleteTextures(1, &input);
}
