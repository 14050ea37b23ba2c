// The colour module in a real GL 3.3 core context: neutral values copy the
// input through the crop mapping, each value runs only the pass it needs,
// the passes change the picture the way their names say, the sharpening
// step is measured on a picture whose shorter side counts as 1080, and every
// GL context has its own renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/BaseOpengl.h"
#include "core/Result.h"
#include "render/ColorRnd.h"
#include "support/LogCapture.h"
#include "support/TestGL.h"

using namespace qor;
using velmo_test::LogCapture;

namespace {

// A target texture with its framebuffer, cleared to a colour.
struct Target {
  // Makes an uninitialised RGBA texture of the given size, attaches it to a new framebuffer and
  // clears it to the given colour (transparent black by default). Framebuffer 0 is bound again
  // afterwards, so later drawing does not land in this target unawares.
  Target(int w, int h, float r = 0, float g = 0, float b = 0, float a = 0) : w(w), h(h) {
    tex = velmo_test::MakeRgbaTexture(w, h, nullptr, GL_LINEAR);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  // GL names belong to the context that made them, so a Target must be destroyed while that
  // context is still current; every test here declares its Target after the context it uses.
  ~Target() {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  // The texture's bytes in memory order (row 0 is the first row uploaded).
  std::vector<uint8_t> Read() const {
    // The read attaches the texture to a framebuffer of its own, so it does not depend on what the
    // target's own framebuffer holds after the module drew.
    GLuint readFbo = 0;
    glGenFramebuffers(1, &readFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    std::vector<uint8_t> px((size_t)w * h * 4);
    // Rows are read back to back into w*h*4 bytes; the alignment stays at 1 afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &readFbo);
    return px;
  }
  int w, h;
  GLuint tex = 0, fbo = 0;
};

// A picture whose every pixel differs from its neighbours.
std::vector<uint8_t> Pattern(int w, int h) {
  // The channels wrap at 256 through the uint8_t cast: red at x=40, y=0 is 280, stored as 24. Blue
  // mixes x and y through xor, and alpha is always 255, so neighbours differ while the picture
  // stays opaque.
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(x * 7 + y * 3);
      p[1] = (uint8_t)(x * 2 + y * 11);
      p[2] = (uint8_t)(40 + (x ^ y) * 5);
      p[3] = 255;
    }
  return px;
}

// The input size is the texture's own size; the viewport's width and height and both target names
// come from the Target, so the module draws at the target's size. Fields not set here keep the
// values qorRenderFrame starts with.
qorRenderFrame FrameFor(GLuint input, int inW, int inH, const Target& t) {
  qorRenderFrame f;
  f.inTexture = input;
  f.width = inW;
  f.height = inH;
  f.pixKind = QOR_FRAME_KIND_COMPOSED;
  f.viewport[2] = t.w;
  f.viewport[3] = t.h;
  f.targetTexture = t.tex;
  f.targetFbo = t.fbo;
  return f;
}

// Mean BT.709 luma over all pixels, taking the weights on the RGB bytes and ignoring alpha.
double MeanLuma(const std::vector<uint8_t>& px) {
  double sum = 0;
  for (size_t i = 0; i < px.size(); i += 4) sum += 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
  return sum / (px.size() / 4);
}

// Each test gets a GL context first, then a colour record that is created and initialised, then
// the renderer instance the tests read counters and programs from. The steps need this order
// because the record and renderer work in the current context.
class ColorModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    ASSERT_EQ(kOk, qorCreateColorRnd(&rec, nullptr));
    ASSERT_EQ(kOk, rec.Init(rec.handle, 0, nullptr));
    rnd = CItemColorRnd::GetInstance(false);
    ASSERT_NE(nullptr, rnd);
    ASSERT_TRUE(rnd->IsBuilt());
  }
  // The record is destroyed before the input textures are deleted; the context itself goes when
  // the fixture's members are destroyed after this.
  void TearDown() override {
    EXPECT_EQ(kOk, qorDestroyColorRnd(&rec));
    for (GLuint t : inputs) glDeleteTextures(1, &t);
  }
  // Every input texture is kept in `inputs` so that TearDown deletes it; with no pixels the
  // texture's contents are left to MakeRgbaTexture.
  GLuint Input(int w, int h, const std::vector<uint8_t>* px) {
    inputs.push_back(velmo_test::MakeRgbaTexture(w, h, px ? px->data() : nullptr, GL_LINEAR));
    return inputs.back();
  }

