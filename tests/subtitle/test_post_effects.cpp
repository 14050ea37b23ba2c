// Track post-effects: alpha-pattern reveals through mask sequences made with
// the ffmpeg tool, tone curves (with the curve sampling on its own), chromatic
// aberration, directional and Gaussian blur, drawn in a hidden GL context and
// read back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "SubttGL.h"
#include "render/ImageLoader.h"
#include "subtitle/ShaderEffects.h"
#include "subtitle/SubttProgram.h"

using namespace subtt_test;

namespace {

// Only the address matters: Owner() hands it out as the key under which effects, shared images and
// the program user count are held for these tests.
int g_owner;
void* Owner() { return &g_owner; }

// Input texture from RGBA rows (row 0 at the bottom).
struct Input {
  GLuint tex = 0;
  int w, h;
  // px must hold width × height × 4 bytes, row-major from the first row; GL_NEAREST keeps every
  // read on an exact texel so expected values need no filtering tolerance.
  Input(int width, int height, const std::vector<uint8_t>& px) : w(width), h(height) {
    tex = velmo_test::MakeRgbaTexture(w, h, px.data(), GL_NEAREST);
  }
  ~Input() { glDeleteTextures(1, &tex); }
};

// A picture whose pixel (x, y) is f(x, y).
template <typename F>
std::vector<uint8_t> Picture(int w, int h, F f) {
  // Each value from f is cast to uint8_t, so f must return at least four channels in the 0..255
  // range, for example colour(15, 0) gives red 243, green 5, blue 15.
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::vector<int> c = f(x, y);
      for (int i = 0; i < 4; ++i) px[((size_t)y * w + x) * 4 + i] = (uint8_t)c[(size_t)i];
    }
  return px;
}

