// The built-in subtitle programs and the effect base: program cache per kind
// and owner, one effect pass (texture, colour, sequence frames, shadow,
// placement, blending), merging under the twelve blend modes, and the
// Gaussian weights and parameter helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "SubttGL.h"
#include "core/ShaderImp.h"
#include "render/ImageLoader.h"
#include "subtitle/BaseEffect.h"
#include "subtitle/ParamAnimation.h"
#include "subtitle/SubttProgram.h"

// After GLEW.
#include <GLFW/glfw3.h>

using namespace subtt_test;

namespace {

// Eight distinct addresses serve as owner identities; OwnerValue gives the same address as the
// integer the program registry takes, so Owner(i) and OwnerValue(i) name one owner.
int g_ownerTag[8];
void* Owner(int i) { return &g_ownerTag[i]; }
int64_t OwnerValue(int i) { return (int64_t)(intptr_t)Owner(i); }

// Number of pixels with alpha above 0 and their bounding box.
struct Coverage {
  // The box starts inverted, so the first covered pixel sets all four bounds; with nothing covered
  // it stays inverted and count stays 0.
  int count = 0, minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};
// Reads the target once and scans the alpha byte of every pixel, with rows counted from the bottom
// as Read returns them.
Coverage Covered(const Target& t) {
  Coverage c;
  std::vector<uint8_t> px = t.Read();
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      if (px[((size_t)y * t.w + x) * 4 + 3] > 0) {
        ++c.count;
        c.minX = std::min(c.minX, x);
        c.maxX = std::max(c.maxX, x);
        c.minY = std::min(c.minY, y);
        c.maxY = std::max(c.maxY, y);
      }
  return c;
}

// An opaque red colour fill (fillMode 1) of content cw x ch, drawn into the target's texture and
// framebuffer; every other field keeps the value EffectRendInfo starts with.
EffectRendInfo ColourPass(const Target& t, float cw, float ch) {
  EffectRendInfo info;
  info.width = t.w;
  info.height = t.h;
  info.contentWidth = cw;
  info.contentHeight = ch;
  info.fillMode = 1;
  info.colour[0] = 1;
  info.colour[3] = 1;
  info.targetTexture = t.tex;
  info.framebuffer = t.fbo;
  return info;
}

}  // namespace