  velmo_test::GLContext ctx;
  qorRndModule rec;
  CItemColorRnd* rnd = nullptr;
  std::vector<GLuint> inputs;
};

}  // namespace

TEST_F(ColorModule, NeutralValuesCopyTheInputThroughTheCrop) {
  const int W = 64, H = 48;
  const std::vector<uint8_t> src = Pattern(W, H);
  const GLuint in = Input(W, H, &src);
  // Only `kind` is set; every colour value stays zero, which counts as neutral.
  qorColorParam none{};
  none.kind = 1;

  Target whole(W, H);
  qorRenderFrame f = FrameFor(in, W, H, whole);
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &none));
  // Neutral values run no pass at all, yet the target must hold the source byte for byte.
  EXPECT_EQ(0, rnd->GetLastPasses());
  EXPECT_EQ(src, whole.Read());

  // The right half of the lower half, drawn at its own size.
  Target part(W / 2, H / 2);
  f = FrameFor(in, W, H, part);
  // The crop takes the right half of the lower half in the input's own row order, so target pixel
  // (0,0) must equal source pixel (32,24).
  f.srcRect = RECTF(0.5f, 0.5f, 1.0f, 1.0f);
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &none));
  const std::vector<uint8_t> out = part.Read();
  int wrong = 0;
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x)
      for (int c = 0; c < 4; ++c)
        wrong += out[((size_t)y * (W / 2) + x) * 4 + c] != src[((size_t)(y + H / 2) * W + x + W / 2) * 4 + c];
  EXPECT_EQ(0, wrong);

  // Drawn at half size the copy filters: each pixel is the mean of the 2x2
  // texels it covers.
  Target half(W / 2, H / 2);
  // The full picture drawn into a 32x24 target; with linear filtering each target pixel samples
  // the middle of a 2x2 block of the 64x48 input.
  f = FrameFor(in, W, H, half);
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &none));
  const std::vector<uint8_t> small = half.Read();
  int far = 0;
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x)
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return (int)src[((size_t)yy * W + xx) * 4 + c]; };
        // The pattern wraps around 255 in places; compare only smooth blocks.
        const int a = at(2 * x, 2 * y), b = at(2 * x + 1, 2 * y), d = at(2 * x, 2 * y + 1),
                  e = at(2 * x + 1, 2 * y + 1);
        if (std::max({a, b, d, e}) - std::min({a, b, d, e}) > 40) continue;
        // A tolerance of 1.5 levels allows for rounding: for a block of 10, 12, 13 and 15 the mean
        // is 12.5, so either 12 or 13 passes.
        far += std::abs(small[((size_t)y * (W / 2) + x) * 4 + c] - (a + b + d + e) / 4.0) > 1.5;
      }
  EXPECT_EQ(0, far);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(ColorModule, EachValueRunsOnlyThePassItNeeds) {
  struct Case {
    const char* what;
    int32_t qorColorParam::*field;
    int32_t passes;
  } cases[] = {
      {"Sharpness", &qorColorParam::Sharpness, 2},
      {"Vignette", &qorColorParam::Vignette, 1},
      {"Temp", &qorColorParam::Temp, 1},
      {"Hue", &qorColorParam::Hue, 1},
      {"Bright", &qorColorParam::Bright, 1},
      {"Contrast", &qorColorParam::Contrast, 1},
      {"HighLight", &qorColorParam::HighLight, 1},
      {"Shadow", &qorColorParam::Shadow, 1},
      {"Saturation", &qorColorParam::Saturation, 1},
  };
  const GLuint in = Input(32, 32, nullptr);
  Target t(32, 32);
  // The pointer to member sets only the case's field to 30 and leaves the rest zero, so each value
  // runs alone; sharpening needs two passes, every other value one.
  for (const Case& c : cases) {
    qorColorParam block{};
    block.*c.field = 30;
    qorRenderFrame f = FrameFor(in, 32, 32, t);
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block)) << c.what;
    EXPECT_EQ(c.passes, rnd->GetLastPasses()) << c.what;
  }
  // Brightness and sharpness together give 3 passes, the one colour pass plus the two sharpening
  // passes.
  qorColorParam both{};
  both.Bright = 10;
  both.Sharpness = 10;
  qorRenderFrame f = FrameFor(in, 32, 32, t);
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &both));
  EXPECT_EQ(3, rnd->GetLastPasses());
}

