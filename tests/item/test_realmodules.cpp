// Colour and filter items through the real colour and effect modules (this
// program links the render libraries whole, as the editor does).
#include <gtest/gtest.h>

#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemModules.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

class RealModules : public ::testing::Test {
 protected:
  // A small 64 by 64 picture keeps the real modules' work short.
  static constexpr int W = 64, H = 64;
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    // Stored low byte first, so each pixel is red 0xC0, green 0x60, blue 0x30, alpha 0xFF.
    std::vector<uint32_t> pic(W * H, 0xFF3060C0u);
    input = velmo_test::MakeRgbaTexture(W, H, pic.data(), GL_NEAREST);
    target = velmo_test::MakeRgbaTexture(W, H, nullptr, GL_NEAREST);
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(1, &input);
    glDeleteTextures(1, &target);
  }
  qorRenderFrame Frame() {
    qorRenderFrame f;
    f.width = W;
    f.height = H;
    f.viewport[2] = W;
    f.viewport[3] = H;
    f.inTexture = input;
    f.targetTexture = target;
    // Unlike the recording fixture, the real modules are also given the framebuffer to draw with.
    f.targetFbo = fbo;
    f.time = 100;
    return f;
  }
  void Pixel(GLuint tex, int x, int y, uint8_t out[4]) {
    // The fixture's fbo is bound again before reading, in case the real module left another
    // framebuffer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
  }

  velmo_test::GLContext ctx;
  CBaseInst inst;
  GLuint fbo = 0, vao = 0, input = 0, target = 0;
};

TEST_F(RealModules, ColourItemDrawsThroughTheColourModule) {
  CItemColor c(nullptr, &inst);
  qorRenderFrame f = Frame();
  EXPECT_EQ(c.Render(&f), qor::kOk);
  // A real create leaves a live handle and a Rend entry in the item's table.
  EXPECT_NE(c.module.handle, nullptr);
  EXPECT_NE(c.module.Rend, nullptr);
}

TEST_F(RealModules, FilterItemDrawsAPackage) {
  velmo_test::TempDir dir;
  // Writes a one-track effect package whose transform scales the picture to 0.5 by 0.5.
  velmo_test::WriteFileText(dir.file("config.json"),
                            "{\"type\":\"effect_tracks\",\"tracks\":[{\"durMS\":12000,\"merge_type\":\"normal\","
                            "\"layers\":{\"transform\":{\"scaleX\":{\"c\":\"0.5\"},\"scaleY\":{\"c\":\"0.5\"},"
                            "\"st\":0}}}]}");
  CItemFilter flt(nullptr, &inst);
  flt.MediaEnd = 5000;
  // The package is opened from its folder and the module is prepared before the first draw.
  ASSERT_EQ(flt.Open(dir.path().c_str(), 0), qor::kOk);
  EXPECT_EQ(flt.PrepareRenderer(), qor::kOk);
  ASSERT_NE(flt.module.handle, nullptr);
  qorRenderFrame f = Frame();
  EXPECT_EQ(flt.Render(&f), qor::kOk);
  EXPECT_EQ(f.inTexture, target);
  uint8_t centre[4];
  Pixel(target, W / 2, H / 2, centre);
  // At the centre the scaled picture still shows the input, so red stays near 0xC0 and blue near
  // 0x30.
  EXPECT_NEAR(centre[0], 0xC0, 3);
  EXPECT_NEAR(centre[2], 0x30, 3);
}

}  // namespace