TEST(SubttProgram, KindsOwnersAndCache) {
  velmo_test::GLContext ctx;
  ASSERT_TRUE(ctx.ok());
  // Owner 0 is added twice and owner 1 once, which the later removals rely on: owner 0 needs two
  // removals before its programs go.
  SubttProgramAddUser(OwnerValue(0));
  SubttProgramAddUser(OwnerValue(0));
  SubttProgramAddUser(OwnerValue(1));
  for (int kind = 0; kind < kSubttProgramKinds; ++kind) {
    auto a = GetSubttProgram(kind, OwnerValue(0));
    ASSERT_TRUE(a) << "kind " << kind;
    EXPECT_NE(a->GetProgram(), 0u);
    EXPECT_EQ(GetSubttProgram(kind, OwnerValue(0)), a) << "one owner shares its program";
    auto b = GetSubttProgram(kind, OwnerValue(1));
    ASSERT_TRUE(b);
    EXPECT_NE(a, b) << "two owners get two programs";
  }
  const size_t count = SubttProgramCount();
  // Requests for kinds 7 and -1 return nothing and must add no entries to the cache.
  EXPECT_FALSE(GetSubttProgram(7, OwnerValue(0)));
  EXPECT_FALSE(GetSubttProgram(-1, OwnerValue(0)));
  EXPECT_EQ(SubttProgramCount(), count);
  EXPECT_EQ(SubttProgramKey(3, -42), "3-42");

  // One of owner 0's two modules goes: its programs stay.
  auto kept = GetSubttProgram(0, OwnerValue(0));
  SubttProgramRemoveUser(OwnerValue(0));
  EXPECT_EQ(GetSubttProgram(0, OwnerValue(0)), kept);
  // Its last goes: only its programs go, and the next request builds afresh.
  SubttProgramRemoveUser(OwnerValue(0));
  // Owner 0 held one program of each kind, so the count drops by exactly kSubttProgramKinds; owner
  // 1's programs remain, and its next request adds none.
  EXPECT_EQ(SubttProgramCount(), count - kSubttProgramKinds);
  auto owner1 = GetSubttProgram(0, OwnerValue(1));
  EXPECT_EQ(SubttProgramCount(), count - kSubttProgramKinds);
  auto fresh = GetSubttProgram(0, OwnerValue(0));
  ASSERT_TRUE(fresh);
  // kept still holds the old program through its shared pointer, so the new one is a different
  // object.
  EXPECT_NE(fresh, kept);
  SubttProgramAddUser(OwnerValue(0));
  SubttProgramRemoveUser(OwnerValue(0));
  SubttProgramRemoveUser(OwnerValue(1));
  // Owner 1 was added once, so one removal leaves it with no users.
  EXPECT_EQ(SubttProgramUsers(OwnerValue(1)), 0);
  // The last references go while the context is still current, before the GL error check.
  kept.reset();
  owner1.reset();
  fresh.reset();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Owner A's last module goes on one thread while owner B keeps drawing on a
// second thread in its own context.
TEST(SubttProgram, OwnersOnTwoThreads) {
  // The main thread releases its current context so that each worker thread can make its own
  // context current; a GLFW context is current on at most one thread at a time.
  velmo_test::GLContext ctxA(16, 16), ctxB(16, 16);
  ASSERT_TRUE(ctxA.ok() && ctxB.ok());
  glfwMakeContextCurrent(nullptr);
  std::promise<void> bReady, aDone;
  auto bReadyF = bReady.get_future();
  auto aDoneF = aDone.get_future();
  std::vector<int> firstB, secondB, pixelA;
  GLenum errA = GL_NO_ERROR, errB = GL_NO_ERROR;

  // Thread b draws red and signals, then waits until owner 2's last user is gone on thread a. It
  // then draws blue with the same effect, so its second pixel shows that owner 3's programs still
  // work.
  std::thread b([&] {
    ctxB.MakeCurrent();
    SubttProgramAddUser(OwnerValue(3));
    {
      BaseEffect effect(Owner(3), "", "", 16, 16);
      ASSERT_EQ(effect.Init(nullptr), 0);
      Target t(16, 16);
      EffectRendInfo info = ColourPass(t, 16, 16);
      EXPECT_EQ(effect.Rend(info), 0);
      firstB = t.At(8, 8);
      bReady.set_value();
      aDoneF.wait();
      info.colour[0] = 0;
      info.colour[2] = 1;
      EXPECT_EQ(effect.Rend(info), 0);
      secondB = t.At(8, 8);
    }
    SubttProgramRemoveUser(OwnerValue(3));
    errB = glGetError();
    glfwMakeContextCurrent(nullptr);
  });
  // Thread a starts only after b's first draw, so the removal of owner 2 falls between b's two
  // draws.
  std::thread a([&] {
    bReadyF.wait();
    ctxA.MakeCurrent();
    SubttProgramAddUser(OwnerValue(2));
    {
      BaseEffect effect(Owner(2), "", "", 16, 16);
      ASSERT_EQ(effect.Init(nullptr), 0);
      Target t(16, 16);
      EXPECT_EQ(effect.Rend(ColourPass(t, 16, 16)), 0);
      pixelA = t.At(4, 4);
    }
    SubttProgramRemoveUser(OwnerValue(2));
    errA = glGetError();
    glfwMakeContextCurrent(nullptr);
    // Set only after this thread has released ctxA.
    aDone.set_value();
  });
  a.join();
  b.join();
  ctxA.MakeCurrent();
  EXPECT_EQ(pixelA, (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(firstB, (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(secondB, (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(errA, (GLenum)GL_NO_ERROR);
  EXPECT_EQ(errB, (GLenum)GL_NO_ERROR);
}

// Registers owner 4 before its effect is made and drops the effect before removing that user;
// TearDown then expects no GL error from the whole test.
class EffectBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    SubttProgramAddUser(OwnerValue(4));
    // A 1920 x 1080 effect whose resource folder is the fixture folder, where the sequence PNGs
    // are made.
    effect = std::make_unique<BaseEffect>(Owner(4), "", FixtureFolder(), 1920, 1080);
    ASSERT_EQ(effect->Init(nullptr), 0);
  }
  void TearDown() override {
    effect.reset();
    SubttProgramRemoveUser(OwnerValue(4));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  velmo_test::GLContext ctx;
  std::unique_ptr<BaseEffect> effect;
};

// Each case checks that the drawn pixels form one solid rectangle: its width, its height, a count
// equal to their product, and its horizontal centre.
TEST_F(EffectBase, PlacementCoversTheRightPixels) {
  struct Case {
    const char* name;
    int tw, th;
    float cw, ch, rotation, scale, tx;
    int wide, high;
  } cases[] = {
      {"content equal to target", 40, 30, 40, 30, 0, 1, 0, 40, 30},
      {"rotation 90 keeps pixel proportions", 400, 300, 200, 100, 90, 1, 0, 100, 200},
      {"half scale", 40, 40, 40, 40, 0, 0.5f, 0, 20, 20},
      {"moved right by a quarter", 40, 40, 20, 20, 0, 1, 0.5f, 20, 20},
  };
  for (const Case& c : cases) {
    Target t(c.tw, c.th);
    EffectRendInfo info = ColourPass(t, c.cw, c.ch);
    info.rotation = c.rotation;
    info.scaleX = info.scaleY = c.scale;
    info.transX = c.tx;
    ASSERT_EQ(effect->Rend(info), 0) << c.name;
    Coverage cov = Covered(t);
    EXPECT_EQ(cov.maxX - cov.minX + 1, c.wide) << c.name;
    EXPECT_EQ(cov.maxY - cov.minY + 1, c.high) << c.name;
    EXPECT_EQ(cov.count, c.wide * c.high) << c.name;
    // transX is in half-widths of the target: with tw 40 and tx 0.5 the centre lands at 20 × 1.5 =
    // 30. The 90-degree case turns 200 x 100 content into a 100 x 200 patch inside a 400 x 300
    // target.
    EXPECT_NEAR((cov.maxX + cov.minX + 1) / 2.0, c.tw / 2.0 * (1 + c.tx), 0.5) << c.name;
  }
}

TEST_F(EffectBase, TextureFillAlphaTextureAndBlending) {
  // Texture fill with the alpha taken from a second texture's red.
  GLuint input = velmo_test::MakeRgbaTexture(8, 8, Solid(8, 8, 0, 255, 0, 255).data(), GL_NEAREST);
  GLuint alpha = velmo_test::MakeRgbaTexture(8, 8, Solid(8, 8, 128, 0, 0, 255).data(), GL_NEAREST);
  {
    Target t(8, 8);
    EffectRendInfo info = ColourPass(t, 8, 8);
    info.fillMode = 0;
    info.inputTexture = input;
    info.alphaTexture = alpha;
    info.overwrite = true;
    ASSERT_EQ(effect->Rend(info), 0);
    std::vector<int> p = t.At(3, 3);
    // The green comes from the input texture, and the alpha, 128, from the alpha texture's red
    // channel.
    EXPECT_EQ(p[1], 255);
    EXPECT_NEAR(p[3], 128, 1);
  }
  // Overwrite off: colour with source alpha, alpha with one over the rest.
  {
    Target t(8, 8, Solid(8, 8, 0, 0, 255, 255));
    EffectRendInfo info = ColourPass(t, 8, 8);
    info.colour[3] = 0.5f;
    ASSERT_EQ(effect->Rend(info), 0);
    // The blend state is read after Rend, so the pass leaves blending enabled with these factors.
    GLint srcRgb = 0, dstRgb = 0, srcA = 0, dstA = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &srcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &dstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcA);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &dstA);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(srcRgb, GL_SRC_ALPHA);
    EXPECT_EQ(dstRgb, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(srcA, GL_ONE);
    EXPECT_EQ(dstA, GL_ONE_MINUS_SRC_ALPHA);
    // Red at alpha 0.5 over opaque blue: red 255 × 0.5 ≈ 128, blue 255 × (1 − 0.5) ≈ 127, and
    // alpha 1 × 0.5 + 1 × 0.5 gives 255.
    std::vector<int> p = t.At(4, 4);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[2], 127, 1);
    EXPECT_EQ(p[3], 255);
    // The opacity scales the fill's alpha.
    Target u(8, 8);
    info = ColourPass(u, 8, 8);
    info.opacity = 0.25f;
    info.overwrite = true;
    ASSERT_EQ(effect->Rend(info), 0);
    // Opacity 0.25 times the colour's alpha 1 gives 0.25 × 255 ≈ 64.
    EXPECT_NEAR(u.At(1, 1)[3], 64, 1);
  }
  glDeleteTextures(1, &input);
  glDeleteTextures(1, &alpha);
}

TEST_F(EffectBase, SequenceFrames) {
  // Each frame of a sequence has its own grey level, so the drawn red channel tells which frame
  // was used.
  const std::string five = GreySequence("eb_seq5_", {10, 60, 110, 160, 210});
  const std::string four = GreySequence("eb_seq4_", {20, 70, 120, 170});
  struct Case {
    int frameIndex;
    int level;
  } mode2[] = {{7, 110}, {0, 10}, {4, 210}, {-3, 10}};
  // In fillMode 2, frameIndex wraps round the five frames: 7 picks frame 2, level 110, and a
  // negative index gives the first frame.
  for (const Case& c : mode2) {
    Target t(16, 16);
    EffectRendInfo info = ColourPass(t, 16, 16);
    info.fillMode = 2;
    // resourceName holds the comma-separated file names, cut to the array's size by snprintf.
    std::snprintf(info.resourceName, sizeof info.resourceName, "%s", five.c_str());
    info.frameIndex = c.frameIndex;
    // With overwrite on, the frame's level is read without blending.
    info.overwrite = true;
    ASSERT_EQ(effect->Rend(info), 0);
    std::vector<int> p = t.At(8, 8);
    EXPECT_NEAR(p[0], c.level, 1) << "frameIndex " << c.frameIndex;
    EXPECT_EQ(p[3], 255);
  }
  // The same frames are fetched from the shared loader, by folder, names and the effect's owner
  // text, to learn their texture names.
  const ImageLoader::Frames* frames =
      ImageLoader::Shared().GetTextures(FixtureFolder(), four, effect->OwnerText(), false, Owner(4));
  ASSERT_TRUE(frames && frames->size() == 4);
  struct Progress {
    float progress;
    size_t frame;
  } mode3[] = {{1.0f, 0}, {0.5f, 2}, {0.3f, 1}, {-0.5f, 0}};
  // Progress 0.3 and 0.5 give frames 1 and 2 of four, while 1.0 and a negative progress both give
  // frame 0.
  for (const Progress& c : mode3) {
    Target t(16, 16);
    EffectRendInfo info = ColourPass(t, 16, 16);
    info.fillMode = 3;
    std::snprintf(info.resourceName, sizeof info.resourceName, "%s", four.c_str());
    info.progress = c.progress;
    ASSERT_EQ(effect->Rend(info), 0);
    GLint bound = 0;
    // The frame is bound on texture unit 1; unit 0 is made active again after the query.
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ((GLuint)bound, (*frames)[c.frame]->texture) << "progress " << c.progress;
    // The drawn pixel is still the opaque red of the colour.
    EXPECT_EQ(t.At(2, 2), (std::vector<int>{255, 0, 0, 255}));
  }
  // A missing sequence binds nothing and the pass goes on.
  Target t(8, 8);
  EffectRendInfo info = ColourPass(t, 8, 8);
  info.fillMode = 2;
  std::snprintf(info.resourceName, sizeof info.resourceName, "no_such_frame.png");
  EXPECT_EQ(effect->Rend(info), 0);
}

TEST_F(EffectBase, ShadowPasses) {
  // 40 x 40 content: an opaque white square over x, y 10..29.
  std::vector<uint8_t> content = Solid(40, 40, 0, 0, 0, 0);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) std::memset(&content[((size_t)y * 40 + x) * 4], 255, 4);
  GLuint input = velmo_test::MakeRgbaTexture(40, 40, content.data(), GL_NEAREST);
  // The shadow takes the square's shape in green; with overwrite on, nothing else is drawn.
  auto shadow = [&](Target& t, float blur, float offsetX) {
    EffectRendInfo info = ColourPass(t, 40, 40);
    info.colour[0] = 0;
    info.colour[1] = 1;
    info.inputTexture = input;
    info.drawShadow = true;
    info.blurRadius = blur;
    info.shadowOffsetX = offsetX;
    info.overwrite = true;
    return effect->Rend(info);
  };
  {
    // Blur 0, offset a quarter of the content to the right (5 pixels).
    Target t(40, 40);
    // The offset is in half-widths of the content: 0.25 × 40 / 2 = 5. The square's 10..29
    // therefore moves to 15..34, giving 20 × 20 = 400 pixels, and x 12 inside the old square is
    // empty.
    ASSERT_EQ(shadow(t, 0, 0.25f), 0);
    std::vector<int> in = t.At(32, 20), left = t.At(12, 20);
    EXPECT_EQ(in[1], 255);
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[3], 255);
    EXPECT_EQ(left[3], 0);
    Coverage cov = Covered(t);
    EXPECT_EQ(cov.minX, 15);
    EXPECT_EQ(cov.maxX, 34);
    EXPECT_EQ(cov.count, 400);
  }
  {
    Target t(40, 40);
    // Blur 6 lets alpha reach x 8 outside the square, lowers it at x 10 on the edge, and leaves
    // the centre opaque.
    ASSERT_EQ(shadow(t, 6, 0), 0);
    EXPECT_GT(t.At(8, 20)[3], 0) << "the edge spreads outwards";
    EXPECT_LT(t.At(10, 20)[3], 255) << "and softens inwards";
    EXPECT_EQ(t.At(20, 20)[3], 255);
    EXPECT_EQ(t.At(20, 20)[1], 255);
  }
  glDeleteTextures(1, &input);
}

// The blurred shadow against the Gaussian worked out here in double
// precision with every tap below the radius (sigma radius / 6, taps two
// texels apart, each pass rounded to 8 bits as the scratch texture holds
// it). The program's weights are worked out once per pass in single
// precision and leave out taps that add under 1/16384 of the whole, so a
// value lying at a rounding boundary may round the other way: at most 1 step.
// Radius 30 needs more taps than a program is written with: the pass works
// its weights out per pixel.
TEST_F(EffectBase, BlurredShadowFollowsTheGaussian) {
  constexpr int W = 72, H = 56;
  // An opaque square with a soft side, centred (the passes may flip y).
  std::vector<uint8_t> content((size_t)W * H * 4, 0);
  // Rows 18..37 are filled; columns 20..27 ramp alpha from 40 by 25 a column up to 215, and
  // columns 28..51 are 255.
  for (int y = 18; y < 38; ++y)
    for (int x = 20; x < 52; ++x) content[((size_t)y * W + x) * 4 + 3] = (uint8_t)(x < 28 ? 40 + 25 * (x - 20) : 255);
  GLuint input = velmo_test::MakeRgbaTexture(W, H, content.data(), GL_LINEAR);
  // One separable pass: the centre weighs 1, and each tap i below the radius weighs exp(-i²/2σ²)
  // on both sides, sampled 2i texels away with edges clamped. The weighted sum is rounded to 8
  // bits. Radius 6, for example, gives σ = 1 and taps 1 to 5.
  auto pass = [](const std::vector<double>& in, double radius, bool alongX) {
    // A radius below 1 uses 1 for sigma.
    const double sigma = std::max(radius, 1.0) / 6.0;
    std::vector<double> out(in.size());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double sum = in[(size_t)y * W + x], weights = 1.0;
        for (int i = 1; i < radius; ++i) {
          const double w = std::exp(-(double)i * i / (2.0 * sigma * sigma));
          for (int side : {-1, 1}) {
            const int sx = alongX ? std::clamp(x + side * 2 * i, 0, W - 1) : x;
            const int sy = alongX ? y : std::clamp(y + side * 2 * i, 0, H - 1);
            sum += w * in[(size_t)sy * W + sx];
          }
          weights += 2.0 * w;
        }
        out[(size_t)y * W + x] = std::round(sum / weights * 255.0) / 255.0;
      }
    return out;
  };
  for (float radius : {1.5f, 3.2f, 6.0f, 9.5f, 30.0f}) {
    SCOPED_TRACE(radius);
    std::vector<double> alpha((size_t)W * H);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = content[i * 4 + 3] / 255.0;
    // The reference runs along x first, then along y, over the alpha alone.
    const std::vector<double> expected = pass(pass(alpha, radius, true), radius, false);
    Target t(W, H);
    EffectRendInfo info = ColourPass(t, W, H);
    info.fillMode = 3;
    info.inputTexture = input;
    info.drawShadow = true;
    info.blurRadius = radius;
    info.overwrite = true;
    ASSERT_EQ(effect->Rend(info), 0);
    const std::vector<uint8_t> px = t.Read();
    // worst is the largest difference in alpha steps, and moved the number of pixels that differ
    // at all.
    int worst = 0, moved = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const int d = std::abs((int)px[i * 4 + 3] - (int)std::lround(expected[i] * 255.0));
      worst = std::max(worst, d);
      moved += d > 0;
    }
    EXPECT_LE(worst, 1);
    EXPECT_LE(moved, (int)expected.size() / 50) << "only values at a rounding boundary move";
  }
  glDeleteTextures(1, &input);
}