TEST_F(ColorModule, PassesChangeThePictureAsNamed) {
  const int W = 64, H = 48;
  const std::vector<uint8_t> src = Pattern(W, H);
  const GLuint in = Input(W, H, &src);
  Target t(W, H);

  qorColorParam grey{};
  grey.Saturation = -100;
  qorRenderFrame f = FrameFor(in, W, H, t);
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &grey));
  // Full desaturation must leave red, green and blue within 2 levels of each other in every pixel.
  std::vector<uint8_t> out = t.Read();
  int maxSpread = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    const int lo = std::min({out[i], out[i + 1], out[i + 2]}), hi = std::max({out[i], out[i + 1], out[i + 2]});
    maxSpread = std::max(maxSpread, hi - lo);
  }
  EXPECT_LE(maxSpread, 2);

  qorColorParam bright{};
  bright.Bright = 50;
  // The same frame and target are reused; brightness 50 must lift the mean luma by more than 20
  // levels.
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &bright));
  EXPECT_GT(MeanLuma(t.Read()), MeanLuma(src) + 20);
}

TEST_F(ColorModule, EveryColourValueMovesThePictureItsWay) {
  // A mid-grey-to-colour ramp, so that each value has something to act on.
  const int W = 64, H = 64;
  // Red runs from 60 to 186 across, green from 100 to 163 down and blue from 150 down to 87
  // across, so no pixel sits at 0 or 255 and every value has room to act.
  std::vector<uint8_t> src((size_t)W * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &src[((size_t)y * W + x) * 4];
      p[0] = (uint8_t)(60 + x * 2);
      p[1] = (uint8_t)(100 + y);
      p[2] = (uint8_t)(150 - x);
      p[3] = 255;
    }
  const GLuint in = Input(W, H, &src);
  Target t(W, H);
  auto mean = [&](const std::vector<uint8_t>& px, int c, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += px[((size_t)y * W + x) * 4 + c];
    return sum / ((x1 - x0) * (y1 - y0));
  };
  auto spread = [&](const std::vector<uint8_t>& px) {
    double lo = 255, hi = 0;
    for (size_t i = 0; i < px.size(); i += 4) lo = std::min<double>(lo, px[i]), hi = std::max<double>(hi, px[i]);
    return hi - lo;
  };
  auto lumaOf = [](const std::vector<uint8_t>& px) { return MeanLuma(px); };
  struct Case {
    const char* what;
    int32_t qorColorParam::*field;
    int32_t value;
    // Positive when the output moved the named way.
    std::function<double(const std::vector<uint8_t>&)> measure;
  } cases[] = {
      {"Temp warms", &qorColorParam::Temp, 50,
       [&](const std::vector<uint8_t>& px) {
         // The change in the red-minus-blue gap over the whole picture; warming has to widen it.
         return (mean(px, 0, 0, 0, W, H) - mean(px, 2, 0, 0, W, H)) -
                (mean(src, 0, 0, 0, W, H) - mean(src, 2, 0, 0, W, H));
       }},
      {"Hue turns", &qorColorParam::Hue, 30,
       [&](const std::vector<uint8_t>& px) {
         // Every pixel's colour changes while its luma stays about the same.
         double moved = 0;
         for (size_t i = 0; i < px.size(); i += 4)
           for (int c = 0; c < 3; ++c) moved += std::abs((int)px[i + c] - (int)src[i + c]);
         const double change = moved / (px.size() / 4 * 3);
         // A result of -1 fails the case when luma moved more than the mean per-channel change,
         // that is, when the step brightened or darkened the picture instead of turning its
         // colours.
         return std::fabs(lumaOf(px) - lumaOf(src)) < change ? change : -1.0;
       }},
      {"Contrast spreads", &qorColorParam::Contrast, 50,
       [&](const std::vector<uint8_t>& px) { return spread(px) - spread(src); }},
      {"HighLight lifts", &qorColorParam::HighLight, 80,
       [&](const std::vector<uint8_t>& px) { return lumaOf(px) - lumaOf(src); }},
      {"Shadow lifts", &qorColorParam::Shadow, 80,
       [&](const std::vector<uint8_t>& px) { return lumaOf(px) - lumaOf(src); }},
      {"Vignette darkens corners, not the centre", &qorColorParam::Vignette, 80,
       [&](const std::vector<uint8_t>& px) {
         const double corner = mean(src, 1, 0, 0, 4, 4) - mean(px, 1, 0, 0, 4, 4);
         const double centre = std::fabs(mean(src, 1, 28, 28, 36, 36) - mean(px, 1, 28, 28, 36, 36));
         // The green mean of the 4x4 top-left corner must drop by more than 5 levels, while the
         // 8x8 centre block moves less than one level; otherwise -1 fails the case.
         return centre < 1.0 ? corner : -1.0;
       }},
  };
  for (const Case& c : cases) {
    qorColorParam block{};
    block.*c.field = c.value;
    qorRenderFrame f = FrameFor(in, W, H, t);
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block)) << c.what;
    // Every measure must pass 5.0, so a pass that moves the picture only by rounding does not
    // count.
    EXPECT_GT(c.measure(t.Read()), 5.0) << c.what;
  }
}

