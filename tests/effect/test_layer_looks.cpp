// What the built-in kinds draw: curve tables, still frames over time,
// pattern frames over time, plain looks read back from the target, and
// bad inputs that must still give a clean picture.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/BaseOpengl.h"
#include "core/Result.h"
#include "effect/EffectBasicCCRows.h"
#include "effect/LayerKindsFixture.h"
#include "support/LogCapture.h"

using namespace qor_effect;
using namespace effect_test;

namespace {

using LayerLooksTest = LayerKindsTest;

// Levels of two pictures of one size that differ, and the largest
// difference.
std::pair<size_t, int> Differences(const Pixels& a, const Pixels& b) {
  std::pair<size_t, int> d{0, 0};
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int e = std::abs((int)a[i] - (int)b[i]);
    d.first += e != 0;
    d.second = std::max(d.second, e);
  }
  return d;
}

std::vector<float> Curve(const std::string& text, std::vector<float> start = {}) {
  EffectColorRemapLayer::FillCurve(text, start);
  return start;
}

TEST_F(LayerLooksTest, ColorRemapCurves) {
  const char* def = "(0,0),(0,0),(0.333333,0.333333),(1,1),(0.666667,0.66667),(1,1)";
  const std::vector<float> d = Curve(def);
  ASSERT_EQ(d.size(), 128u);
  for (int i = 0; i < 128; ++i) EXPECT_NEAR(d[i], i / 127.0f, 1e-5) << i;
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_NEAR(d[127], 1.0f, 1e-6);

  for (float v : Curve("(0,0.5),(0,0.5),(0.3,0.5),(1,0.5),(0.7,0.5),(1,0.5)")) EXPECT_NEAR(v, 0.5f, 1e-6);

  const char* s = "(0,0),(0,0),(0.5,0),(1,1),(0.5,1),(1,1)";
  const std::vector<float> sc = Curve(s);
  EXPECT_NEAR(sc[32], 0.108f, 2e-3);
  EXPECT_NEAR(sc[64], 0.508f, 2e-3);
  EXPECT_NEAR(sc[96], 0.900f, 2e-3);
  // Points 2 and 6 take no part.
  EXPECT_EQ(Curve("(0,0),(0.9,0.1),(0.5,0),(1,1),(0.5,1),(0.2,0.7)"), sc);

  // Texts that cannot give the segment leave the curve as it was.
  const std::string p14 = std::string(s) + ",(0,0),(1,1),(0,0),(1,1),(0,0),(1,1),(0,0),(1,1)";
  const std::string p15 = p14 + ",(0,0)";
  const struct {
    std::string text;
    bool used;
  } cases[] = {
      {p14, true},      {p15, false},
      {"(0,0)", false}, {"(0,0),(1,1),(0.5", false},
      {"", false},      {"(0,0),(0,0),(0.5,0),(1,1),(0.5,1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Curve(c.text, d), c.used ? sc : d) << c.text;

  // Through the layer: the later member wins unless it is unusable; a curve
  // given only as keys keeps the default.
  auto layer = Make("colorRemap",
                    "{\"curveRed\":{\"c\":\"(0,0.5),(0,0.5),(0.3,0.5),(1,0.5),(0.7,0.5),(1,0.5)\"},"
                    "\"curveRed\":{\"c\":\"(0,0)\"},\"curveGreen\":{\"k\":\"0,1;0,1\"},"
                    "\"curveBlue\":{\"c\":\"(0,0),(0,0),(0.5,0),(1,1),(0.5,1),(1,1)\"},\"curveRGB\":{\"c\":7}}");
  ASSERT_NE(layer, nullptr);
  auto* remap = dynamic_cast<EffectColorRemapLayer*>(layer.get());
  EXPECT_EQ(remap->GetCurve(0), d);
  EXPECT_NEAR(remap->GetCurve(1)[10], 0.5f, 1e-6);
  EXPECT_EQ(remap->GetCurve(2), d);
  EXPECT_EQ(remap->GetCurve(3), sc);
  const Pixels out = Rend(*layer, Solid(W, H, 255, 0, 255));
  for (const char* on : {"doCurv", "doCurvR", "doCurvG", "doCurvB"}) EXPECT_EQ(Int(*layer, on), 1) << on;
  EXPECT_NEAR(Float(*layer, "beizerCurvB[32]"), sc[32], 1e-6);
  EXPECT_NEAR(Float(*layer, "beizerCurvR[100]"), 0.5f, 1e-6);
  // Red runs through the flat curve, blue through the S-curve at 1.
  EXPECT_TRUE(PixelNear(At(out, W, 10, 10), 128, 0, 255, 255));
}

Pixels Colour(int i) { return Solid(64, 36, (uint8_t)(i * 20), (uint8_t)(250 - i * 20), 50); }

TEST_F(LayerLooksTest, StaticFrameHoldsEachSegment) {
  auto layer = Make("staticFrame", "{\"startTime\":{\"c\":\"1000\"},\"interval\":{\"c\":\"500\"}}");
  ASSERT_NE(layer, nullptr);
  const struct {
    int time;
    int shows;  // colour index of the input shown
  } steps[] = {
      {0, 0},    {900, 1},  {1000, 2}, {1200, 2},
      {1499, 2}, {1500, 5}, {1700, 5}, {1600, 7},  // back in time: captured again at once
      {1650, 8}, {1800, 8},
  };
  int i = 0;
  for (const auto& s : steps) {
    const Pixels out = Rend(*layer, Colour(i), Param(s.time));
    EXPECT_TRUE(Near(out, Colour(s.shows))) << "step " << i << " at " << s.time;
    ++i;
  }
  // A new frame size makes a new capture.
  const Pixels small = Solid(32, 18, 1, 2, 3);
  GLuint in = Picture(small, 32, 18);
  EXPECT_TRUE(Near(Rend(*layer, in, Param(1900), EffectLayerRendInfo(), 32, 18), small));

  // Without an interval every frame passes through.
  auto plain = Make("staticFrame", "{\"startTime\":{\"c\":\"0\"}}");
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(Near(Rend(*plain, Colour(k), Param(k * 10)), Colour(k)));
}

TEST_F(LayerLooksTest, AlphaPatternFrameForTime) {
  MakeGreySequence("pat", 11);
  const struct {
    const char* loop;  // cafLoopMode text, null for none
    int timeMs;
    int frame;
  } cases[] = {
      {nullptr, 250, 5}, {nullptr, 600, 10}, {"other", 600, 0}, {"repeat", 600, 2}, {"repeatLastFrame", 600, 10},
  };
  for (const auto& c : cases) {
    std::string json = "{\"source\":{\"c\":\"pat\",\"sourceFrameRate\":20";
    if (c.loop) json += std::string(",\"cafLoopMode\":\"") + c.loop + "\"";
    json += "}}";
    auto layer = Make("alphaPattern", json.c_str());
    ASSERT_NE(layer, nullptr);
    Rend(*layer, Quadrants(W, H), Param(c.timeMs));
    EXPECT_EQ(Int(*layer, "u_hasSrc"), 1);
    EXPECT_EQ(Int(*layer, "u_maskImage"), 1);
    const Pixels frame = ReadTexture(BoundOn(1), 8, 8);
    EXPECT_NEAR(frame[0], c.frame * 20, 2) << json << " at " << c.timeMs;
  }
  // A pattern of one grey level g, fully revealed by the default progress,
  // then hidden where the pattern is brighter than the progress allows.
  auto hidden = Make("alphaPattern",
                     "{\"source\":{\"c\":\"pat/10.png\"},\"progress\":{\"c\":\"0.3\"},"
                     "\"border\":{\"c\":\"0.1\"}}");
  const Pixels out = Rend(*hidden, Solid(W, H, 200, 100, 50));
  EXPECT_TRUE(PixelNear(At(out, W, 32, 18), 200, 100, 50, 0));
}

// Plain looks whose result is known: a solid picture through kinds that
// leave it as it is or change its colour by a known amount.
TEST_F(LayerLooksTest, SolidPictures) {
  const struct {
    const char* kind;
    const char* json;
    int want[4];
  } cases[] = {
      {"copy", "{}", {200, 100, 50, 255}},
      {"opticalCompensation", "{}", {200, 100, 50, 255}},
      {"staticFrame", "{}", {200, 100, 50, 255}},
      {"basicCC", "{}", {200, 100, 50, 255}},
      {"basicCC", "{\"redGain\":{\"c\":\"0.5\"},\"blueOffset\":{\"c\":\"0.2\"}}", {100, 100, 101, 255}},
      {"basicCC", "{\"mainGain\":{\"c\":\"0.5\"}}", {100, 50, 25, 255}},
      {"basicCC", "{\"saturation\":{\"c\":\"0\"}}", {117, 117, 117, 255}},
      {"hueColorCorrection", "{}", {200, 100, 50, 255}},
      {"hueColorCorrection", "{\"gGain\":{\"c\":\"2\"}}", {200, 200, 50, 255}},
      {"lut", "{}", {200, 100, 50, 255}},
      {"reverse", "{}", {55, 155, 205, 255}},
      {"fxaa", "{}", {200, 100, 50, 255}},
      {"gaussianBlur", "{}", {200, 100, 50, 255}},
      {"sharpen", "{}", {200, 100, 50, 255}},
      {"mosaic", "{\"unitSize\":{\"c\":\"8\"}}", {200, 100, 50, 255}},
      {"wrapping", "{\"transX\":{\"c\":\"0.3\"},\"wrapMode\":{\"c\":\"repeat\"}}", {200, 100, 50, 255}},
      {"chromaticAberration", "{}", {200, 100, 50, 255}},
      {"cameraDistortion", "{}", {200, 100, 50, 255}},
      {"vortex", "{\"angle\":{\"c\":\"90\"},\"radius\":{\"c\":\"0.5\"}}", {200, 100, 50, 255}},
      {"multiShots", "{\"horizontalShotCount\":{\"c\":\"3\"}}", {200, 100, 50, 255}},
      {"noise", "{}", {200, 100, 50, 255}},
      {"edge", "{\"keepRGB\":{\"c\":\"1\"}}", {200, 100, 50, 255}},
      {"edge", "{}", {0, 0, 0, 255}},
      {"alphaPattern", "{}", {200, 100, 50, 255}},
      {"line", "{}", {200, 100, 50, 255}},
      {"line", "{\"progress\":{\"c\":\"0\"}}", {0, 0, 0, 255}},
      {"liquefaction", "{}", {200, 100, 50, 255}},
      {"zoomBlur", "{\"length\":{\"c\":\"0.5\"}}", {200, 100, 50, 255}},
      {"dirBlur", "{\"length\":{\"c\":\"10\"}}", {200, 100, 50, 255}},
  };
  const Pixels src = Solid(W, H, 200, 100, 50);
  for (const auto& c : cases) {
    auto layer = Make(c.kind, c.json);
    ASSERT_NE(layer, nullptr) << c.kind;
    const Pixels out = Rend(*layer, src);
    EXPECT_TRUE(Near(out, Solid(W, H, c.want[0], c.want[1], c.want[2], c.want[3]))) << c.kind << " " << c.json;
  }
}

TEST_F(LayerLooksTest, BlurSharpenVignetteMosaic) {
  const Pixels board = Checker(W, H, 4);
  const double v0 = Variance(board);
  for (const char* blur : {"gaussianBlur", "fastBlur", "particleBlur"}) {
    auto layer = Make(blur, "{}");
    EXPECT_LT(Variance(Rend(*layer, board)), v0 * 0.5) << blur;
  }
  auto dir = Make("dirBlur", "{\"length\":{\"c\":\"8\"}}");
  EXPECT_LT(Variance(Rend(*dir, board)), v0 * 0.5);
  // Mid-grey cells so that sharpening has room both ways.
  Pixels soft = Checker(W, H, 4);
  for (size_t i = 0; i < soft.size(); i += 4) soft[i] = soft[i + 1] = soft[i + 2] = soft[i] ? 160 : 96;
  auto sharpen = Make("sharpen", "{\"amount\":{\"c\":\"1.5\"}}");
  EXPECT_GT(Variance(Rend(*sharpen, soft)), Variance(soft) * 1.5);

  auto vignette = Make("vignette", "{}");
  const Pixels v = Rend(*vignette, Solid(W, H, 255, 255, 255));
  const int centre = At(v, W, 32, 18)[0];
  EXPECT_GE(centre, 250);
  for (auto c : {std::pair<int, int>{0, 0}, {63, 0}, {0, 35}, {63, 35}})
    EXPECT_LT(At(v, W, c.first, c.second)[0], centre - 60);

  // Mosaic cells of 8 pixels hold one colour each.
  Pixels ramp((size_t)W * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &ramp[((size_t)y * W + x) * 4];
      p[0] = (uint8_t)(x * 4);
      p[1] = (uint8_t)(y * 7);
      p[2] = 0;
      p[3] = 255;
    }
  auto mosaic = Make("mosaic", "{\"unitSize\":{\"c\":\"8\"}}");
  const Pixels m = Rend(*mosaic, ramp);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = At(m, W, x, y);
      const uint8_t* cell = At(m, W, x / 8 * 8, y / 8 * 8);
      ASSERT_TRUE(PixelNear(p, cell[0], cell[1], cell[2], cell[3], 0)) << x << "," << y;
    }
  EXPECT_NE(At(m, W, 0, 0)[0], At(m, W, 8, 0)[0]);
}

// The blur and sharpen passes on a picture of the frame's size, beside the
// same sums worked out here over whole texels with the edges clamped. The
// gaussian works its weights out in single precision and rounds its first
// pass to 8 bits, so a level rounded the other way there can carry into the
// second pass, hence the tolerance of 2 there. Where the packed gaussian
// passes or the whole-texel sharpen would run, a context that draws on the
// processor takes the sums in plain code instead: each case runs both ways
// (the override answering 1, then 0), and the two ways give the same
// levels but for a sum that lands within rounding of a half level (added
// in another order, over levels rather than 0..1), which rounds one level
// the other way.
TEST_F(LayerLooksTest, BlurAndSharpenMatchTheirSums) {
  struct Case {
    const char* kind;
    float radius;
    float amount;  // sharpen only
    int w, h;      // the frame's size
  };
  // The gaussian draws pixels in groups of 4 along each direction; 37 x 23
  // leaves an unfilled group at the right and top edges. Radius 20 reaches
  // beyond the frame on every side; radius 25 beyond 64 texels, where the
  // taps spread and neither way packs the passes.
  const Case cases[] = {{"sharpen", 0, 1.5f, W, H},     {"sharpen", 2, 1.0f, W, H},     {"sharpen", 3, 0.7f, 37, 23},
                        {"gaussianBlur", 1, 0, W, H},   {"gaussianBlur", 1, 0, 37, 23}, {"gaussianBlur", 3, 0, W, H},
                        {"gaussianBlur", 3, 0, 37, 23}, {"gaussianBlur", 10, 0, W, H},  {"gaussianBlur", 20, 0, 37, 23},
                        {"gaussianBlur", 25, 0, W, H}};
  for (const Case& c : cases) {
    const int w = c.w, h = c.h;
    Pixels src = Checker(w, h, 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &src[((size_t)y * w + x) * 4];
        p[0] = p[0] ? 200 : 40;
        p[1] = (uint8_t)(x * 3);
        p[2] = (uint8_t)(y * 6);
      }
    auto at = [&](const Pixels& px, int x, int y, int ch) {
      x = std::min(std::max(x, 0), w - 1);
      y = std::min(std::max(y, 0), h - 1);
      return (double)px[((size_t)y * w + x) * 4 + ch];
    };
    Pixels want(src.size());
    int tol = 1;
    if (std::string(c.kind) == "sharpen") {
      const int k = std::max(1, (int)c.radius);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            double box = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) box += at(src, x + dx * k, y + dy * k, ch);
            const double v = at(src, x, y, ch);
            const double out = ch == 3 ? v : v + c.amount * (v - box / 9);
            want[((size_t)y * w + x) * 4 + ch] = (uint8_t)std::lround(std::min(255.0, std::max(0.0, out)));
          }
    } else {
      const int reach = (int)std::ceil(3 * c.radius);
      // Beyond 64 texels a side the program reads its taps further apart
      // than one texel, between texels, which the sums over every texel
      // here only approach.
      tol = reach > 64 ? 3 : 2;
      std::vector<double> wt(reach + 1);
      double sum = 0;
      for (int i = 0; i <= reach; ++i) sum += (i ? 2 : 1) * (wt[i] = std::exp(-i * i / (2.0 * c.radius * c.radius)));
      Pixels mid(src.size());
      for (int pass = 0; pass < 2; ++pass) {
        const Pixels& from = pass == 0 ? src : mid;
        Pixels& to = pass == 0 ? mid : want;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 4; ++ch) {
              double v = 0;
              for (int i = -reach; i <= reach; ++i)
                v += wt[std::abs(i)] * (pass == 0 ? at(from, x + i, y, ch) : at(from, x, y + i, ch));
              to[((size_t)y * w + x) * 4 + ch] = (uint8_t)std::lround(v / sum);
            }
      }
    }
    const std::string json = "{\"radius\":{\"c\":\"" + std::to_string(c.radius) + "\"}" +
                             (c.amount > 0 ? ",\"amount\":{\"c\":\"" + std::to_string(c.amount) + "\"}" : "") + "}";
    const std::string what = std::string(c.kind) + " " + json + " " + std::to_string(w) + "x" + std::to_string(h);
    auto layer = Make(c.kind, json.c_str());
    ASSERT_NE(layer, nullptr) << what;
    const GLuint in = Picture(src, w, h);
    Pixels got[2];
    for (int software = 1; software >= 0; --software) {
      SoftwareRendererOverride force(software);
      const std::string way = what + (software ? " on the processor" : " on the GPU");
      got[software] = Rend(*layer, in, Param(), EffectLayerRendInfo(), w, h);
      EXPECT_TRUE(Near(got[software], want, tol)) << way;
      // With a scissor box (here the whole frame) the gaussian does not pack
      // its passes: it reads one texel a tap through the pooled texture.
      glEnable(GL_SCISSOR_TEST);
      glScissor(0, 0, w, h);
      EXPECT_TRUE(Near(Rend(*layer, in, Param(), EffectLayerRendInfo(), w, h), want, tol)) << way << " scissored";
      glDisable(GL_SCISSOR_TEST);
    }
    const std::pair<size_t, int> d = Differences(got[0], got[1]);
    EXPECT_LE(d.second, 1) << what;
    EXPECT_LE(d.first, src.size() / 200) << what << ": levels that differ between the two ways";
  }
}