// SubttBlurWeights writes the centre weight to w[0] and one side's tap weights after it, and
// returns the tap count. The centre plus twice each tap must make 1, and weights must fall as taps
// move outwards.
TEST(SubttBlur, WeightsSumToOneAndKeepTheTapsThatCount) {
  // One slot beyond the most taps, for the centre.
  float w[kSubttBlurMaxTaps + 1];
  struct Case {
    float radius;
    int taps;
  } cases[] = {{0, 0}, {1.0f, 0}, {1.5f, 1}, {3.2f, 2}, {6.0f, 4}, {40.0f, 27}};
  // Radii 0 and 1 give no taps beyond the centre; radius 40 keeps 27.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    ASSERT_EQ(SubttBlurWeights(c.radius, w), c.taps);
    double sum = w[0];
    for (int i = 1; i <= c.taps; ++i) {
      sum += 2.0 * w[i];
      EXPECT_LT(w[i], w[i - 1]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
  EXPECT_EQ(SubttBlurWeights(400.0f, w), -1) << "past the table the pass keeps its per-pixel weights";
}

TEST_F(EffectBase, KeptShadowAndTextPartDrawTheSamePixels) {
  // 60 x 40 input, transparent but for a white bar over x 20..39, y 15..24,
  // on a grey background target: every pass below must leave the same
  // pixels as the plain pass over the whole input.
  std::vector<uint8_t> content(60 * 40 * 4, 0);
  for (int y = 15; y < 25; ++y)
    for (int x = 20; x < 40; ++x) std::memset(&content[((size_t)y * 60 + x) * 4], 255, 4);
  GLuint input = velmo_test::MakeRgbaTexture(60, 40, content.data(), GL_LINEAR);
  const std::vector<uint8_t> grey(120 * 90 * 4, 128);
  // The bar with one texel around it, as texture coordinates.
  const float part[4] = {19 / 60.0f, 14 / 40.0f, 41 / 60.0f, 26 / 40.0f};
  struct Case {
    const char* name;
    bool shadow;
    float blur, offsetX, rotation, transX;
  } cases[] = {
      {"shadow, blurred and offset", true, 6, 0.2f, 0, 0},
      {"shadow without blur, turned", true, 0, -0.1f, 30, 0.1f},
      {"text, turned and moved", false, 0, 0, 45, -0.2f},
  };
  for (const Case& c : cases) {
    // Version 0 asks for no kept shadow; boxed limits the pass to the bar's part of the input.
    auto pass = [&](uint64_t version, bool boxed) {
      Target t(120, 90, grey);
      EffectRendInfo info = ColourPass(t, 60, 40);
      info.fillMode = c.shadow ? 3 : 0;
      info.colour[1] = 1;
      info.colour[3] = 0.8f;
      info.opacity = 0.8f;
      info.inputTexture = input;
      info.drawShadow = c.shadow;
      info.blurRadius = c.blur;
      info.shadowOffsetX = c.offsetX;
      info.rotation = c.rotation;
      info.transX = c.transX;
      info.inputVersion = version;
      if (boxed) std::memcpy(info.inputBox, part, sizeof part);
      EXPECT_EQ(effect->Rend(info), 0) << c.name;
      return t.Read();
    };
    // The reference is the whole input drawn without a version.
    const std::vector<uint8_t> plain = pass(0, false);
    if (c.shadow) {
      EXPECT_FALSE(effect->HoldsShadow()) << c.name << ": a shadow without a version is not kept";
    }
    EXPECT_EQ(pass(0, true), plain) << c.name << ": the text's part only";
    // Version 7 makes the shadow and keeps it; the next pass with the same version draws from what
    // was kept and must match as well.
    EXPECT_EQ(pass(7, true), plain) << c.name << ": made and kept";
    if (c.shadow) {
      EXPECT_TRUE(effect->HoldsShadow()) << c.name;
    }
    EXPECT_EQ(pass(7, true), plain) << c.name << ": drawn again as kept";
    EXPECT_NE(std::count(plain.begin(), plain.end(), 128), (long)plain.size()) << c.name << ": something was drawn";
  }
  // A merge pass takes the scratch textures: the kept shadow goes.
  Target t(120, 90, grey);
  EffectRendInfo info = ColourPass(t, 60, 40);
  info.fillMode = 3;
  info.inputTexture = input;
  info.drawShadow = true;
  info.inputVersion = 8;
  ASSERT_EQ(effect->Rend(info), 0);
  EXPECT_TRUE(effect->HoldsShadow());
  info.fillMode = 4;
  info.drawShadow = false;
  info.inputVersion = 0;
  info.overwrite = true;
  t.Bind();
  ASSERT_EQ(effect->Rend(info), 0);
  EXPECT_FALSE(effect->HoldsShadow()) << "a merge takes the scratch textures";
  glDeleteTextures(1, &input);
}

TEST_F(EffectBase, KeptShadowRemadeOverAChangedPart) {
  // A 60 x 40 input whose bars change between two versions: the shadow
  // kept from the first, made again over the changed part only, must leave
  // the pixels the whole passes over the second give.
  struct Bar {
    // Each bar covers x0..x1-1 and y0..y1-1 of the 60 x 40 input.
    int x0, y0, x1, y1;
  };
  auto content = [](const std::vector<Bar>& bars) {
    std::vector<uint8_t> c(60 * 40 * 4, 0);
    for (const Bar& b : bars)
      for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) std::memset(&c[((size_t)y * 60 + x) * 4], 255, 4);
    return c;
  };
  // Gives the union of the bars' boxes, one texel wider and clamped to the input, as used for both
  // inputBox and changedBox.
  auto part = [](const std::vector<Bar>& bars, float box[4]) {
    int x0 = 60, y0 = 40, x1 = 0, y1 = 0;
    for (const Bar& b : bars) {
      x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0), x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
    }
    // One texel around, as texture coordinates.
    box[0] = std::max(0, x0 - 1) / 60.0f, box[1] = std::max(0, y0 - 1) / 40.0f;
    box[2] = std::min(60, x1 + 1) / 60.0f, box[3] = std::min(40, y1 + 1) / 40.0f;
  };
  const std::vector<Bar> before = {{10, 8, 30, 14}, {12, 20, 40, 27}};
  struct Case {
    const char* name;
    std::vector<Bar> after;
    std::vector<Bar> changed;  // where the input differs
    float blur, offsetX, offsetY;
  } cases[] = {
      {"a glyph replaced inside",
       {{10, 8, 30, 14}, {12, 20, 26, 27}, {28, 20, 40, 27}},
       {{26, 20, 28, 27}},
       6,
       0.1f,
       -0.1f},
      {"the text grown to the edge", {{10, 8, 30, 14}, {12, 20, 60, 27}}, {{40, 20, 60, 27}}, 3.2f, 0.05f, 0.05f},
      {"the text shrunk", {{10, 8, 30, 14}}, {{12, 20, 40, 27}}, 9.5f, -0.1f, 0},
      {"nothing changed", before, {}, 6, 0.1f, 0.1f},
  };
  const std::vector<uint8_t> grey(120 * 90 * 4, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> first = content(before), second = content(c.after);
    GLuint input = velmo_test::MakeRgbaTexture(60, 40, first.data(), GL_LINEAR);
    auto pass = [&](uint64_t version, uint64_t previous, const std::vector<Bar>& bars) {
      Target t(120, 90, grey);
      EffectRendInfo info = ColourPass(t, 60, 40);
      info.fillMode = 3;
      info.colour[1] = 1;
      info.colour[3] = 0.8f;
      info.opacity = 0.8f;
      info.inputTexture = input;
      info.drawShadow = true;
      info.blurRadius = c.blur;
      info.shadowOffsetX = c.offsetX;
      info.shadowOffsetY = c.offsetY;
      info.inputVersion = version;
      part(bars, info.inputBox);
      info.previousVersion = previous;
      // With nothing changed, changedBox keeps its initial value.
      if (!c.changed.empty()) part(c.changed, info.changedBox);
      EXPECT_EQ(effect->Rend(info), 0);
      return t.Read();
    };
    auto upload = [&](const std::vector<uint8_t>& px) {
      glBindTexture(GL_TEXTURE_2D, input);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 60, 40, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    };
    // The reference is drawn first from the new content with version 0, so nothing is kept from
    // it.
    upload(second);
    const std::vector<uint8_t> whole = pass(0, 0, c.after);
    upload(first);
    // Version 7 of the old content is drawn and its shadow kept.
    pass(7, 0, before);
    ASSERT_TRUE(effect->HoldsShadow());
    upload(second);
    // Version 8 from 7: the kept shadow is made again only over changedBox and must equal the
    // whole pass over the new content.
    EXPECT_EQ(pass(8, 7, c.after), whole) << "made again over the changed part";
    EXPECT_EQ(pass(8, 7, c.after), whole) << "then drawn again as kept";
    EXPECT_NE(std::count(whole.begin(), whole.end(), 128), (long)whole.size()) << "something was drawn";
    // A change from a version the kept shadow was not made from is not
    // taken: the whole passes run.
    upload(first);
    // previousVersion 5 matches no kept shadow, so the result must equal a pass with no version
    // over the old content.
    EXPECT_EQ(pass(9, 5, before), pass(0, 0, before)) << "from another version";
    glDeleteTextures(1, &input);
  }
}

