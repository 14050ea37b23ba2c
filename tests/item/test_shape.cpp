// Vector shapes: descriptions, the holder's list operations, and drawing
// read back from a framebuffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemShape.h"
#include "item/ItemVideo.h"
#include "support/TestGL.h"

namespace {

// Builds the JSON text a shape is initialised from. The arguments reach the format in key order,
// so width fills lineW and fill fills fillC. A colour of -1 is the default, and the 256-byte
// buffer holds the 33- and 34-character names used below.
std::string Desc(const char* shape, float radius, int color = -1, int fill = 0, int width = 3) {
  char buf[256];
  std::snprintf(buf, sizeof(buf), "{\"shape\":\"%s\",\"radius\":%g,\"color\":%d,\"lineW\":%d,\"fillC\":%d,\"flash\":0}",
                shape, radius, color, width, fill);
  return buf;
}

// Builds a video spanning movie time 0 to 5000 ms, with a shape holder over it that shares the
// same instance. Later tests pick times inside this span (100) and outside it (6000, 9000).
struct Fixture {
  CBaseInst inst;
  CItemVideo video{nullptr, &inst};
  std::unique_ptr<CItemShape> holder;
  Fixture() {
    video.MoviePos = 0;
    video.MediaEnd = 5000;
    holder.reset(new CItemShape(nullptr, &video, &inst));
  }
};

// Each row gives a kind, name and radius with the expected Init result and valueCount. A triangle
// refuses radius 0 and 1.0, yet lineBezier at 5.0 and love at 7.0 are accepted, and kinds 0 and 12
// fail outright.
TEST(Shape, InitTable) {
  Fixture fx;
  struct Case {
    int kind;
    const char* shape;
    float radius;
    int32_t result;
    int count;
  } cases[] = {
      {1, "lineOne", 0.2f, qor::kOk, 4},         {2, "triangle", 0.2f, qor::kOk, 6},
      {2, "triangle", 0.0f, qor::kErrFormat, 0}, {2, "triangle", 1.0f, qor::kErrFormat, 0},
      {3, "rectangle", 0.2f, qor::kOk, 16},      {4, "starFive", 0.2f, qor::kOk, 20},
      {5, "circle", 0.2f, qor::kOk, 12566},      {6, "lineFree", 0.0f, qor::kOk, 0},
      {7, "lineBezier", 5.0f, qor::kOk, 0},      {8, "arrowOne", 0.2f, qor::kOk, 12},
      {9, "arrowBig", 0.2f, qor::kOk, 14},       {10, "lineDot", 0.2f, qor::kOk, 4},
      {11, "love", 0.2f, qor::kOk, 12566},       {11, "love", 7.0f, qor::kOk, 12566},
      {12, "other", 0.2f, qor::kErrFailed, 0},   {0, "none", 0.2f, qor::kErrFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.radius);
    // A fresh shape for every row, so no row sees points or bounds left by an earlier one.
    CShapeItem s(fx.holder.get(), &fx.inst);
    EXPECT_EQ(s.Init(c.kind, Desc(c.shape, c.radius).c_str()), c.result);
    EXPECT_EQ(s.valueCount, c.count);
    // Whenever values were produced, points holds two entries more than valueCount, e.g. 6 + 2 = 8
    // for the triangle.
    if (c.count > 0) {
      EXPECT_EQ((int)s.points.size(), c.count + 2);
    }
    // Free and Bezier lines start with no points, and their bounds stay inverted (min 1, max -1),
    // which is an empty box.
    if (c.kind == 6 || c.kind == 7) {
      EXPECT_EQ(s.minX, 1);
      EXPECT_EQ(s.maxX, -1);
      EXPECT_EQ(s.maxY, -1);
      EXPECT_EQ(s.minY, 1);
    }
    // With radius 0.2 the circle's 12566 values reach exactly ±0.2 in its bounds.
    if (c.kind == 5 && c.result == qor::kOk) {
      EXPECT_NEAR(s.maxX, 0.2f, 1e-4);
      EXPECT_NEAR(s.minY, -0.2f, 1e-4);
    }
  }
  // Texts that do not describe a shape.
  CShapeItem s(fx.holder.get(), &fx.inst);
  // Broken JSON and JSON without a shape key both give a format error, not a failure.
  EXPECT_EQ(s.Init(2, "{not json"), qor::kErrFormat);
  EXPECT_EQ(s.Init(2, "{\"radius\":0.3}"), qor::kErrFormat);
  // Names longer than 33 characters are refused; 33 fit.
  EXPECT_EQ(s.Init(2, Desc(std::string(34, 'n').c_str(), 0.2f).c_str()), qor::kErrArg);
  EXPECT_EQ(s.Init(2, Desc(std::string(33, 'n').c_str(), 0.2f).c_str()), qor::kOk);
}

// The description adds a type key that the input lacks. The colour 0xFF00FF is written in decimal,
// as 16711935.
TEST(Shape, DescriptionKeysInOrderAndBufferLimits) {
  Fixture fx;
  CShapeItem s(fx.holder.get(), &fx.inst);
  ASSERT_EQ(s.Init(2, Desc("triangle", 0.5f, 0xFF00FF, 1, 7).c_str()), qor::kOk);
  const std::string d = s.GetDescription();
  size_t last = 0;
  for (const char* key : {"\"shape\"", "\"type\"", "\"radius\"", "\"color\"", "\"lineW\"", "\"fillC\"", "\"flash\""}) {
    const size_t at = d.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, last) << key;
    last = at;
  }
  EXPECT_NE(d.find("\"triangle\""), std::string::npos);
  EXPECT_NE(d.find("16711935"), std::string::npos);
  // An 8-byte buffer is too small for the description and is refused. A 256-byte one receives the
  // same text as GetDescription, and a null capacity pointer is refused.
  char small[8];
  int32_t cap = (int32_t)sizeof(small);
  EXPECT_EQ(s.GetParam(QOR_PARAM_SHAPE_PARAM, &cap, nullptr, small), qor::kErrArg);
  char big[256];
  cap = (int32_t)sizeof(big);
  EXPECT_EQ(s.GetParam(QOR_PARAM_SHAPE_PARAM, &cap, nullptr, big), qor::kOk);
  EXPECT_EQ(d, big);
  EXPECT_EQ(s.GetParam(QOR_PARAM_SHAPE_PARAM, nullptr, nullptr, big), qor::kErrArg);
}

