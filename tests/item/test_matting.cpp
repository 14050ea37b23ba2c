// Colour cut-out: key settings and the four GPU passes, read back.
#include <gtest/gtest.h>

#include <vector>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemVideoMatting.h"
#include "support/TestGL.h"

namespace {

TEST(Matting, KeyComponentsAndPercentages) {
  struct Case {
    int32_t color;
    float r, g, b;
  } cases[] = {
      {0x00FF00, 0, 1, 0}, {0x0000FF, 1, 0, 0}, {0xFF0000, 0, 0, 1}, {0x804020, 32 / 255.f, 64 / 255.f, 128 / 255.f}};
  for (const Case& c : cases) {
    CItemVideoMatting m(nullptr);
    EXPECT_EQ(m.SetParam(QOR_PARAM_KEY_COLOR, c.color), qor::kOk);
    EXPECT_FLOAT_EQ(m.keyComponents[0], c.r);
    EXPECT_FLOAT_EQ(m.keyComponents[1], c.g);
    EXPECT_FLOAT_EQ(m.keyComponents[2], c.b);
    int32_t back = 0;
    m.GetParam(QOR_PARAM_KEY_COLOR, &back);
    EXPECT_EQ(back, c.color);
  }
  CItemVideoMatting m(nullptr);
  for (int v : {0, 1, 25, 37, 99, 100}) {
    m.SetParam(QOR_PARAM_KEY_TOLERANCE, v);
    m.SetParam(QOR_PARAM_KEY_STRENGTH, v);
    int32_t t = -1, e = -1;
    m.GetParam(QOR_PARAM_KEY_TOLERANCE, &t);
    m.GetParam(QOR_PARAM_KEY_STRENGTH, &e);
    EXPECT_EQ(t, v);
    EXPECT_EQ(e, v);
  }
  int32_t untouched = 7;
  m.GetParam(0x10001, &untouched);
  EXPECT_EQ(untouched, 7);
  EXPECT_EQ(m.GetParam(QOR_PARAM_KEY_COLOR, nullptr), qor::kOk);
}

class MattingDraw : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 64;
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    std::vector<uint32_t> pic(W * H, 0xFF0000FFu);  // red
    for (int y = 16; y < 48; y++)
      for (int x = 16; x < 48; x++) pic[y * W + x] = 0xFF00FF00u;  // green box
    input = velmo_test::MakeRgbaTexture(W, H, pic.data(), GL_LINEAR);
    work[0] = velmo_test::MakeRgbaTexture(W, H, nullptr, GL_LINEAR);
    work[1] = velmo_test::MakeRgbaTexture(W, H, nullptr, GL_LINEAR);
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &input);
    glDeleteTextures(2, work);
  }
  qorRenderFrame Frame() {
    qorRenderFrame f;
    f.width = W;
    f.height = H;
    f.viewport[2] = W;
    f.viewport[3] = H;
    f.inTexture = input;
    return f;
  }
  void Read(GLuint tex, int x, int y, uint8_t out[4]) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  }

  velmo_test::GLContext ctx;
  GLuint fbo = 0, input = 0, work[2] = {0, 0};
};

TEST_F(MattingDraw, OffUntilAColourAndATolerance) {
  struct Case {
    int32_t color, tolerance, result;
  } cases[] = {{0, 25, qor::kErrState}, {0x00FF00, 0, qor::kErrState}, {0x00FF00, 1, qor::kOk}};
  for (const Case& c : cases) {
    CItemVideoMatting m(nullptr);
    m.SetParam(QOR_PARAM_KEY_COLOR, c.color);
    m.SetParam(QOR_PARAM_KEY_TOLERANCE, c.tolerance);
    qorRenderFrame f = Frame();
    EXPECT_EQ(m.Process(&f, work, 0), c.result);
    EXPECT_EQ(f.inTexture, c.result == qor::kOk ? work[1] : input);
  }
}

TEST_F(MattingDraw, GreenBoxKeysOutAndTheResultAlternates) {
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    CItemVideoMatting m(nullptr);
    m.SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00);
    m.SetParam(QOR_PARAM_KEY_TOLERANCE, 25);
    m.SetParam(QOR_PARAM_KEY_STRENGTH, 5);
    qorRenderFrame f = Frame();
    ASSERT_EQ(m.Process(&f, work, index), qor::kOk);
    // Four passes from index i: the last writes work[(i + 1) % 2].
    ASSERT_EQ(f.inTexture, work[(index + 1) % 2]);
    uint8_t px[4];
    Read(f.inTexture, 32, 32, px);
    EXPECT_NEAR(px[3], 0, 2);
    Read(f.inTexture, 4, 4, px);
    EXPECT_NEAR(px[3], 255, 2);
    EXPECT_NEAR(px[0], 255, 2);
    EXPECT_NEAR(px[1], 0, 2);
    Read(f.inTexture, 60, 40, px);
    EXPECT_NEAR(px[3], 255, 2);
  }
}

}  // namespace