TEST_F(EffectBase, FailingPassesLeaveTheTarget) {
  // Each failing pass must leave these four values untouched.
  Target t(8, 8, Solid(8, 8, 1, 2, 3, 4));
  EffectRendInfo info = ColourPass(t, 8, 8);
  info.overwrite = true;
  // fillMode 5 is not a known mode, so the pass answers -1.
  info.fillMode = 5;
  EXPECT_EQ(effect->Rend(info), -1);
  info.fillMode = 1;
  // A zero target texture also fails with -1.
  info.targetTexture = 0;
  EXPECT_EQ(effect->Rend(info), -1);
  EXPECT_EQ(t.At(3, 3), (std::vector<int>{1, 2, 3, 4}));
}

namespace {

// Reference blend of source colour m over background g, each 0..1. Mode 1 adds with a cap at 1, 2
// is one minus the product of the inverses, 3 multiplies, and 4 and 9 both branch on m against
// 0.5. Modes 5 and 6 take the smaller and larger, 7 the difference, 10 adds and subtracts 1 with a
// floor at 0, and 11 burns or dodges by g. Mode 0 and any other mode give m.
double Blend(double m, double g, int mode) {
  // burn returns x when x is 0 and dodge returns x when x is 1, so neither divides by zero.
  auto burn = [](double m, double x) { return x == 0 ? x : std::max(1 - (1 - m) / x, 0.0); };
  auto dodge = [](double m, double x) { return x == 1 ? x : std::min(m / (1 - x), 1.0); };
  switch (mode) {
    case 1:
      return std::min(m + g, 1.0);
    case 2:
      return 1 - (1 - m) * (1 - g);
    case 3:
      return m * g;
    case 4:
    case 9:
      return m < 0.5 ? 2 * m * g : 1 - 2 * (1 - m) * (1 - g);
    case 5:
      return std::min(g, m);
    case 6:
      return std::max(g, m);
    case 7:
      return std::fabs(m - g);
    case 8:
      return g < 0.5 ? 2 * m * g + m * m * (1 - 2 * g) : std::sqrt(m) * (2 * g - 1) + 2 * m * (1 - g);
    case 10:
      return std::max(m + g - 1, 0.0);
    case 11:
      return g < 0.5 ? burn(m, 2 * g) : dodge(m, 2 * (g - 0.5));
    default:
      return m;
  }
}

}  // namespace