// Covers the holder's list operations: add, restyle the newest shape, delete, and list by time.
TEST(Shape, HolderAddRestyleDeleteList) {
  Fixture fx;
  CItemShape& h = *fx.holder;
  // Null data is an argument error, but malformed text is reported as kErrFailed by the holder.
  EXPECT_EQ(h.SetParam(QOR_PARAM_SHAPE_ADD, 2, 0, nullptr), qor::kErrArg);
  EXPECT_EQ(h.SetParam(QOR_PARAM_SHAPE_ADD, 2, 0, (void*)"{bad"), qor::kErrFailed);
  std::string a = Desc("triangle", 0.2f, 0xFF0000), b = Desc("circle", 0.3f, 0x00FF00);
  ASSERT_EQ(h.SetParam(QOR_PARAM_SHAPE_ADD, 2, 0, (void*)a.c_str()), qor::kOk);
  ASSERT_EQ(h.SetParam(QOR_PARAM_SHAPE_ADD, 5, 0, (void*)b.c_str()), qor::kOk);
  ASSERT_EQ(h.Count(), 2);
  // Adding a shape selects it and clears the selection of the one before.
  EXPECT_FALSE(h.shapes[0]->IsSelected());
  EXPECT_TRUE(h.shapes[1]->IsSelected());
  // Restyle reaches only the shape just added.
  const char* style = "{\"color\":255,\"lineW\":9}";
  // Only the second shape changes. Its colour is stored as the given 255, while the first is
  // compared on its low 24 bits only. Its 12566 values show that restyling keeps the geometry.
  EXPECT_EQ(h.SetParam(QOR_PARAM_SHAPE_PARAM, 0, 0, (void*)style), qor::kOk);
  EXPECT_EQ(h.shapes[0]->color & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(h.shapes[1]->color, 255u);
  EXPECT_EQ(h.shapes[1]->lineWidth, 9);
  EXPECT_EQ(h.shapes[1]->valueCount, 12566);
  // Deleting with value 0 or with data does nothing.
  EXPECT_EQ(h.SetParam(QOR_PARAM_SHAPE_DELETE, 0, 0, nullptr), qor::kOk);
  EXPECT_EQ(h.SetParam(QOR_PARAM_SHAPE_DELETE, -1, 0, (void*)style), qor::kOk);
  EXPECT_EQ(h.Count(), 2);
  EXPECT_EQ(h.SetParam(QOR_PARAM_SHAPE_DELETE, -1, 0, nullptr), qor::kOk);
  ASSERT_EQ(h.Count(), 1);
  std::vector<CShapeItem*> list;
  // The list query needs a time pointer. At 100 ms the remaining shape is listed, at 6000 ms, past
  // the video's 5000, none is.
  EXPECT_EQ(h.GetParam(QOR_PARAM_SHAPE_LIST, nullptr, nullptr, nullptr), qor::kErrArg);
  int64_t t = 100;
  EXPECT_EQ(h.GetParam(QOR_PARAM_SHAPE_LIST, nullptr, &t, &list), qor::kOk);
  EXPECT_EQ(list.size(), 1u);
  t = 6000;
  list.clear();
  h.GetParam(QOR_PARAM_SHAPE_LIST, nullptr, &t, &list);
  EXPECT_TRUE(list.empty());
}

TEST(Shape, LineHandlesSitAboveAndBelow) {
  Fixture fx;
  CShapeItem s(fx.holder.get(), &fx.inst);
  s.parentItem = nullptr;  // handles in the shape's own frame
  ASSERT_EQ(s.Init(1, Desc("lineOne", 0.5f).c_str()), qor::kOk);
  // Gives the shape a texture size before its handles are computed.
  s.texWidth = s.texHeight = 64;
  qorRenderFrame f;
  s.UpdateShapeHandles(&f);
  // Model y of ±0.05, grown by the handle margin (1 + 0.2 / scale), stored negated.
  EXPECT_NEAR(s.vertices[1], -0.06f, 1e-5);
  EXPECT_NEAR(s.vertices[7], 0.06f, 1e-5);
  // All three expectations fit one factor of 1.2: 0.05 × 1.2 = 0.06 and 0.5 × 1.2 = 0.6.
  EXPECT_NEAR(s.vertices[0], -0.6f, 1e-5);
}

// Draws into a 64×64 target texture over a video texture filled with 0xFF202020, which reads back
// as 0x20 per colour byte and 255 alpha.
class ShapeDraw : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 64;
  void SetUp() override {
    // Without a GL context every drawing test stops here.
    ASSERT_TRUE(ctx.ok());
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    std::vector<uint32_t> pic(W * H, 0xFF202020u);
    video = velmo_test::MakeRgbaTexture(W, H, pic.data(), GL_NEAREST);
    target = velmo_test::MakeRgbaTexture(W, H, nullptr, GL_NEAREST);
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &video);
    glDeleteTextures(1, &target);
  }
  qorRenderFrame Frame(int64_t time) {
    qorRenderFrame f;
    f.width = W;
    f.height = H;
    f.viewport[2] = W;
    f.viewport[3] = H;
    f.inTexture = video;
    f.targetTexture = target;
    f.time = time;
    return f;
  }
  std::vector<uint8_t> ReadAll() {
    // Attaches the target before reading, so glReadPixels returns what Draw wrote there. Row 0 is
    // the bottom row.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    std::vector<uint8_t> px(W * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  // Four bytes per pixel, e.g. (32,32) starts at (32·64+32)·4 = 8320.
  const uint8_t* At(const std::vector<uint8_t>& px, int x, int y) { return &px[(y * W + x) * 4]; }

  velmo_test::GLContext ctx;
  GLuint fbo = 0, video = 0, target = 0;
  Fixture fx;
};