class PostEffects : public ::testing::Test {
 protected:
  // Registers Owner() as a user of the shared subtitle programs for each test; TearDown removes it
  // first and then checks that neither the test nor that removal left a GL error.
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    SubttProgramAddUser((int64_t)(intptr_t)Owner());
  }
  void TearDown() override {
    SubttProgramRemoveUser((int64_t)(intptr_t)Owner());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  // An initialised effect of class T with the JSON text of its description.
  template <typename T>
  std::unique_ptr<T> Make(const std::string& json, int sceneWidth = 64) {
    // Returns nullptr when Init fails, so a test can check a bad description with EXPECT_FALSE;
    // the scene width defaults to 64 and the scene height is always 64.
    Json j(json);
    auto effect = std::make_unique<T>(Owner(), FixtureFolder(), "", sceneWidth, 64);
    if (effect->Init(j.root()) != 0) return nullptr;
    return effect;
  }
  // Runs one Apply of `effect` on `in` into a fresh target; the target's
  // pixels, or empty when Apply failed.
  std::vector<uint8_t> Run(BaseEffect& effect, const Input& in, int64_t time = 0, float scale = 1) {
    // A fresh target per call means no pixels from an earlier Apply can reach the result; the
    // frame duration is fixed at 10000 while time and scale vary per call.
    Target t(in.w, in.h);
    qorRenderFrame frame;
    frame.inTexture = in.tex;
    frame.width = in.w;
    frame.height = in.h;
    frame.time = time;
    frame.duration = 10000;
    frame.targetTexture = t.tex;
    frame.targetFbo = t.fbo;
    qorSubttProp prop;
    prop.Scale = scale;
    if (effect.Apply(&frame, &prop) != 0) return {};
    return t.Read();
  }
  // Reads the four channels of pixel (x, y) from a buffer laid out like Picture's, with w as the
  // row width.
  static std::vector<int> Px(const std::vector<uint8_t>& px, int w, int x, int y) {
    const uint8_t* p = &px[((size_t)y * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  velmo_test::GLContext ctx;
};

}  // namespace

TEST(CurveSampling, Table) {
  // All six points lie on the line y = 1 − x, so the sampled curve should be the straight
  // inversion, for example sample 127 gives 0.
  const std::string inverted = "(0,1),(0,1),(0.333333,0.666667),(1,0),(0.666667,0.333333),(1,0)";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    bool invert;
  } cases[] = {
      {"identity", kIdentityCurveText, true, false},
      {"inverted", inverted, true, true},
      {"odd token count", "(0,0),(0,0),(0.3,0.3),(1,1),(0.6,0.6),(1", false, false},
      {"five points", "(0,0),(0,0),(0.3,0.3),(1,1),(0.6,0.6)", false, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    // Pre-filled with 42 so any write by a failing call would show up in the comparison below.
    std::vector<float> curve = {42.0f};
    EXPECT_EQ(SampleBezierCurve(c.text, &curve), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(curve, std::vector<float>{42.0f}) << c.name << ": previous curve kept";
      continue;
    }
    ASSERT_EQ(curve.size(), 128u) << c.name;
    for (int i = 0; i < 128; ++i) {
      const double x = i / 127.0;
      EXPECT_NEAR(curve[(size_t)i], c.invert ? 1 - x : x, 0.002) << c.name << " sample " << i;
    }
  }
}

TEST_F(PostEffects, AlphaPatternMasks) {
  // Without a source, or with a missing one, Init fails.
  EXPECT_FALSE(Make<AlphaPatternEffect>(R"({"param":{"progress":"1"}})"));
  EXPECT_FALSE(Make<AlphaPatternEffect>(R"({"param":{"source":"ap_missing.png"}})"));

  Input in(16, 16, Solid(16, 16, 0, 200, 0, 255));
  // One mask of level 100, about 0.39 of full scale: progress 0.5 is above it and shows the pixel,
  // 0.3 and 0 are below it and hide it.
  const std::string single = GreySequence("ap_single_", {100});
  struct Case {
    const char* name;
    float progress;
    int64_t time;
    int alpha;
  } cases[] = {
      {"shown above the mask value", 0.5f, 0, 255},
      {"still shown much later", 0.5f, 60000, 255},
      {"hidden below the mask value", 0.3f, 0, 0},
      {"progress 0 hides everything", 0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    // A single image has frame rate 0, so the same mask still applies at 60000 as at time 0.
    auto effect = Make<AlphaPatternEffect>(R"({"param":{"source":")" + single + R"(","progress":")" +
                                           std::to_string(c.progress) + R"("}})");
    ASSERT_TRUE(effect) << c.name;
    EXPECT_EQ(effect->GetFrameRate(), 0.0f);
    std::vector<uint8_t> out = Run(*effect, in, c.time);
    ASSERT_FALSE(out.empty()) << c.name;
    for (int y : {0, 7, 15})
      for (int x : {0, 8, 15}) EXPECT_EQ(Px(out, 16, x, y)[3], c.alpha) << c.name << " at " << x << "," << y;
  }

  // 30 mask frames at 25 fps: frame 25 at 1000 ms; after the last frame the
  // input passes unmasked.
  std::vector<int> levels;
  // Levels 0, 8, …, 232; at 25 fps, 1000 gives frame 25 with level 200, about 0.78, which is above
  // progress 0.5 and so hides the pixel.
  for (int i = 0; i < 30; ++i) levels.push_back(i * 8);
  const std::string seq = GreySequence("ap_seq_", levels);
  auto effect =
      Make<AlphaPatternEffect>(R"({"param":{"source":")" + seq + R"(","sourceFrameRate":"25","progress":"0.5"}})");
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->GetFrameCount(), 30);
  const ImageLoader::Frames* frames =
      ImageLoader::Shared().GetTextures(FixtureFolder(), seq, effect->OwnerText(), true, Owner());
  ASSERT_TRUE(frames && frames->size() == 30);
  std::vector<uint8_t> out = Run(*effect, in, 1000);
  EXPECT_EQ(effect->GetLastMaskIndex(), 25);
  GLint bound = 0;
  glActiveTexture(GL_TEXTURE1);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  // Switches back to unit 0 so later GL calls in the test are not affected by the query.
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ((GLuint)bound, (*frames)[25]->texture);
  EXPECT_EQ(Px(out, 16, 8, 8)[3], 0) << "level 200 is not below 0.5";
  out = Run(*effect, in, 400);  // frame 10, level 80
  EXPECT_EQ(Px(out, 16, 8, 8)[3], 255);
  // Before the track starts and at 1300 (frame 32, past the last of 30) no mask is bound and the
  // input passes through, so the full pixel {0, 200, 0, 255} is expected.
  out = Run(*effect, in, -500);
  EXPECT_EQ(effect->GetLastMaskIndex(), -1) << "a time before the track binds no mask";
  EXPECT_EQ(Px(out, 16, 8, 8)[3], 255);
  out = Run(*effect, in, 1300);
  EXPECT_EQ(effect->GetLastMaskIndex(), -1);
  EXPECT_EQ(Px(out, 16, 8, 8), (std::vector<int>{0, 200, 0, 255}));
}

