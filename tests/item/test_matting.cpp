// Colour cut-out: key settings and the four GPU passes, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/BaseOpengl.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "item/ItemGlUtil.h"
#include "item/ItemVideoMatting.h"
#include "item/ShaderText.h"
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

// The two-pass cut-out against the four separate passes it replaces (blur
// along x, blur along y, key mask, composite, each stored in 8 bits), run
// here with their own programs on a picture whose colours sweep through the
// key's soft range. The blur taps are read as whole texels with exact
// weights where the filtered reads weigh texels in 1/256 steps, so a
// channel may move by a unit; the key's soft edge (softness 0.25 over a
// chroma distance) can widen that to a few units of alpha.
TEST_F(MattingDraw, TwoPassesMatchTheFourSeparatePasses) {
  std::vector<uint32_t> pic(W * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint32_t r = (uint32_t)(x * 4), g = (uint32_t)(255 - y * 3), b = (uint32_t)((x * y) & 0x7F);
      pic[y * W + x] = 0xFF000000u | (b << 16) | (g << 8) | r;
    }
  GLuint src = velmo_test::MakeRgbaTexture(W, H, pic.data(), GL_LINEAR);
  const struct { int32_t tolerance, strength; } cases[] = {{25, 5}, {10, 40}, {40, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strength);
    CItemVideoMatting m(nullptr);
    m.SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00);
    m.SetParam(QOR_PARAM_KEY_TOLERANCE, c.tolerance);
    m.SetParam(QOR_PARAM_KEY_STRENGTH, c.strength);
    qorRenderFrame f = Frame();
    f.inTexture = src;
    ASSERT_EQ(m.Process(&f, work, 0), qor::kOk);
    std::vector<uint8_t> got(W * H * 4), want(W * H * 4);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, f.inTexture, 0);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, got.data());

    // The reference: the separate passes through four textures.
    CShaderImp *blur = nullptr, *key = nullptr, *comp = nullptr;
    ASSERT_EQ(itemgl::BuildProgram(kShaderMattingBlurVert, kShaderMattingBlurFrag, &blur), qor::kOk);
    ASSERT_EQ(itemgl::BuildProgram(kShaderMattingVert, kShaderMattingKeyFrag, &key), qor::kOk);
    ASSERT_EQ(itemgl::BuildProgram(kShaderMattingVert, kShaderMattingCompositeFrag, &comp), qor::kOk);
    GLuint t[4];
    for (GLuint& x : t) x = velmo_test::MakeRgbaTexture(W, H, nullptr, GL_LINEAR);
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    auto pass = [&](CShaderImp* p, GLuint out, GLuint in0, GLuint in1) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out, 0);
      p->Use();
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, in0);
      p->SetInt("inputImageTexture", 0);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, in1);
      p->SetInt("maskTexture", 1);
      glActiveTexture(GL_TEXTURE0);
      itemgl::LoadQuad(p, vao, vbo, m.quad);
      glViewport(0, 0, W, H);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    };
    const glm::vec3 green(0, 1, 0);
    blur->Use();
    blur->SetFloat("texelWidthOffset", m.edge * 3 / W);
    blur->SetFloat("texelHeightOffset", 0);
    pass(blur, t[0], src, 0);
    blur->Use();
    blur->SetFloat("texelWidthOffset", 0);
    blur->SetFloat("texelHeightOffset", m.edge * 3 / H);
    pass(blur, t[1], t[0], 0);
    key->Use();
    key->SetVec3("originColor", green);
    key->SetFloat("positionX", 0);
    key->SetFloat("positionY", 1);
    key->SetFloat("tolerance", m.tolerance);
    key->SetFloat("softness", 0.25f);
    key->SetInt("isColorInput", 1);
    pass(key, t[2], t[1], 0);
    comp->Use();
    comp->SetVec3("maskColor", glm::vec3(0, 0, 0));
    comp->SetVec3("originColor", green);
    pass(comp, t[3], src, t[2]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t[3], 0);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, want.data());
    int worst = 0, keyed = 0;
    for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs((int)got[i] - (int)want[i]));
    for (size_t i = 3; i < want.size(); i += 4) keyed += want[i] < 128;
    EXPECT_LE(worst, 6);
    EXPECT_GT(keyed, 0);  // the picture does reach the key
    glDeleteTextures(4, t);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    delete blur;
    delete key;
    delete comp;
  }
  glDeleteTextures(1, &src);
}