// The blur in plain code reads the input and writes the target by pixel
// transfers: the caller's transfer settings and pixel buffers bound change
// nothing in what it reads and writes, and are as they were after it; the
// target is left attached to the framebuffer as after a drawn pass.
TEST_F(LayerLooksTest, GaussianOnTheProcessorKeepsTransferState) {
  const int w = 37, h = 23;
  const Pixels src = Checker(w, h, 3);
  auto layer = Make("gaussianBlur", "{\"radius\":{\"c\":\"2\"}}");
  ASSERT_NE(layer, nullptr);
  const GLuint in = Picture(src, w, h);
  SoftwareRendererOverride force(1);
  const Pixels plain = Rend(*layer, in, Param(), EffectLayerRendInfo(), w, h);
  const GLuint other = Picture(Checker(4, 4, 1), 4, 4);
  const GLuint target = Texture(w, h);

  GLuint buffers[2] = {0, 0};
  glGenBuffers(2, buffers);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[0]);
  glBufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[1]);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
  const GLenum names[] = {GL_PACK_ALIGNMENT,   GL_PACK_ROW_LENGTH,   GL_PACK_SKIP_ROWS,   GL_PACK_SKIP_PIXELS,
                          GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};
  const GLint odd[] = {1, 41, 2, 3, 8, 40, 1, 2};
  for (int i = 0; i < 8; ++i) glPixelStorei(names[i], odd[i]);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, other);

  qorRenderFrame f = Frame(in, target, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, f.targetFbo);
  EffectRenderParam param = Param();
  EffectLayerRendInfo info;
  EXPECT_EQ(layer->Rend(&f, &param, &info), 0);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  for (int i = 0; i < 8; ++i) {
    GLint v = -1;
    glGetIntegerv(names[i], &v);
    EXPECT_EQ(v, odd[i]) << i;
  }
  GLint pack = 0, unpack = 0, texture = 0, attached = 0;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &attached);
  EXPECT_EQ((GLuint)pack, buffers[0]);
  EXPECT_EQ((GLuint)unpack, buffers[1]);
  EXPECT_EQ((GLuint)texture, other);
  EXPECT_EQ((GLuint)attached, target);

  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glDeleteBuffers(2, buffers);
  const GLint tight[] = {4, 0, 0, 0, 4, 0, 0, 0};
  for (int i = 0; i < 8; ++i) glPixelStorei(names[i], tight[i]);
  EXPECT_TRUE(Near(ReadTexture(target, w, h), plain, 0));
}