TEST_F(ColorModule, SharpeningRaisesContrastAcrossAnEdge) {
  // A grey step edge in the middle of a 1080p picture.
  const int W = 1920, H = 1080;
  std::vector<uint8_t> src((size_t)W * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The step lies between x=959 (80) and x=960 (160); sharpening has to push the dark side
      // lower and the light side higher.
      const uint8_t v = x < W / 2 ? 80 : 160;
      uint8_t* p = &src[((size_t)y * W + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  const GLuint in = Input(W, H, &src);
  Target t(W, H);
  qorColorParam sharp{};
  sharp.Sharpness = 50;
  qorRenderFrame f = FrameFor(in, W, H, t);
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &sharp));
  const std::vector<uint8_t> out = t.Read();
  const int y = H / 2;
  const int dark = out[((size_t)y * W + W / 2 - 1) * 4];
  const int light = out[((size_t)y * W + W / 2) * 4];
  EXPECT_LT(dark, 80);
  EXPECT_GT(light, 160);
  // Away from the edge nothing changes.
  EXPECT_EQ(80, out[((size_t)y * W + 100) * 4]);
  EXPECT_EQ(160, out[((size_t)y * W + W - 100) * 4]);
}

TEST_F(ColorModule, SharpeningStepCountsTheShorterSideAs1080) {
  struct Case {
    int w, h;
    float sw, sh;
  } cases[] = {{3840, 2160, 1920, 1080}, {1080, 1920, 1080, 1920}, {720, 720, 1080, 1080}};
  // The target is 16x16 in every case, so the sizes read back follow the input alone. The shorter
  // side is scaled to 1080 and the other keeps its ratio: 3840x2160 gives 1920x1080, 720x720 gives
  // 1080x1080.
  Target t(16, 16);
  for (const Case& c : cases) {
    const GLuint in = Input(c.w, c.h, nullptr);
    qorColorParam sharp{};
    sharp.Sharpness = 20;
    qorRenderFrame f = FrameFor(in, c.w, c.h, t);
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &sharp));
    // The uniforms are read from pass program 1 after the render, which holds what the last
    // sharpening run set; sharpness 20 has to give an intensity of 0.2 whatever the size.
    const GLuint prog = rnd->GetPassProgram(1);
    float w = 0, h = 0, k = 0;
    glGetUniformfv(prog, glGetUniformLocation(prog, "inputWidth"), &w);
    glGetUniformfv(prog, glGetUniformLocation(prog, "inputHeight"), &h);
    glGetUniformfv(prog, glGetUniformLocation(prog, "intensity"), &k);
    EXPECT_FLOAT_EQ(c.sw, w) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(c.sh, h) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(0.2f, k);
  }
}