TEST_F(ShapeDraw, StackingAndNothingDrawn) {
  std::string a = Desc("lineOne", 0.5f, 0xFF0000, 0, 4);
  ASSERT_EQ(fx.holder->SetParam(QOR_PARAM_SHAPE_ADD, 1, 0, (void*)a.c_str()), qor::kOk);
  qorRenderFrame f = Frame(100);
  ASSERT_EQ(fx.holder->Draw(&f), qor::kOk);
  // When a shape is drawn the last stack is stackTex[1]; at 9000 ms nothing is drawn and it is
  // stackTex[0].
  EXPECT_EQ(fx.holder->LastStack(), fx.holder->stackTex[1]);
  auto px = ReadAll();
  // A red horizontal line through the middle, the video elsewhere.
  EXPECT_NEAR(At(px, 32, 32)[0], 255, 2);
  EXPECT_NEAR(At(px, 32, 32)[1], 0, 2);
  EXPECT_NEAR(At(px, 32, 5)[0], 0x20, 2);
  EXPECT_NEAR(At(px, 2, 32)[0], 0x20, 2);  // beyond the line's end
  // Outside the shape's time span nothing is drawn: the video alone.
  f = Frame(9000);
  ASSERT_EQ(fx.holder->Draw(&f), qor::kOk);
  EXPECT_EQ(fx.holder->LastStack(), fx.holder->stackTex[0]);
  px = ReadAll();
  EXPECT_NEAR(At(px, 32, 32)[0], 0x20, 2);
  EXPECT_NEAR(At(px, 32, 32)[3], 255, 2);
  // An empty holder draws nothing.
  CItemShape empty(nullptr, &fx.video, &fx.inst);
  // A holder with no shapes returns a state error instead of drawing.
  EXPECT_EQ(empty.Draw(&f), qor::kErrState);
}