TEST_F(PostEffects, ColorRemap) {
  // Red runs 3 to 243 along x, green 5 to 245 along y and blue 255 down to 15 along x, so any
  // mix-up between channels shows.
  auto colour = [](int x, int y) { return std::vector<int>{x * 16 + 3, y * 16 + 5, 255 - x * 16, 255}; };
  Input in(16, 16, Picture(16, 16, colour));
  struct Case {
    const char* name;
    const char* json;
    bool invertRed;
  } cases[] = {
      {"no curves", "{}", false},
      {"inverted red", R"j({"param":{"curveRed":"(0,1),(0,1),(0.333333,0.666667),(1,0),(0.666667,0.333333),(1,0)"}})j",
       true},
      {"unusable curve keeps the identity", R"j({"param":{"curveRGB":"(0,1),(1,0)"}})j", false},
  };
  for (const Case& c : cases) {
    auto effect = Make<ColorRemapEffect>(c.json);
    ASSERT_TRUE(effect) << c.name;
    std::vector<uint8_t> out = Run(*effect, in);
    ASSERT_FALSE(out.empty());
    for (int y = 0; y < 16; y += 3)
      for (int x = 0; x < 16; x += 3) {
        std::vector<int> want = colour(x, y), got = Px(out, 16, x, y);
        if (c.invertRed) want[0] = 255 - want[0];
        // Inverted red is allowed 2 levels for the 128-sample curve against exact arithmetic;
        // every other channel only 1 for rounding.
        for (int i = 0; i < 4; ++i)
          EXPECT_NEAR(got[(size_t)i], want[(size_t)i], c.invertRed && i == 0 ? 2 : 1)
              << c.name << " at " << x << "," << y << " channel " << i;
      }
  }
}