// On a renderer that runs shaders on the processor the cut-out is worked out
// in plain code; forced on and off on the same renderer the two paths give
// the same picture within one level: both round the blur between the passes,
// the blurred colour and the mask to 8 bits at the same points, but the
// renderer sums and converts in its own order, so a value that lands on a
// half level in the last place of a float can round the other way. Where
// that befalls the blurred colour of a pixel in the key's soft range, the
// ramp (softness 0.25 of chroma distance) widens the level to a few levels
// of the mask: the widest blur here sums a green of 218.49998 levels, which
// the renderer takes to 219. Such pixels are allowed, a few levels off and
// one in a thousand at most. The
// picture has a key-coloured area with noise near the key, hard edges,
// gradients through the key's soft range and partial alpha; the sizes
// include an odd one and the parameters a zero edge (no blur), the widest
// blur and a key other than green. One case has the picture in the target,
// as the clip's ping-pong of work textures leaves it.
TEST(MattingPaths, PlainCodeMatchesTheProgramsWithinALevel) {
  velmo_test::GLContext ctx;
  ASSERT_TRUE(ctx.ok());
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  const struct {
    int w, h;
    int32_t color, tolerance, edge;
    bool inTarget;
  } cases[] = {{64, 48, 0x00FF00, 25, 5, false},   {67, 41, 0x00FF00, 10, 40, false}, {67, 41, 0x00FF00, 40, 0, false},
               {64, 48, 0x00FF00, 25, 100, false}, {67, 41, 0xFF0000, 30, 20, false}, {64, 48, 0x00FF00, 25, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " key " << std::hex << c.color << std::dec << " tolerance "
                                    << c.tolerance << " edge " << c.edge << (c.inTarget ? " in target" : ""));
    const int w = c.w, h = c.h;
    const uint32_t key = 0xFF000000u | (uint32_t)c.color;  // 0xRRGGBB as red in the low byte
    std::vector<uint32_t> pic(w * h);
    uint32_t seed = 12345;
    auto noise = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      return (int)(seed >> 24);
    };
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t r = (uint32_t)(x * 255 / w), g = (uint32_t)(255 - y * 255 / h), b = (uint32_t)((x * y) & 0xFF);
        uint32_t a = 255;
        if (x > w / 4 && x < w / 2 && y > h / 5 && y < h * 3 / 4) {
          // The key colour with noise of a few levels around it.
          const uint32_t k[3] = {key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF};
          uint32_t* ch[3] = {&r, &g, &b};
          for (int i = 0; i < 3; i++) *ch[i] = (uint32_t)std::clamp((int)k[i] + (noise() % 41) - 20, 0, 255);
        }
        if (y > h * 2 / 3) a = (uint32_t)(64 + (x * 3) % 192);  // partial alpha below
        if (x == w - 3) r = g = b = 255;                        // a hard white line near the right edge
        pic[y * w + x] = (a << 24) | (b << 16) | (g << 8) | r;
      }
    GLuint input = velmo_test::MakeRgbaTexture(w, h, pic.data(), GL_LINEAR);
    std::vector<uint32_t> marker(w * h, 0x12345678u);
    std::vector<uint8_t> got[2];
    for (int mode : {0, 1}) {
      GLuint work[2] = {velmo_test::MakeRgbaTexture(w, h, marker.data(), GL_LINEAR),
                        velmo_test::MakeRgbaTexture(w, h, nullptr, GL_LINEAR)};
      if (c.inTarget) {
        glDeleteTextures(1, &work[1]);
        work[1] = velmo_test::MakeRgbaTexture(w, h, pic.data(), GL_LINEAR);
      }
      CItemVideoMatting m(nullptr);
      m.SetParam(QOR_PARAM_KEY_COLOR, c.color);
      m.SetParam(QOR_PARAM_KEY_TOLERANCE, c.tolerance);
      m.SetParam(QOR_PARAM_KEY_STRENGTH, c.edge);
      qorRenderFrame f;
      f.width = w;
      f.height = h;
      f.viewport[2] = w;
      f.viewport[3] = h;
      f.inTexture = c.inTarget ? work[1] : input;
      GLSetSoftwareRendererOverride(mode);
      const int32_t r = m.Process(&f, work, 0);
      GLSetSoftwareRendererOverride(-1);
      ASSERT_EQ(r, qor::kOk);
      ASSERT_EQ(f.inTexture, work[1]);
      got[mode].resize((size_t)w * h * 4);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, work[1], 0);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, got[mode].data());
      if (mode == 1) {
        // The plain-code path ran: it leaves the texture between the passes
        // as it was.
        std::vector<uint32_t> between(w * h);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, work[0], 0);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, between.data());
        EXPECT_EQ(between, marker);
      }
      glDeleteTextures(2, work);
    }
    int worst = 0, differ = 0, beyondOne = 0, keyed = 0, partial = 0;
    for (size_t p = 0; p < got[0].size(); p += 4) {
      int d = 0;
      for (size_t i = p; i < p + 4; i++) d = std::max(d, std::abs((int)got[0][i] - (int)got[1][i]));
      worst = std::max(worst, d);
      differ += d > 0;
      beyondOne += d > 1;
    }
    for (size_t i = 3; i < got[0].size(); i += 4) {
      keyed += got[0][i] == 0;
      partial += got[0][i] > 0 && got[0][i] < 255;
    }
    printf("  %dx%d key %06x tolerance %d edge %d: %d pixels differ, %d by more than a level, at most %d\n", w, h,
           c.color, c.tolerance, c.edge, differ, beyondOne, worst);
    EXPECT_LE(worst, 4);
    EXPECT_LE(beyondOne * 1000, w * h);
    EXPECT_GT(keyed, 0);    // the key area is keyed out
    EXPECT_GT(partial, 0);  // and edges, the soft range and partial alpha are met
    glDeleteTextures(1, &input);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

}  // namespace