TEST_F(ColorModule, IntermediateStorageFollowsTheInputGeometry) {
  const GLuint in = Input(64, 64, nullptr);
  Target t(64, 64);
  qorColorParam block{};
  block.Contrast = 20;
  qorRenderFrame f = FrameFor(in, 64, 64, t);
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block));
  // The names of both intermediate textures and the storage count are taken after the first
  // render; a second render of the same frame must not make new storage.
  const GLuint t0 = rnd->GetIntermediate(0), t1 = rnd->GetIntermediate(1);
  const int32_t stored = rnd->GetStorageCount();
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block));
  EXPECT_EQ(stored, rnd->GetStorageCount());
  // A rotation change alone gives new storage; the names stay.
  f.orientation = 3;
  // Orientation 3 alone adds one storage but keeps the texture names; a pixel kind change after it
  // adds one more, two in all.
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block));
  EXPECT_EQ(stored + 1, rnd->GetStorageCount());
  EXPECT_EQ(t0, rnd->GetIntermediate(0));
  EXPECT_EQ(t1, rnd->GetIntermediate(1));
  // So does a pixel kind change, and a size change resizes the storage.
  f.pixKind = 0;
  ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block));
  EXPECT_EQ(stored + 2, rnd->GetStorageCount());
}

TEST_F(ColorModule, MissingTexturesAreRefused) {
  LogCapture log;
  const GLuint in = Input(16, 16, nullptr);
  Target t(16, 16);
  qorColorParam block{};
  qorRenderFrame f = FrameFor(in, 16, 16, t);
  // A target texture of 0 is refused with kNotAvailable and logs the message once, along with one
  // line naming ColorRender.
  f.targetTexture = 0;
  EXPECT_EQ(kNotAvailable, rec.Rend(rec.handle, &f, &block));
  EXPECT_EQ(1, LogCapture::Count("RendTex or TexRGBA is 0"));
  EXPECT_EQ(1, LogCapture::Count("ColorRender"));
  f = FrameFor(in, 16, 16, t);
  f.targetFbo = 0;
  EXPECT_EQ(kNotAvailable, rec.Rend(rec.handle, &f, &block));
  // An input texture of 0 is a failure, not just unavailable; after the three refused calls the
  // message has been logged twice in all.
  f = FrameFor(0, 16, 16, t);
  EXPECT_EQ(kErrFailed, rec.Rend(rec.handle, &f, &block));
  EXPECT_EQ(2, LogCapture::Count("RendTex or TexRGBA is 0"));
}

TEST(ColorModuleContexts, ARendererWithoutProgramsDrawsNothing) {
  velmo_test::GLContext ctx;
  ASSERT_TRUE(ctx.ok());
  // Built directly and never initialised, this renderer has no programs: RendColor must fail and
  // leave the opaque blue target as it was.
  CItemColorRnd unbuilt(true);  // never initialised
  const std::vector<uint8_t> src = Pattern(8, 8);
  GLuint in = velmo_test::MakeRgbaTexture(8, 8, src.data(), GL_LINEAR);
  Target t(8, 8, 0.0f, 0.0f, 1.0f, 1.0f);
  const std::vector<uint8_t> before = t.Read();
  qorColorParam block{};
  qorRenderFrame f = FrameFor(in, 8, 8, t);
  EXPECT_EQ(kErrFailed, unbuilt.RendColor(&f, &block));
  EXPECT_EQ(before, t.Read());
  glDeleteTextures(1, &in);
}