TEST_F(PostEffects, ChromaticAberration) {
  // Red rises by one level per column, from 20.
  auto ramp = [](int x, int) { return std::vector<int>{x + 20, 90, 160, 255}; };
  Input in(200, 4, Picture(200, 4, ramp));
  {
    Input grey(4, 4, Solid(4, 4, 200, 100, 50, 128));
    auto effect = Make<ChromaticAberrationEffect>(R"({"param":{"grayScale":"1"}})");
    ASSERT_TRUE(effect);
    std::vector<uint8_t> out = Run(*effect, grey);
    // 0.2126 × 200 + 0.7152 × 100 + 0.0722 × 50 ≈ 117.7; at alpha 128/255 this gives about 186 in
    // each colour channel, with the alpha written as 128.
    const double luma = 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50, a = 128 / 255.0;
    const double shown = luma * a + 255 * (1 - a);  // over the cleared white target
    std::vector<int> p = Px(out, 4, 1, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[(size_t)i], shown, 2) << i;
    EXPECT_EQ(p[3], 128);
  }
  struct Case {
    const char* name;
    const char* json;
    int x;
    int red;
  } cases[] = {
      {"red from 1 % to the left", R"({"param":{"RshiftX":"0.01"}})", 100, 118},
      {"repeat wraps from the other edge", R"({"param":{"RshiftX":"0.1","wrapMode":"2"}})", 5, 205},
      {"clamp repeats the edge", R"({"param":{"RshiftX":"0.1","wrapMode":"0"}})", 5, 20},
      {"clamp to edge likewise", R"({"param":{"RshiftX":"0.1","wrapMode":"1"}})", 5, 20},
      {"lighten keeps the larger", R"({"param":{"RshiftX":"0.1","blendingMode":"2"}})", 100, 120},
      {"darken keeps the smaller", R"({"param":{"RshiftX":"0.1","blendingMode":"1"}})", 100, 100},
  };
  // With width 200 a shift of 0.01 is 2 columns (x = 100 reads red 118 from x = 98) and 0.1 is 20
  // columns; at x = 5 the source x = −15 wraps to 185 (red 205) or clamps to 0 (red 20).
  for (const Case& c : cases) {
    auto effect = Make<ChromaticAberrationEffect>(c.json);
    ASSERT_TRUE(effect) << c.name;
    std::vector<uint8_t> out = Run(*effect, in);
    std::vector<int> p = Px(out, 200, c.x, 2);
    EXPECT_NEAR(p[0], c.red, 1) << c.name;
    // Green and blue are constant across the picture and only red is shifted, so both must come
    // through exactly.
    EXPECT_EQ(p[1], 90) << c.name;
    EXPECT_EQ(p[2], 160) << c.name;
  }
}

TEST_F(PostEffects, DirectionalBlur) {
  // One red column at x = 20.
  auto stripe = [](int x, int) { return std::vector<int>{x == 20 ? 255 : 0, 0, 0, 255}; };
  Input in(40, 8, Picture(40, 8, stripe));
  auto identity = Make<DirBlurEffect>(R"({"param":{"length":"1.5","angle":"0"}})");
  ASSERT_TRUE(identity);
  std::vector<uint8_t> out = Run(*identity, in);
  // Length 1.5 is expected to leave the stripe untouched, with no spread into neighbouring
  // columns.
  for (int x = 16; x < 25; ++x) EXPECT_EQ(Px(out, 40, x, 4)[0], x == 20 ? 255 : 0) << x;
  // Length 4: five taps two texels apart, plain mean.
  auto box = Make<DirBlurEffect>(R"({"param":{"length":"4","angle":"0","mipmap":"0"}})");
  ASSERT_TRUE(box);
  out = Run(*box, in);
  // Taps lie at −4, −2, 0, 2, 4 texels, so only even offsets from x = 20 reach the stripe and get
  // 255 / 5 = 51; odd offsets and x = 14 or 26 miss it.
  for (int x : {16, 18, 20, 22, 24}) EXPECT_NEAR(Px(out, 40, x, 4)[0], 51, 1) << x;
  for (int x : {14, 17, 19, 21, 23, 26}) EXPECT_EQ(Px(out, 40, x, 4)[0], 0) << x;
  // Along y (angle 90) the column is unchanged.
  auto vertical = Make<DirBlurEffect>(R"({"param":{"length":"4","angle":"90","mipmap":"0"}})");
  out = Run(*vertical, in);
  // Blurring along y only mixes rows of the same column, which are all 255.
  EXPECT_NEAR(Px(out, 40, 20, 4)[0], 255, 1);
  // Weighted taps keep most of the centre.
  auto weighted = Make<DirBlurEffect>(R"({"param":{"length":"4","angle":"0","mipmap":"1"}})");
  out = Run(*weighted, in);
  // With weighted taps the centre keeps more than the box mean of 51 and the neighbour two texels
  // away still gets some red.
  EXPECT_GT(Px(out, 40, 20, 4)[0], 51);
  EXPECT_GT(Px(out, 40, 22, 4)[0], 0);
}

