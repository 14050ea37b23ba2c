// The transform layer in a GL 3.3 core context: identity, a quarter turn
// on a 16:9 frame, the fit modes, a track inside a scene and a group
// transform.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/Result.h"
#include "effect/EffectTransformLayer.h"
#include "effect/TracksFixture.h"
#include "support/LogCapture.h"

using namespace qor_effect;
using namespace effect_test;
using velmo_test::LogCapture;

namespace {

using EffectTransformTest = TracksTest;

struct JsonDoc {
  explicit JsonDoc(const char* text) : root(cJSON_Parse(text)) {}
  ~JsonDoc() { cJSON_Delete(root); }
  cJSON* root;
};

TEST_F(EffectTransformTest, IdentityAndOpacity) {
  const int w = 64, h = 36;
  const Pixels src = Quadrants(w, h, 200);
  auto id = Make("{\"tracks\":[{\"layers\":{\"transform\":{\"st\":0}}}]}");
  EXPECT_TRUE(Near(Draw(*id, src, w, h, Param(w, h)).out, src));
  // The default layer of a track without layers fits mode 2: the same
  // aspect in and out leaves the picture as it is.
  auto def = Make("{\"tracks\":[{}]}");
  EXPECT_TRUE(Near(Draw(*def, src, w, h, Param(w, h)).out, src));
  auto half = Make("{\"tracks\":[{\"layers\":{\"transform\":{\"opacity\":{\"c\":\"0.5\"},\"st\":0}}}]}");
  EXPECT_TRUE(Near(Draw(*half, src, w, h, Param(w, h)).out, Quadrants(w, h, 100)));
}

// "rotationZ" 90 turns the 16:9 picture without stretching it: it keeps its
// proportions, so it fills a centred column 36 pixels wide.
TEST_F(EffectTransformTest, QuarterTurnOnWideFrame) {
  const int w = 64, h = 36;
  const Pixels src = Quadrants(w, h);
  auto r = Make("{\"tracks\":[{\"layers\":{\"transform\":{\"rotationZ\":{\"c\":\"90\"},\"st\":0}}}]}");
  const Pixels out = Draw(*r, src, w, h, Param(w, h)).out;
  const struct {
    int x, y;
    int px[4];
  } cases[] = {
      {24, 30, {255, 0, 0, 255}},  // red, from the top-left
      {24, 5, {0, 255, 0, 255}},   // green, from the top-right
      {40, 30, {0, 0, 255, 255}},  // blue, from the bottom-left
      {40, 5, {255, 255, 255, 255}}, {12, 18, {0, 0, 0, 0}}, {16, 18, {-1}}, {47, 18, {-1}}, {52, 18, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const uint8_t* p = At(out, w, c.x, c.y);
    if (c.px[0] < 0) {
      EXPECT_EQ(p[3], 255) << c.x << "," << c.y;
      continue;
    }
    EXPECT_TRUE(PixelNear(p, c.px[0], c.px[1], c.px[2], c.px[3])) << c.x << "," << c.y;
  }
}

// Draws a transform layer directly with a source size of its own.
class LayerRun {
 public:
  LayerRun(TracksTest* t, const char* params, const char* group = nullptr)
      : doc_(params ? params : "{}"), group_(group ? group : "null") {
    EffectLayerConfig c;
    c.node = params ? doc_.root : nullptr;
    c.groupLayers = group ? group_.root : nullptr;
    result = layer.Init(c);
    (void)t;
  }
  int32_t Rend(GLuint in, GLuint out, GLuint fbo, int w, int h, EffectLayerRendInfo info) {
    qorRenderFrame f;
    f.inTexture = in;
    f.targetTexture = out;
    f.width = w;
    f.height = h;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    EffectRenderParam p;
    p.aspect = EffectTools::GetClosestRatio(w, h, false);
    return layer.Rend(&f, &p, &info);
  }

  JsonDoc doc_, group_;
  EffectTransform2DLayer layer;
  int32_t result = -1;
};

TEST_F(EffectTransformTest, FitModes) {
  const int w = 36, h = 64;  // 9:16 frame, 16:9 source
  GLuint in = Texture(w, h), out = Texture(w, h), fbo = Framebuffer();
  EffectLayerRendInfo info;
  info.inputWidth = 1920;
  info.inputHeight = 1080;
  const struct {
    const char* params;
    int mode;
    float sx, sy;
  } cases[] = {
      {"{\"st\":2}", 2, 3.1605f, 1.0f},
      {"{\"st\":3}", 3, 1.0f, 0.3164f},
      {"{\"st\":7}", 7, 1.0f, 1.0f},
      {"{\"st\":1}", 1, 1920.0f / 36, 1080.0f / 64},
      // Fit mode 0 on a frame whose aspect is the description's: no fitting.
      {"{\"st\":0}", 0, 1.0f, 1.0f},
      {nullptr, 2, 3.1605f, 1.0f},
  };
  for (const auto& c : cases) {
    LayerRun run(this, c.params);
    ASSERT_EQ(run.result, qor::kOk);
    EXPECT_EQ(run.layer.GetFitMode(), c.mode);
    EXPECT_EQ(run.Rend(in, out, fbo, w, h, info), qor::kOk);
    EXPECT_NEAR(run.layer.GetWorking().scaleX, c.sx, 1e-3) << (c.params ? c.params : "null");
    EXPECT_NEAR(run.layer.GetWorking().scaleY, c.sy, 1e-3) << (c.params ? c.params : "null");
  }
  // Fit mode 0 where the frame's aspect is not the description's fits as 2.
  LayerRun zero(this, "{\"st\":0}");
  qorRenderFrame f;
  f.inTexture = in;
  f.targetTexture = out;
  f.width = w;
  f.height = h;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  EffectRenderParam p;
  p.aspect = "16v9";
  EXPECT_EQ(zero.layer.Rend(&f, &p, &info), qor::kOk);
  EXPECT_NEAR(zero.layer.GetWorking().scaleX, 3.1605f, 1e-3);
}

// A track of 960 x 540 in a 1920 x 1080 scene draws at half size, and
// "transX" 480 scene pixels moves it right by a quarter of the frame.
TEST_F(EffectTransformTest, TrackInsideScene) {
  const int w = 64, h = 36;
  const Pixels src = Solid(w, h, 0, 200, 100);
  auto r = Make(
      "{\"sceneWidth\":1920,\"sceneHeight\":1080,\"tracks\":[{\"width\":960,\"height\":540,"
      "\"layers\":{\"transform\":{\"transX\":{\"c\":\"480\"},\"st\":0}}}]}");
  const Pixels out = Draw(*r, src, w, h, Param(w, h)).out;
  EXPECT_TRUE(PixelNear(At(out, w, 48, 18), 0, 200, 100, 255));
  EXPECT_TRUE(PixelNear(At(out, w, 34, 10), 0, 200, 100, 255));
  EXPECT_TRUE(PixelNear(At(out, w, 16, 18), 0, 0, 0, 0));
  EXPECT_TRUE(PixelNear(At(out, w, 48, 4), 0, 0, 0, 0));
  EXPECT_TRUE(PixelNear(At(out, w, 48, 31), 0, 0, 0, 0));

  GLuint in = Texture(w, h), tex = Texture(w, h), fbo = Framebuffer();
  EffectLayerRendInfo info;
  info.inputWidth = w;
  info.inputHeight = h;
  info.outputWidth = 960;
  info.outputHeight = 540;
  info.sceneWidth = 1920;
  info.sceneHeight = 1080;
  LayerRun run(this, "{\"transX\":{\"c\":\"480\"},\"st\":0}");
  ASSERT_EQ(run.Rend(in, tex, fbo, w, h, info), qor::kOk);
  EXPECT_NEAR(run.layer.GetWorking().trackScaleX, 0.5f, 1e-6);
  EXPECT_NEAR(run.layer.GetWorking().trackScaleY, 0.5f, 1e-6);
  EXPECT_NEAR(run.layer.GetWorking().transX, 0.5f, 1e-6);
}

TEST_F(EffectTransformTest, GroupTransform) {
  const int w = 64, h = 36;
  GLuint in = Texture(w, h), tex = Texture(w, h), fbo = Framebuffer();
  EffectLayerRendInfo info;
  info.inputWidth = w;
  info.inputHeight = h;
  info.outputWidth = info.sceneWidth = 1920;
  info.outputHeight = info.sceneHeight = 1080;
  LayerRun run(this, "{\"transX\":{\"c\":\"100\"},\"rotationZ\":{\"c\":\"10\"},\"st\":0}",
               "{\"transform\":{\"rotationZ\":{\"c\":\"90\"},\"transY\":{\"c\":\"54\"}},\"copy\":{}}");
  ASSERT_EQ(run.result, qor::kOk);
  EXPECT_EQ(run.layer.GetGroupParams().size(), 10u);
  ASSERT_EQ(run.Rend(in, tex, fbo, w, h, info), qor::kOk);
  const auto wk = run.layer.GetWorking();
  EXPECT_NEAR(wk.rotationZ, 100.0f, 1e-4);
  EXPECT_NEAR(wk.transX, 0.0f, 1e-4);
  EXPECT_NEAR(wk.transY, (100.0f + 54.0f) / 1080.0f * 2.0f, 1e-4);

  // A group whose first member is not "transform" changes nothing.
  LayerRun other(this, "{\"transX\":{\"c\":\"100\"},\"st\":0}",
                 "{\"copy\":{},\"transform\":{\"rotationZ\":{\"c\":\"90\"}}}");
  ASSERT_EQ(other.Rend(in, tex, fbo, w, h, info), qor::kOk);
  EXPECT_NEAR(other.layer.GetWorking().transX, 100.0f / 1920.0f * 2.0f, 1e-5);
  EXPECT_NEAR(other.layer.GetWorking().rotationZ, 0.0f, 1e-6);
  EXPECT_EQ(other.layer.SetGroupTransform(nullptr), -1);
}

// A group's transform reaches every transform layer of its tracks through
// the description.
TEST_F(EffectTransformTest, GroupRotationInDescription) {
  const int w = 64, h = 36;
  const Pixels src = Quadrants(w, h);
  auto grouped = Make(
      "{\"sceneWidth\":64,\"sceneHeight\":36,\"trackGroup\":[{\"layers\":{\"transform\":{\"rotationZ\":{\"c\":\"90\"}}}"
      ","
      "\"tracks\":[{\"layers\":{\"transform\":{\"st\":0}}}]}]}");
  auto direct = Make("{\"tracks\":[{\"layers\":{\"transform\":{\"rotationZ\":{\"c\":\"90\"},\"st\":0}}}]}");
  EXPECT_TRUE(Near(Draw(*grouped, src, w, h, Param(w, h)).out, Draw(*direct, src, w, h, Param(w, h)).out));
}

TEST_F(EffectTransformTest, MissingProgramAndNullNode) {
  LogCapture log;
  LayerRun ok(this, nullptr);
  EXPECT_EQ(ok.result, qor::kOk);
  EXPECT_EQ(ok.layer.GetOrder(), 99);
  EXPECT_EQ(ok.layer.GetName(), "transform");
  GLuint in = Texture(8, 8), out = Texture(8, 8), fbo = Framebuffer();
  EffectLayerRendInfo info;
  info.inputWidth = 0;  // a zero source size: no fitting, no division by zero
  info.inputHeight = 0;
  EXPECT_EQ(ok.Rend(in, out, fbo, 8, 8, info), qor::kOk);
}

}  // namespace