// A thick rectangle outline: the horizontal edges reach past the corners so
// that they overlap the vertical edges; the corner square is not left out.
TEST_F(ShapeDraw, ThickRectangleCornersOverlap) {
  std::string r = Desc("rectangle", 0.5f, 0xFF0000, 0, 16);
  ASSERT_EQ(fx.holder->SetParam(QOR_PARAM_SHAPE_ADD, 3, 0, (void*)r.c_str()), qor::kOk);
  qorRenderFrame f = Frame(100);
  ASSERT_EQ(fx.holder->Draw(&f), qor::kOk);
  auto px = ReadAll();
  // Corners at 16 and 48 px, edges 16 px wide: 4 px of overlap each way.
  for (int x : {13, 50}) {
    for (int y : {10, 53}) {
      SCOPED_TRACE(x * 100 + y);
      EXPECT_NEAR(At(px, x, y)[0], 255, 2);
      EXPECT_NEAR(At(px, x, y)[1], 0, 2);
    }
  }
  // Beyond the overlap the video shows.
  EXPECT_NEAR(At(px, 9, 10)[0], 0x20, 2);
  EXPECT_NEAR(At(px, 32, 32)[0], 0x20, 2);
}

// Every green pixel must fall in the triangle's box: half-width 0.6·0.866, y from −0.6 to 0.3. The
// box is grown by 5% plus 0.05 so that pixel rounding does not count as spill.
TEST_F(ShapeDraw, FilledTriangleStaysInItsBox) {
  std::string t = Desc("triangle", 0.6f, 0x00FF00, 1);
  ASSERT_EQ(fx.holder->SetParam(QOR_PARAM_SHAPE_ADD, 2, 0, (void*)t.c_str()), qor::kOk);
  qorRenderFrame f = Frame(100);
  ASSERT_EQ(fx.holder->Draw(&f), qor::kOk);
  auto px = ReadAll();
  int inside = 0, outsideBox = 0;
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      const uint8_t* p = At(px, x, y);
      const bool green = p[1] > 200 && p[0] < 50;
      // Box of the triangle (radius 0.6) enlarged by 5 %, in pixels.
      const float nx = (x + 0.5f) / W * 2 - 1, ny = (y + 0.5f) / H * 2 - 1;
      const bool inBox =
          std::fabs(nx) <= 0.6f * 0.866f * 1.05f + 0.05f && ny >= -0.6f * 1.05f - 0.05f && ny <= 0.3f * 1.05f + 0.05f;
      if (green && !inBox) outsideBox++;
      if (green) inside++;
    }
  }
  EXPECT_EQ(outsideBox, 0);
  // Filled, not just outlined: a good part of the triangle's area.
  EXPECT_GT(inside, 400);
  EXPECT_GT(At(px, 32, 28)[1], 200);
}

// Finds the first row from 28 to 35 with a bright red channel, then counts on/off changes across x
// 4..59. The expectations need at least two changes and 17 to 43 lit pixels out of 56, so the line
// is neither solid nor missing.
TEST_F(ShapeDraw, DottedLineIsDashed) {
  std::string d = Desc("lineDot", 0.9f, 0xFFFFFF, 0, 2);
  ASSERT_EQ(fx.holder->SetParam(QOR_PARAM_SHAPE_ADD, 10, 0, (void*)d.c_str()), qor::kOk);
  qorRenderFrame f = Frame(100);
  ASSERT_EQ(fx.holder->Draw(&f), qor::kOk);
  auto px = ReadAll();
  int row = -1;
  for (int y = 28; y < 36 && row < 0; y++)
    for (int x = 0; x < W; x++)
      if (At(px, x, y)[0] > 200) row = y;
  ASSERT_GE(row, 0);
  int changes = 0, on = 0;
  bool prev = false;
  for (int x = 4; x < 60; x++) {
    const bool lit = At(px, x, row)[0] > 200;
    if (x > 4 && lit != prev) changes++;
    on += lit;
    prev = lit;
  }
  // 16 pixels on, 16 off along 56 pixels.
  EXPECT_GE(changes, 2);
  EXPECT_GT(on, 16);
  EXPECT_LT(on, 44);
}

}  // namespace