TEST_F(EffectBase, MergeUnderEveryBlendMode) {
  // Sixteen pixels mix four colour values per channel; the source alphas are 255, 128, 0 and 200,
  // and the background alpha alternates between 153 and 255.
  const uint8_t ms[] = {25, 77, 153, 230}, gs[] = {51, 115, 140, 204}, as[] = {255, 128, 0, 200};
  std::vector<uint8_t> src(16 * 4), bg(16 * 4);
  for (int k = 0; k < 16; ++k) {
    const uint8_t s[4] = {ms[k % 4], ms[k / 4], ms[(k + 1) % 4], as[k % 4]};
    const uint8_t b[4] = {gs[k / 4], gs[k % 4], gs[(k + 2) % 4], (uint8_t)(k % 2 ? 255 : 153)};
    std::memcpy(&src[(size_t)k * 4], s, 4);
    std::memcpy(&bg[(size_t)k * 4], b, 4);
  }
  GLuint source = velmo_test::MakeRgbaTexture(4, 4, src.data(), GL_NEAREST);
  for (int mode = 0; mode < 12; ++mode) {
    Target t(4, 4, bg);
    t.Bind();
    // The target's own texture is passed, alongside its framebuffer, as the background the source
    // is merged over.
    ASSERT_EQ(effect->MergeTexture(t.fbo, source, t.tex, mode), 0) << mode;
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    std::vector<uint8_t> out = t.Read();
    for (int k = 0; k < 16; ++k) {
      const double sa = src[(size_t)k * 4 + 3] / 255.0;
      for (int c = 0; c < 3; ++c) {
        const double m = src[(size_t)k * 4 + c] / 255.0, g = bg[(size_t)k * 4 + c] / 255.0;
        // The mode's result is mixed over the background by the source alpha: at alpha 0 the
        // background stays, and at 255 the blend result replaces it.
        const double want = g + (Blend(m, g, mode) - g) * sa;
        EXPECT_NEAR(out[(size_t)k * 4 + c], want * 255.0, 2.0) << "mode " << mode << " pixel " << k << " c " << c;
      }
      const double ga = bg[(size_t)k * 4 + 3] / 255.0;
      // Alpha becomes ga + (1 − ga) × sa: background alpha 153 (0.6) under source alpha 128 (about
      // 0.5) gives about 0.8, or 204.
      EXPECT_NEAR(out[(size_t)k * 4 + 3], (ga + (1 - ga) * sa) * 255.0, 2.0) << "mode " << mode << " pixel " << k;
    }
  }
  glDeleteTextures(1, &source);
}