TEST(ColorModuleContexts, EveryContextHasItsOwnRendererAndANewContextDrawsRight) {
  const std::vector<uint8_t> src = Pattern(16, 16);
  qorColorParam none{};
  {
    velmo_test::GLContext first;
    ASSERT_TRUE(first.ok());
    qorRndModule rec;
    ASSERT_EQ(kOk, qorCreateColorRnd(&rec, nullptr));
    ASSERT_EQ(kOk, rec.Init(rec.handle, 0, nullptr));
    CItemColorRnd* a = CItemColorRnd::GetInstance(false);
    {
      // A second live context gets a renderer of its own.
      velmo_test::GLContext second;
      ASSERT_TRUE(second.ok());
      // Initialising the same record while the second context is current must give that context
      // its own built renderer, and making the first current again must return the first one.
      ASSERT_EQ(kOk, rec.Init(rec.handle, 0, nullptr));
      CItemColorRnd* b = CItemColorRnd::GetInstance(false);
      EXPECT_NE(a, b);
      EXPECT_TRUE(b->IsBuilt());
      first.MakeCurrent();
      EXPECT_EQ(a, CItemColorRnd::GetInstance(false));
    }
    // The inner context has ended, so the first is made current again before any GL call in this
    // scope.
    first.MakeCurrent();
    GLuint in = velmo_test::MakeRgbaTexture(16, 16, src.data(), GL_LINEAR);
    Target t(16, 16);
    qorRenderFrame f = FrameFor(in, 16, 16, t);
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &none));
    EXPECT_EQ(src, t.Read());
    glDeleteTextures(1, &in);
    EXPECT_EQ(kOk, qorDestroyColorRnd(&rec));
  }
  // The first contexts are gone; a module in a new one still draws right,
  // with a new record and with one that was never initialised here.
  velmo_test::GLContext later;
  ASSERT_TRUE(later.ok());
  GLuint in = velmo_test::MakeRgbaTexture(16, 16, src.data(), GL_LINEAR);
  // The record is created in the new context both with and without Init; both runs must copy
  // neutral values exactly and then turn the picture grey.
  for (int initialised = 0; initialised < 2; ++initialised) {
    qorRndModule rec;
    ASSERT_EQ(kOk, qorCreateColorRnd(&rec, nullptr));
    if (initialised) {
      ASSERT_EQ(kOk, rec.Init(rec.handle, 0, nullptr));
    }
    Target t(16, 16);
    qorRenderFrame f = FrameFor(in, 16, 16, t);
    qorColorParam sat{};
    sat.Saturation = -100;
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &none));
    EXPECT_EQ(src, t.Read());
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &sat));
    const std::vector<uint8_t> grey = t.Read();
    // Bytes 4 and 6 are the second pixel's red and blue, which full desaturation must bring within
    // 2 levels.
    EXPECT_LE(std::abs((int)grey[4] - (int)grey[6]), 2);
    EXPECT_EQ(kOk, qorDestroyColorRnd(&rec));
  }
  glDeleteTextures(1, &in);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// The last pass drawn straight into an 8-bit target of the input's size
// gives the bytes the copy from the intermediate texture gives: a 16-bit
// target keeps the copy, and its levels are the 8-bit levels times 257.
TEST_F(ColorModule, LastPassIntoTheTargetMatchesTheCopy) {
  // An odd size of 45x31 gives rows whose byte count is not a power of two.
  const int W = 45, H = 31;
  const std::vector<uint8_t> src = Pattern(W, H);
  const GLuint in = Input(W, H, &src);
  Target direct(W, H);
  GLuint wide = 0, wideFbo = 0;
  glGenTextures(1, &wide);
  glBindTexture(GL_TEXTURE_2D, wide);
  // A 16-bit target; each 8-bit level v must come back as v*257, so 200 reads as 51400.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, W, H, 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glGenFramebuffers(1, &wideFbo);
  struct Case {
    const char* what;
    int32_t bright, vignette, sharpness;
  } cases[] = {{"colour", 20, 40, 0}, {"sharpen", 0, 0, 60}, {"colour and sharpen", -15, 30, 80}};
  for (const Case& c : cases) {
    qorColorParam block{};
    block.Bright = c.bright;
    block.Vignette = c.vignette;
    block.Sharpness = c.sharpness;
    qorRenderFrame f = FrameFor(in, W, H, direct);
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block)) << c.what;
    const std::vector<uint8_t> got = direct.Read();
    f.targetTexture = wide;
    f.targetFbo = wideFbo;
    // The same frame rendered again into the 16-bit target; its levels are checked against the
    // 8-bit result read just before.
    ASSERT_EQ(kOk, rec.Rend(rec.handle, &f, &block)) << c.what;
    std::vector<uint16_t> copied((size_t)W * H * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, wideFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, wide, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_SHORT, copied.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int differ = 0, notWhole = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (copied[i] % 257) ++notWhole;
      if (copied[i] / 257 != got[i]) ++differ;
    }
    EXPECT_EQ(0, notWhole) << c.what << ": the copy should carry 8-bit levels";
    EXPECT_EQ(0, differ) << c.what;
    // Every case must change the picture, so the match is not just two plain copies of the input.
    EXPECT_NE(src, got) << c.what;
  }
  glDeleteFramebuffers(1, &wideFbo);
  glDeleteTextures(1, &wide);
}