// A picture whose every pixel differs from its neighbours in some channel.
Pixels Ramp(int w, int h) {
  Pixels ramp((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &ramp[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(x * 4 + 1);
      p[1] = (uint8_t)(y * 7);
      p[2] = (uint8_t)((x * y) % 256);
      p[3] = 255;
    }
  return ramp;
}

// The colour passes read the input at their own pixel with one texel fetch
// when the input has the frame's size: each output pixel comes from its own
// input pixel, never a neighbour (the ramp differs from every neighbour by
// more than the tolerance, which covers the passes' float rounding).
TEST_F(LayerLooksTest, IdentityColourPassesKeepEveryPixel) {
  const Pixels ramp = Ramp(W, H);
  const std::pair<const char*, const char*> cases[] = {{"basicCC", "{}"},
                                                       {"hueColorCorrection", "{}"},
                                                       {"colorRemap", "{}"},
                                                       {"vignette", "{\"maxAlpha\":{\"c\":\"0\"}}"}};
  for (const auto& c : cases) {
    auto layer = Make(c.first, c.second);
    ASSERT_NE(layer, nullptr) << c.first;
    EXPECT_TRUE(Near(Rend(*layer, ramp), ramp, 1)) << c.first;
  }
}

// Basic colour correction, in plain code on the processor and drawn: both
// within a level of the maps worked out in double precision from the same
// values, and of each other. Each set of values is an affine map: gains and
// offsets, contrast about mid grey, saturation against the luminance, a push
// towards a hue; with processTones the shadow, highlight and mid-tone sets
// follow, weighted by the graded luminance. The larger picture goes through
// the processor's way in several bands of rows, the last one shorter.
TEST_F(LayerLooksTest, BasicCorrectionOnTheProcessorAndDrawn) {
  for (const auto& size : {std::make_pair(61, 37), std::make_pair(301, 517)}) {
    const int w = size.first, h = size.second;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Pixels src = Ramp(w, h);
    for (size_t i = 3; i < src.size(); i += 4) src[i] = (uint8_t)(i * 7);  // alpha passes through
    static constexpr double W3[3] = {0.2126, 0.7152, 0.0722};
    struct Set {
      double sat = 1, con = 1, bh = 0, bs = 0, mg = 1, g[3] = {1, 1, 1}, mo = 0, o[3] = {0, 0, 0};
      void Apply(const double in[3], double out[3]) const {
        double tint[3], tl = 0, u[3];
        for (int i = 0; i < 3; ++i) {
          const double x = std::fmod(bh / 60 + (i == 0 ? 0 : i == 1 ? 4 : 2), 6.0);
          tint[i] = std::min(1.0, std::max(0.0, std::fabs((x < 0 ? x + 6 : x) - 3) - 1));
          tl += tint[i] * W3[i];
        }
        for (int j = 0; j < 3; ++j) u[j] = con * mg * g[j] * in[j] + con * (mo + o[j]) + 0.5 - 0.5 * con;
        double luma = 0;
        for (int j = 0; j < 3; ++j) luma += W3[j] * u[j];
        for (int i = 0; i < 3; ++i) out[i] = sat * u[i] + (1 - sat) * luma + bs * (tint[i] - tl);
      }
    };
    auto smooth = [](double e0, double e1, double x) {
      const double t = std::min(1.0, std::max(0.0, (x - e0) / (e1 - e0)));
      return t * t * (3 - 2 * t);
    };
    struct Case {
      const char* json = "";
      Set whole, shadow, highlight, mid;
      bool tones = false;
    } cases[4];
    cases[0].json = "{\"contrast\":{\"c\":\"1.2\"},\"saturation\":{\"c\":\"1.3\"}}";
    cases[0].whole.con = 1.2, cases[0].whole.sat = 1.3;
    cases[1].json =
        "{\"redGain\":{\"c\":\"0.8\"},\"mainGain\":{\"c\":\"1.1\"},\"blueOffset\":{\"c\":\"-0.1\"},"
        "\"mainOffset\":{\"c\":\"0.05\"},\"balanceHue\":{\"c\":\"200\"},\"balanceStrength\":{\"c\":\"0.3\"},"
        "\"saturation\":{\"c\":\"0.4\"}}";
    cases[1].whole.g[0] = 0.8, cases[1].whole.mg = 1.1, cases[1].whole.o[2] = -0.1, cases[1].whole.mo = 0.05;
    cases[1].whole.bh = 200, cases[1].whole.bs = 0.3, cases[1].whole.sat = 0.4;
    cases[2].json =
        "{\"processTones\":{\"c\":\"1\"},\"contrast\":{\"c\":\"0.9\"},\"shadowContrast\":{\"c\":\"1.5\"},"
        "\"highlightSaturation\":{\"c\":\"0.3\"},\"midstroneGreenGain\":{\"c\":\"1.3\"},"
        "\"shadowBalanceHue\":{\"c\":\"-90\"},\"shadowBalanceStrength\":{\"c\":\"0.2\"}}";
    cases[2].tones = true;
    cases[2].whole.con = 0.9, cases[2].shadow.con = 1.5, cases[2].highlight.sat = 0.3, cases[2].mid.g[1] = 1.3;
    cases[2].shadow.bh = -90, cases[2].shadow.bs = 0.2;
    cases[3].json = "{\"processTones\":{\"c\":\"1\"}}";  // every tone set the identity
    cases[3].tones = true;
    for (const Case& c : cases) {
      Pixels want(src.size());
      for (size_t p = 0; p < src.size(); p += 4) {
        const double in[3] = {src[p] / 255.0, src[p + 1] / 255.0, src[p + 2] / 255.0};
        double out[3];
        c.whole.Apply(in, out);
        if (c.tones) {
          const double l = std::min(1.0, std::max(0.0, out[0] * W3[0] + out[1] * W3[1] + out[2] * W3[2]));
          const double ws = 1 - smooth(0, 0.5, l), wh = smooth(0.5, 1, l);
          double s[3], hl[3], m[3];
          c.shadow.Apply(out, s);
          c.highlight.Apply(out, hl);
          c.mid.Apply(out, m);
          for (int i = 0; i < 3; ++i) out[i] = ws * s[i] + wh * hl[i] + (1 - ws - wh) * m[i];
        }
        for (int i = 0; i < 3; ++i) want[p + i] = (uint8_t)std::lround(255 * std::min(1.0, std::max(0.0, out[i])));
        want[p + 3] = src[p + 3];
      }
      auto layer = Make("basicCC", c.json);
      ASSERT_NE(layer, nullptr) << c.json;
      const GLuint in = Picture(src, w, h);
      Pixels got[2];
      for (int software = 1; software >= 0; --software) {
        SoftwareRendererOverride force(software);
        got[software] = Rend(*layer, in, Param(), EffectLayerRendInfo(), w, h);
        EXPECT_TRUE(Near(got[software], want, 1)) << c.json << (software ? " on the processor" : " on the GPU");
      }
      const std::pair<size_t, int> d = Differences(got[0], got[1]);
      EXPECT_LE(d.second, 1) << c.json;
      EXPECT_LE(d.first, src.size() / 200) << c.json << ": levels that differ between the two ways";
    }
  }
}

// The rows graded with AVX2 and fused products against the portable way, on
// noise, with maps that push levels past both ends: a product and a sum
// rounded once instead of twice moves a level only next to a half.
TEST(BasicCCRowsTest, FastRowsAgreeWithThePortableOnes) {
  const int w = 203, h = 11;  // rows of 25 groups of eight and three left over
  std::vector<uint8_t> src((size_t)w * h * 4), fast(src.size()), plain(src.size());
  std::mt19937 random(7);
  for (uint8_t& v : src) v = (uint8_t)random();
  const float identity[kBasicCCValues] = {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  // saturation, contrast, balance hue and strength, main gain, gains,
  // main offset, offsets
  const float wholes[][kBasicCCValues] = {{1.3f, 1.2f, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0},
                                          {0.4f, 1, 200, 0.3f, 1.1f, 0.8f, 1, 1, 0.05f, 0, 0, -0.1f},
                                          {2.5f, 3, 30, 0.8f, 1.5f, 1.2f, 0.3f, 2, -0.2f, 0.3f, -0.4f, 0.1f},
                                          {-1, 0.5f, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0},
                                          {1, 1, 0, 0, 1, 3e9f, -3e9f, 1, 0, 0, 0, 0}};  // past the int range
  for (const auto& whole : wholes) {
    float sets[4][kBasicCCValues];
    for (int k = 0; k < 4; ++k) std::copy(k ? identity : whole, (k ? identity : whole) + kBasicCCValues, sets[k]);
    const BasicCCMaps maps = BasicCCMapsOf(sets);
    BasicCCRgba8(src.data(), fast.data(), w, h, maps, false, 3);
    BasicCCRgba8(src.data(), plain.data(), w, h, maps, false, 1, true);
    size_t apart = 0;
    for (size_t i = 0; i < src.size(); ++i) {
      ASSERT_LE(std::abs(fast[i] - plain[i]), 1) << "byte " << i;
      if (i % 4 == 3) {
        ASSERT_EQ(fast[i], src[i]) << "alpha of pixel " << i / 4;
      }
      apart += fast[i] != plain[i];
    }
    EXPECT_LE(apart, src.size() / 1000);
  }
}

TEST_F(LayerLooksTest, IdentityLutKeepsThePicture) {
  MakeIdentityLut("cube33.png", 33);
  const Pixels ramp = Ramp(W, H);
  for (const char* json : {"{\"dataFileName\":{\"c\":\"cube33.png\"}}",
                           "{\"lut\":{\"c\":\"cube33.png\"},\"intensity\":{\"c\":\"0.5\"}}"}) {
    auto lut = Make("lut", json);
    ASSERT_NE(lut, nullptr);
    EXPECT_TRUE(Near(Rend(*lut, ramp), ramp, 2)) << json;
  }
  // The reversed table turns green over.
  auto reversed = Make("lut", "{\"lut\":{\"c\":\"cube33.png\"},\"isReverse\":{\"c\":\"1\"}}");
  EXPECT_TRUE(PixelNear(At(Rend(*reversed, Solid(W, H, 40, 0, 200)), W, 5, 5), 40, 255, 200, 255));
}

// Bad inputs give a clean picture, no crash and no sanitizer report.
TEST_F(LayerLooksTest, BadInputs) {
  ASSERT_EQ(velmo_test::RunProgram({"mkdir", "-p", dir_.file("clip")}), 0);
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x16:rate=10", "-frames:v", "5", "-pix_fmt", "yuv420p",
                      dir_.file("clip/a.mp4")}));
  ASSERT_TRUE(velmo_test::WriteFileText(dir_.file("broken.png"), "not a picture"));
  const Pixels src = Solid(W, H, 200, 100, 50);
  const struct {
    const char* kind;
    const char* json;
    bool passes;  // the output is the input
  } cases[] = {
      // No LUT, or one that does not load or leaves the package: the input
      // passes through.
      {"lut", "{}", true},
      {"lut", "{\"dataFileName\":{\"c\":\"missing.png\"}}", true},
      {"lut", "{\"lut\":{\"c\":\"broken.png\"}}", true},
      {"lut", "{\"lut\":{\"c\":\"../outside.png\"}}", true},
      {"lut", "{\"lut\":{\"c\":5},\"isReverse\":{\"c\":[1]}}", true},
      // Curves that cannot be used keep the identity default.
      {"colorRemap", "{\"curveRGB\":{\"c\":\"(0,0)\"}}", true},
      {"colorRemap", "{\"curveRed\":{\"c\":\"(0,0),(1,1),(0.5\"},\"curveBlue\":{\"c\":\",,,\"}}", true},
      {"colorRemap", "{\"curveGreen\":{\"c\":null},\"curveRed\":{\"c\":{}}}", true},
      // Non-text "c" members count as absent.
      {"dirBlur", "{\"mipmap\":{\"c\":0}}", true},
      {"staticFrame", "{\"startTime\":{\"c\":1},\"interval\":{\"c\":true}}", true},
      {"wrapping", "{\"wrapMode\":{\"c\":2}}", true},
      {"chromaticAberration", "{\"wrapMode\":{\"c\":1},\"grayscale\":{\"c\":3},\"blendingmode\":[]}", true},
      {"edge", "{\"color\":{\"c\":[1,0,0,1]},\"keepRGB\":{\"c\":1}}", false},
      {"noise", "{\"texFilePath\":{\"c\":1},\"grayscale\":{\"c\":1}}", true},
      {"switchMask", "{\"source\":{\"c\":2},\"maskType\":{\"c\":3}}", false},
      {"line", "{\"style\":{\"c\":1}}", true},
      {"liquefaction", "{\"type\":{\"c\":1}}", true},
      {"cameraDistortion", "{\"wrapMode\":{\"c\":3}}", true},
      {"waterRipple", "{\"patternPath\":{\"c\":1}}", false},
      // Materials that fail to load draw as if none were given.
      {"alphaPattern", "{\"source\":{\"c\":\"missing\"},\"alphaChannelSource\":{\"c\":\"broken.png\"}}", true},
      {"alphaPattern", "{\"source\":{\"c\":\"../../etc\"}}", true},
      {"noise", "{\"texFilePath\":{\"c\":\"missing.png\"},\"texIntensity\":{\"c\":\"1\"}}", true},
      {"waterRipple", "{\"patternPath\":{\"c\":\"missing\"}}", false},
      {"switchMask", "{\"source\":{\"c\":\"missing.png\"}}", false},
      {"switchMask", "{\"source\":{\"c\":\"missing\"},\"maskType\":{\"c\":\"7\"}}", false},
      // A video material, on its first index.
      {"alphaPattern", "{\"source\":{\"c\":\"clip\"},\"alphaChannelSource\":{\"c\":\"clip\"}}", false},
      {"switchMask", "{\"source\":{\"c\":\"clip\"}}", false},
      {"noise", "{\"texFilePath\":{\"c\":\"clip\"}}", false},
  };
  for (const auto& c : cases) {
    auto layer = Make(c.kind, c.json);
    ASSERT_NE(layer, nullptr) << c.kind << " " << c.json;
    const Pixels out = Rend(*layer, src, Param(0, 0.0f));
    if (c.passes) {
      EXPECT_TRUE(Near(out, src)) << c.kind << " " << c.json;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << c.kind << " " << c.json;
  }
  // The flags stay off for materials that did not load.
  auto pattern = Make("alphaPattern", "{\"source\":{\"c\":\"missing\"},\"alphaChannelSource\":{\"c\":\"broken.png\"}}");
  Rend(*pattern, src);
  EXPECT_EQ(Int(*pattern, "u_hasSrc"), 0);
  EXPECT_EQ(Int(*pattern, "u_hasAlphaSrc"), 0);
  auto noise = Make("noise", "{\"texFilePath\":{\"c\":\"missing.png\"}}");
  Rend(*noise, src);
  EXPECT_EQ(Int(*noise, "enableTex"), 0);
  auto lut = Make("lut", "{\"lut\":{\"c\":\"../outside.png\"}}");
  EXPECT_EQ(dynamic_cast<EffectLutLayer*>(lut.get())->GetLutPath(), "");
}

// A radius that falls below 0.05 copies the input, whichever way the frames
// before it were blurred.
TEST_F(LayerLooksTest, GaussianRadiusFallingToNothingCopies) {
  const Pixels src = Checker(W, H, 3);
  const GLuint in = Picture(src);
  for (int software : {1, 0}) {
    SoftwareRendererOverride force(software);
    auto layer = Make("gaussianBlur", "{\"radius\":{\"k\":\"0,1000;3,0\"}}");
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(Near(Rend(*layer, in, Param(0)), src, 0)) << software;
    EXPECT_TRUE(Near(Rend(*layer, in, Param(1000)), src, 0)) << software;
  }
}

}  // namespace