TEST_F(PostEffects, GaussianBlur) {
  // Hard edge at x = 32: black left, white right.
  auto edge = [](int x, int) { return x < 32 ? std::vector<int>{0, 0, 0, 255} : std::vector<int>{255, 255, 255, 255}; };
  Input in(64, 8, Picture(64, 8, edge));
  auto copy = Make<GaussianBlurEffect>(R"({"param":{"radius":"0"}})");
  ASSERT_TRUE(copy);
  std::vector<uint8_t> out = Run(*copy, in);
  ASSERT_FALSE(out.empty());
  // Radius 0 must copy the input exactly, with the edge still between x = 31 and x = 32.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(Px(out, 64, x, 4)[0], x < 32 ? 0 : 255) << x;

  auto soft = Make<GaussianBlurEffect>(R"({"param":{"radius":"10"}})");
  ASSERT_TRUE(soft);
  out = Run(*soft, in);
  int between = 0;
  // Counts columns strictly between about 5 % and 95 % of full scale; 6 to 16 such columns bound
  // the width of the softened edge for radius 10.
  for (int x = 0; x < 64; ++x) {
    const int v = Px(out, 64, x, 4)[0];
    if (v > 12 && v < 243) ++between;
  }
  EXPECT_GE(between, 6);
  EXPECT_LE(between, 16);
  // Columns far from the edge stay pure black or white, and alpha stays 255 because every input
  // pixel is opaque.
  EXPECT_EQ(Px(out, 64, 4, 4)[0], 0);
  EXPECT_EQ(Px(out, 64, 60, 4)[0], 255);
  EXPECT_EQ(Px(out, 64, 40, 4)[3], 255);

  // The radius follows the scene size and the record's scale; no scene size
  // gives no blur.
  qorRenderFrame frame;
  frame.width = 128;
  qorSubttProp prop;
  prop.Scale = 0.5f;
  // With frame width 128 against scene width 64 and Scale 0.5 the expected radius is 10, the
  // described radius.
  EXPECT_FLOAT_EQ(soft->OutputRadius(frame, &prop), 10.0f);
  auto noScene = Make<GaussianBlurEffect>(R"({"param":{"radius":"10"}})", 0);
  ASSERT_TRUE(noScene);
  EXPECT_EQ(noScene->OutputRadius(frame, &prop), 0.0f);
  // A zero scene width gives radius 0, so the black column next to the edge stays black.
  out = Run(*noScene, in);
  EXPECT_EQ(Px(out, 64, 31, 4)[0], 0);
}

TEST_F(PostEffects, InputWithoutStorageFails) {
  // A texture name that never receives storage, which each effect must reject.
  GLuint empty = 0;
  glGenTextures(1, &empty);
  Target t(8, 8, Solid(8, 8, 9, 8, 7, 6));
  std::vector<std::unique_ptr<BaseEffect>> effects;
  effects.push_back(Make<ColorRemapEffect>("{}"));
  effects.push_back(Make<ChromaticAberrationEffect>("{}"));
  effects.push_back(Make<DirBlurEffect>("{}"));
  effects.push_back(Make<GaussianBlurEffect>(R"({"param":{"radius":"4"}})"));
  for (auto& effect : effects) {
    ASSERT_TRUE(effect);
    qorRenderFrame frame;
    frame.inTexture = empty;
    frame.targetTexture = t.tex;
    frame.targetFbo = t.fbo;
    // Passes no property record; Apply must still fail with −1 rather than draw.
    EXPECT_EQ(effect->Apply(&frame, nullptr), -1);
    Input in(8, 8, Solid(8, 8, 1, 1, 1, 255));
    frame.inTexture = in.tex;
    frame.targetTexture = 0;
    // A valid input but no target texture must fail as well.
    EXPECT_EQ(effect->Apply(&frame, nullptr), -1);
  }
  // The target was filled with {9, 8, 7, 6}; finding it unchanged shows none of the failing calls
  // drew into it.
  EXPECT_EQ(t.At(2, 2), (std::vector<int>{9, 8, 7, 6}));
  glDeleteTextures(1, &empty);
}