// On a context that draws on the processor the passes are worked out in
// plain code. Forced both ways on one renderer, the two give the same
// picture within one level: both round single-precision results to the
// nearest level, but the program's driver may fuse or order the operations
// otherwise, so a value near a half level can land on either side.
TEST_F(ColorModule, PassesOnTheProcessorMatchThePrograms) {
  struct Case {
    const char* what;
    int w, h;
    bool mirrored;  // no crop rectangle: the module's own mapping reads the input mirrored top to bottom
    qorColorParam block;
  };
  auto values = [](int32_t temp, int32_t hue, int32_t bright, int32_t contrast, int32_t high, int32_t shadow,
                   int32_t sat, int32_t sharp, int32_t vig) {
    qorColorParam b{};
    b.Temp = temp, b.Hue = hue, b.Bright = bright, b.Contrast = contrast, b.HighLight = high, b.Shadow = shadow;
    b.Saturation = sat, b.Sharpness = sharp, b.Vignette = vig;
    return b;
  };
  const Case cases[] = {
      {"every value", 45, 31, false, values(20, 10, 10, 10, 15, 15, 20, 50, 30)},
      {"every value, mirrored", 45, 31, true, values(20, 10, 10, 10, 15, 15, 20, 50, 30)},
      {"colour only, strong", 64, 40, false, values(-60, -45, -20, 70, -50, 80, -70, 0, 90)},
      {"sharpen only, from the input", 37, 23, false, values(0, 0, 0, 0, 0, 0, 0, 90, 0)},
      {"sharpen only, mirrored", 37, 23, true, values(0, 0, 0, 0, 0, 0, 0, 70, 0)},
      {"colour and sharpen, mirrored", 30, 52, true, values(30, 0, -10, 20, 0, 0, 40, 60, 20)},
      {"two-texel sharpening step", 1700, 1650, false, values(0, 5, 0, 10, 0, 0, 0, 40, 0)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src = Pattern(c.w, c.h);
    // Alpha gets a varying value, index 3 gives 39 and index 7 gives 91, so the comparison covers
    // alpha being carried through in both modes.
    for (size_t i = 3; i < src.size(); i += 4) src[i] = (uint8_t)(i * 13);  // alpha is carried through
    const GLuint in = Input(c.w, c.h, &src);
    Target t(c.w, c.h);
    qorRenderFrame f = FrameFor(in, c.w, c.h, t);
    if (c.mirrored) f.srcRect.right = 0.0f;
    qorColorParam block = c.block;
    std::vector<uint8_t> out[2];
    for (int mode = 0; mode < 2; ++mode) {
      GLSetSoftwareRendererOverride(mode);
      // Each mode renders from its own copy of the frame, so both start from the same frame even
      // if Rend writes into it.
      qorRenderFrame run = f;
      ASSERT_EQ(kOk, rec.Rend(rec.handle, &run, &block)) << c.what;
      out[mode] = t.Read();
    }
    // The override is set back to -1 once both modes have run for the case.
    GLSetSoftwareRendererOverride(-1);
    int worst = 0;
    size_t off = 0;
    for (size_t i = 0; i < out[0].size(); ++i) {
      const int d = std::abs(out[0][i] - out[1][i]);
      // `off` only counts the levels for the failure message; the check itself is on `worst`.
      if (d > 1) ++off;
      worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 1) << c.what << ": " << off << " levels differ by more than 1";
    // The processor result must differ from the input, so the two modes do not agree merely by
    // both copying it.
    EXPECT_NE(src, out[1]) << c.what;
  }
}