TEST(EffectHelpers, GaussKernel) {
  BaseEffect effect(Owner(5), "", "", 100, 100);
  // Five taps with sigma 2 come back in a vector of 16: the first five sum to 1 and the rest are
  // 0.
  std::vector<float> w = effect.GetGaussKernel(5, 2.0f);
  ASSERT_EQ(w.size(), 16u);
  double sum = 0;
  for (int i = 0; i < 5; ++i) sum += w[(size_t)i];
  EXPECT_NEAR(sum, 1.0, 1e-5);
  for (size_t i = 5; i < 16; ++i) EXPECT_EQ(w[i], 0.0f);
  // w[2] is the centre and w[1] one step off, so their ratio is exp(-1 / 2σ²): exp(-1/8) for σ 2
  // and exp(-1/18) for σ 3.
  EXPECT_NEAR(w[1] / w[2], std::exp(-1.0 / 8.0), 1e-5);
  std::vector<float> w3 = effect.GetGaussKernel(5, 3.0f);
  EXPECT_NEAR(w3[1] / w3[2], std::exp(-1.0 / 18.0), 1e-5);
  // With more than 16 taps the vector has exactly that many entries.
  EXPECT_EQ(effect.GetGaussKernel(20, 1.0f).size(), 20u);
}

TEST(EffectHelpers, ParseAnimation) {
  struct Case {
    const char* json;
    const char* name;
    bool animated;
    float value;  // constant, or value at 500 ms of a 1000 ms track
    const char* text;
  } cases[] = {
      {R"({"param":{"opacity":"0.5"}})", "opacity", false, 0.5f, "0.5"},
      {R"({"param":{"opacity":0.25}})", "opacity", false, 0.25f, "0.25"},
      {R"({"animation":[{"paramName":"opacity","key":[{"time":0,"value":0},{"time":1000,"value":1}]}],)"
       R"("param":{"opacity":"0.9"}})",
       "opacity", true, 0.5f, ""},
      {R"({"param":{"angle":"abc"}})", "angle", false, 0.0f, "abc"},
  };
  // A param given as a string or as a number gives the same value and text. A track for the same
  // name takes over and leaves the text empty, and "abc" parses to 0 but keeps its text.
  for (const Case& c : cases) {
    Json j(c.json);
    BaseEffect effect(Owner(5), "", "", 100, 100);
    BaseEffect::ParamMap map;
    effect.ParseAnimation(j.root(), &map);
    auto it = map.find(c.name);
    ASSERT_NE(it, map.end()) << c.json;
    EXPECT_EQ(it->second->animation != nullptr, c.animated) << c.json;
    if (c.animated)
      EXPECT_NEAR(it->second->animation->GetValue(500, 1000), c.value, 1e-6) << c.json;
    else
      EXPECT_FLOAT_EQ(it->second->value, c.value) << c.json;
    EXPECT_EQ(it->second->text, c.text) << c.json;
  }
  BaseEffect effect(Owner(5), "", "", 100, 100);
  // A missing name answers the default passed as the third argument, and its text is empty.
  EXPECT_EQ(effect.GetParamValue("missing", 0, 7.0f, 0), 7.0f);
  EXPECT_EQ(effect.GetParamText("missing"), "");
}
