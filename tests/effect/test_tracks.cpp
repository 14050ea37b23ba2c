// Track descriptions drawn in a GL 3.3 core context: the copy layer, the
// layer factory's fallback, the blend modes, the intensity mix, several
// tracks, each track key, and descriptions that are malformed on purpose.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/BaseOpengl.h"
#include "core/Result.h"
#include "effect/EffectLayerFactory.h"
#include "effect/TracksFixture.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"

using namespace qor_effect;
using namespace effect_test;
using velmo_test::LogCapture;

namespace {

using EffectTracksTest = TracksTest;

// A copy layer reproduces its input upright with its alpha, through any
// number of ping-pong passes.
TEST_F(EffectTracksTest, CopyChainsReproduceInput) {
  const int w = 16, h = 12;
  const Pixels src = Quadrants(w, h, 100);
  for (int n : {1, 2, 3, 4, 100}) {
    // Repeated "layers" members append.
    std::string tracks = "{\"tracks\":[{";
    for (int i = 0; i < n; ++i) tracks += std::string(i ? "," : "") + "\"layers\":{\"copy\":{}}";
    tracks += "}]}";
    int32_t res = -1;
    auto r = Make(tracks, &res);
    ASSERT_EQ(res, qor::kOk);
    ASSERT_EQ(r->GetTracks().size(), 1u);
    ASSERT_EQ(r->GetTracks()[0]->GetLayers().size(), (size_t)n);
    Run run = Draw(*r, src, w, h, Param(w, h));
    EXPECT_EQ(run.result, qor::kOk);
    EXPECT_TRUE(Near(run.out, src)) << n << " layers";
  }
}

TEST_F(EffectTracksTest, FactoryFallsBackToCopy) {
  const struct {
    const char* name;
    const char* kind;
    bool logs;
  } cases[] = {{"copy", "copy", false},
               {"transform", "transform", false},
               {"Transform", "copy", true},
               {"merge", "copy", true},
               {"gaussianBlur", "gaussianBlur", false},
               {"opticalCompensation", "copy", true},
               {"", "copy", true},
               {"noSuchLayer", "copy", true}};
  cJSON* node = cJSON_CreateObject();
  for (const auto& c : cases) {
    LogCapture log;
    EffectLayerConfig lc;
    lc.node = node;
    lc.folder = dir_.path();
    auto layer = CreateLayer(c.name, lc);
    ASSERT_TRUE(layer) << c.name;
    EXPECT_EQ(layer->GetName(), c.kind) << c.name;
    EXPECT_EQ(LogCapture::Count(std::string("do not support layer:") + c.name), c.logs ? 1 : 0) << c.name;
  }
  cJSON_Delete(node);
  // A copy layer without a parameter object fails its Init.
  LogCapture log;
  EffectLayerConfig none;
  EXPECT_FALSE(CreateLayer("copy", none));
  EXPECT_TRUE(LogCapture::Has("init copy failed"));
  EXPECT_TRUE(LogCapture::Has("init layer(copy) failed,ret:-2146435071"));
}

TEST_F(EffectTracksTest, LayerOrderAndDefaultLayer) {
  auto r = Make(
      "{\"tracks\":[{\"layers\":{\"transform\":{},\"a\":{},\"copy\":{}}},{\"width\":10},"
      "{\"layers\":{\"copy\":{}},\"layers\":{\"transform\":{}},\"layers\":{\"copy\":{}}}]}");
  ASSERT_EQ(r->GetTracks().size(), 3u);
  auto names = [](const EffectTrack& t) {
    std::vector<std::string> n;
    for (const auto& l : t.GetLayers()) n.push_back(l->GetName());
    return n;
  };
  EXPECT_EQ(names(*r->GetTracks()[0]), (std::vector<std::string>{"copy", "copy", "transform"}));
  EXPECT_EQ(names(*r->GetTracks()[1]), std::vector<std::string>{"transform"});
  EXPECT_EQ(names(*r->GetTracks()[2]), (std::vector<std::string>{"copy", "copy", "transform"}));
}

// Blend modes with the first track's picture A below and the second
// frame's picture B on top.
TEST_F(EffectTracksTest, BlendModes) {
  const int w = 8, h = 8;
  const Pixels a = Solid(w, h, 200, 100, 50), b = Solid(w, h, 100, 150, 250);
  const struct {
    const char* mode;
    int value;
    int r, g, bl;
  } cases[] = {
      {"normal", 0, 100, 150, 250},     {"none", -1, 100, 150, 250},       {"add", 1, 255, 250, 255},
      {"multiply", 3, 78, 59, 49},      {"screen", 2, 222, 191, 251},      {"darken", 5, 100, 100, 50},
      {"lighten", 6, 200, 150, 250},    {"difference", 7, 100, 50, 200},   {"subtract", 10, 100, 0, 0},
      {"exclusion", 13, 143, 132, 202}, {"overlay", 4, 188, 118, 98},      {"hardLight", 9, 157, 127, 247},
      {"softLight", 8, 191, 111, 111},  {"vividLight", 11, 185, 121, 255}, {"dodge", 12, 255, 243, 255},
      {"hardMix", 14, 255, 0, 255},
  };
  for (const auto& c : cases) {
    auto r = Make(std::string("{\"tracks\":[{\"layers\":{\"copy\":{}}},{\"src\":\"_1\",\"layers\":{\"copy\":{}},"
                              "\"merge_type\":\"") +
                  c.mode + "\"}]}");
    ASSERT_EQ(r->GetTracks().size(), 2u);
    EXPECT_EQ(r->GetTracks()[1]->GetMergeParam().mergeType, c.value) << c.mode;
    Run run = Draw(*r, a, w, h, Param(w, h), &b);
    EXPECT_TRUE(PixelNear(At(run.out, w, 3, 3), c.r, c.g, c.bl, 255)) << c.mode;
  }
  // Without a second frame "_1" reads the first: A over A.
  auto r = Make("{\"tracks\":[{\"src\":\"_1\",\"layers\":{\"copy\":{}}}]}");
  EXPECT_TRUE(Near(Draw(*r, a, w, h, Param(w, h)).out, a));
}

TEST_F(EffectTracksTest, MergeTypeNames) {
  LogCapture log;
  auto r = Make(
      "{\"tracks\":[{},{\"merge_type\":\"hardMix\"},{\"merge_type\":\"multiply\",\"merge_type\":\"Multiply\"},"
      "{\"merge_type\":4}]}");
  ASSERT_EQ(r->GetTracks().size(), 4u);
  EXPECT_EQ(r->GetTracks()[0]->GetMergeParam().mergeType, 0);
  EXPECT_EQ(r->GetTracks()[1]->GetMergeParam().mergeType, 14);
  EXPECT_EQ(r->GetTracks()[2]->GetMergeParam().mergeType, 3);
  EXPECT_EQ(r->GetTracks()[3]->GetMergeParam().mergeType, 0);
  EXPECT_EQ(LogCapture::Count("do not support merge type:Multiply"), 1);
}

// One track that shrinks the picture to half its width: outside it the
// effect is transparent, so the mix with the unprocessed picture shows.
TEST_F(EffectTracksTest, IntensityMixesInsideTheVideoRectangle) {
  const int w = 32, h = 18;
  const Pixels src = Solid(w, h, 200, 100, 40);
  auto r = Make("{\"tracks\":[{\"layers\":{\"transform\":{\"scaleX\":{\"c\":\"0.5\"}}}}]}");
  const struct {
    float intensity;
    RECTF video;
    int edgeL[4], edgeR[4];
  } cases[] = {
      {1.0f, RECTF(), {0, 0, 0, 0}, {0, 0, 0, 0}},
      {0.0f, RECTF(), {200, 100, 40, 255}, {200, 100, 40, 255}},
      {0.5f, RECTF(), {100, 50, 20, 128}, {100, 50, 20, 128}},
      {0.0f, RECTF(0.0f, 0.0f, 0.5f, 1.0f), {200, 100, 40, 255}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Run run = Draw(*r, src, w, h, Param(w, h, 0, 1000, c.intensity), nullptr, c.video);
    EXPECT_TRUE(PixelNear(At(run.out, w, w / 2, h / 2), 200, 100, 40, 255)) << c.intensity;
    const int* l = c.edgeL;
    const int* rt = c.edgeR;
    EXPECT_TRUE(PixelNear(At(run.out, w, 1, h / 2), l[0], l[1], l[2], l[3])) << c.intensity;
    EXPECT_TRUE(PixelNear(At(run.out, w, w - 2, h / 2), rt[0], rt[1], rt[2], rt[3])) << c.intensity;
  }
}

// With two tracks only the last mixes with the unprocessed picture: the
// first leaves the edges transparent, the second copies what the target
// holds ("_2") and replaces it ("none"), mixed half with the input.
TEST_F(EffectTracksTest, OnlyLastTrackMixes) {
  const int w = 32, h = 18;
  const Pixels src = Solid(w, h, 200, 100, 40);
  auto r = Make(
      "{\"tracks\":[{\"layers\":{\"transform\":{\"scaleX\":{\"c\":\"0.5\"}}}},"
      "{\"src\":\"_2\",\"layers\":{\"copy\":{}},\"merge_type\":\"none\"}]}");
  ASSERT_EQ(r->GetTracks()[1]->GetInputIndex(), 2);
  Run run = Draw(*r, src, w, h, Param(w, h, 0, 1000, 0.5f));
  EXPECT_TRUE(PixelNear(At(run.out, w, 1, h / 2), 100, 50, 20, 128));
  EXPECT_TRUE(PixelNear(At(run.out, w, w / 2, h / 2), 200, 100, 40, 255));
}

TEST_F(EffectTracksTest, BackgroundColour) {
  const int w = 16, h = 9;
  const Pixels clear = Solid(w, h, 0, 0, 0, 0);
  const struct {
    const char* bg;
    bool has;
    int px[4];
  } cases[] = {{"\"0,0,1,1\"", true, {0, 0, 255, 255}},
               {"\" 0 , 1 ,0,1,9\"", true, {0, 255, 0, 255}},
               {"\"1,2\"", false, {0, 0, 0, 0}},
               {"[1,1,1,1]", false, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    auto r = Make(std::string("{\"tracks\":[{\"layers\":{\"copy\":{}},\"bgColor\":") + c.bg + "}]}");
    ASSERT_EQ(r->GetTracks().size(), 1u) << c.bg;
    EXPECT_EQ(r->GetTracks()[0]->GetMergeParam().hasBgColor, c.has) << c.bg;
    Run run = Draw(*r, clear, w, h, Param(w, h));
    EXPECT_TRUE(PixelNear(At(run.out, w, 4, 4), c.px[0], c.px[1], c.px[2], c.px[3])) << c.bg;
  }
}

TEST_F(EffectTracksTest, TrackKeysAndTiming) {
  LogCapture log;
  auto r = Make(
      "{\"tracks\":["
      "{\"sMS\":1000,\"durMS\":2000},"                                                      // 0
      "{\"sMS\":1000,\"durMS\":2000,\"rep\":true},"                                         // 1
      "{\"repeatIntervalMS\":500,\"durMS\":1000},"                                          // 2
      "{\"repeatInterval\":\" 500x\",\"eMS\":1000},"                                        // 3
      "{\"runByF\":1,\"sF\":0.5,\"cafLoopMode\":\"repeatLastFrame\"},"                      // 4
      "{\"durMS\":0,\"rep\":1},"                                                            // 5: a loop of 0 ms
      "{\"durMS\":1000,\"repeatIntervalMS\":-1000},"                                        // 6: a period of 0 ms
      "{\"src\":\"_2\",\"stretch\":\"1\",\"width\":640,\"height\":360,\"cafLoopMode\":5},"  // 7
      "{\"src\":\"../outside\",\"tType\":\"nearest\",\"stretch\":\"yes\",\"rep\":\"1\"},"   // 8
      "{\"src\":\"pics\",\"tType\":\"nearest\"}"                                            // 9
      "]}");
  ASSERT_EQ(r->GetTracks().size(), 10u);
  auto T = [&](int i) { return r->GetTracks()[i]; };
  const struct {
    int track;
    int32_t time;
    bool active;
    int32_t mapped;
  } maps[] = {
      {0, 999, false, 0},   {0, 1000, true, 0},   {0, 3000, true, 2000}, {0, 3001, false, 0},   {1, 2999, true, 1999},
      {1, 3000, true, 0},   {1, 500, false, 0},   {2, 999, true, 999},   {2, 1000, true, 1000}, {2, 1200, false, 0},
      {2, 1600, true, 100}, {3, 1600, true, 100}, {3, 1400, false, 0},   {3, 0, true, 0},       {5, 700, true, 700},
      {6, 700, true, 700},  {6, 1700, false, 0},
  };
  for (const auto& m : maps) {
    int32_t t = m.time;
    EXPECT_EQ(T(m.track)->MapTime(&t), m.active) << "track " << m.track << " at " << m.time;
    if (!m.active) continue;
    EXPECT_EQ(t, m.mapped) << "track " << m.track << " at " << m.time;
  }
  EXPECT_EQ(T(3)->GetRepeatInterval(), 500);
  EXPECT_TRUE(T(4)->IsRunByFactor());
  EXPECT_FALSE(T(4)->IsInFactorRange(0.4999f));
  EXPECT_TRUE(T(4)->IsInFactorRange(0.5f));
  EXPECT_TRUE(T(4)->IsInFactorRange(1.0f));
  EXPECT_EQ(T(4)->GetLoopModeValue(), 1);
  EXPECT_EQ(T(0)->GetLoopModeValue(), 2);
  EXPECT_EQ(T(7)->GetLoopModeValue(), 0);
  EXPECT_TRUE(T(7)->IsStretch());
  EXPECT_EQ(T(7)->GetInputIndex(), 2);
  EXPECT_EQ(T(7)->GetWidth(), 640);
  EXPECT_EQ(T(7)->GetHeight(), 360);
  EXPECT_FALSE(T(8)->IsStretch());
  EXPECT_FALSE(T(8)->IsLoop());
  EXPECT_FALSE(T(8)->HasExternalSource());
  EXPECT_EQ(T(8)->GetExternalFilter(), GL_NEAREST);
  EXPECT_TRUE(LogCapture::Has("path ../outside leaves the package folder"));
  EXPECT_TRUE(T(9)->HasExternalSource());
  EXPECT_EQ(T(9)->GetExternalPath(), dir_.file("pics"));
  EXPECT_TRUE(LogCapture::Has("ext input (" + dir_.file("pics") + ") error"));
}

// What each layer sees of the time, shown by a transform layer whose
// opacity follows the time (0 at 0 ms, 1 at 3000 ms).
TEST_F(EffectTracksTest, LayerTimeAndActivity) {
  const int w = 16, h = 9;
  const Pixels src = Solid(w, h, 10, 200, 30);
  const std::string fade = "\"layers\":{\"transform\":{\"opacity\":{\"k\":\"0,3000;0,1\"},\"st\":0}}";
  const struct {
    std::string track;
    int32_t time, duration;
    int32_t result;
    int alpha;
  } cases[] = {
      {"{" + fade + ",\"durMS\":6000}", 1500, 6000, qor::kOk, 128},
      // Without a window the track is active at 0 ms only.
      {"{" + fade + "}", 0, 6000, qor::kOk, 0},
      {"{" + fade + "}", 1, 6000, qor::kEnd, 0},
      {"{" + fade + ",\"stretch\":\"true\",\"durMS\":3000}", 3000, 6000, qor::kOk, 128},
      {"{" + fade + ",\"durMS\":3000}", 3000, 6000, qor::kOk, 255},
      {"{" + fade + ",\"durMS\":3000}", 3001, 6000, qor::kEnd, 0},
      {"{" + fade + ",\"sMS\":1500,\"durMS\":3000}", 3000, 6000, qor::kOk, 128},
      // Stretch on a 0 ms item leaves the time as it is.
      {"{" + fade + ",\"stretch\":\"true\",\"durMS\":3000}", 1500, 0, qor::kOk, 128},
      // Run by factor: inactive below "sF"; the layers see the time unmapped.
      {"{" + fade + ",\"runByF\":true,\"sF\":0.5,\"sMS\":9000}", 1500, 6000, qor::kEnd, 0},
      {"{" + fade + ",\"runByF\":true,\"sF\":0.5,\"sMS\":9000}", 3000, 6000, qor::kOk, 1},
  };
  for (const auto& c : cases) {
    auto r = Make("{\"tracks\":[" + c.track + "]}");
    ASSERT_EQ(r->GetTracks().size(), 1u);
    // RendTracks answers 0 whatever the track did; the track's own answer
    // is checked separately.
    Run run = Draw(*r, src, w, h, Param(w, h, c.time, c.duration));
    EXPECT_EQ(run.result, qor::kOk);
    EffectRenderParam p = Param(w, h, c.time, c.duration);
    GLuint in = Texture(w, h, &src), out = Texture(w, h);
    qorRenderFrame f = Frame(in, out, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, f.targetFbo);
    EXPECT_EQ(r->GetTracks()[0]->Rend({&f, nullptr}, &p, EffectTrackRendInfo{true, 0, 0}), c.result) << c.track;
    EXPECT_EQ(p.drawn, c.result == qor::kOk);
    const uint8_t* px = At(run.out, w, w / 2, h / 2);
    // The run-by-factor case evaluates keys over 0..3000 at a progress of
    // 0.5: almost transparent.
    EXPECT_NEAR(px[3], c.alpha, 2) << c.track << " at " << c.time;
    if (c.alpha > 2) {
      EXPECT_NEAR(px[1], 200, 2);
    }
  }
}

TEST_F(EffectTracksTest, DescriptionStructure) {
  const struct {
    const char* desc;
    int32_t result;
    size_t tracks;
  } cases[] = {
      {"{\"tracks\":[{}],\"track\":[{},{}]}", qor::kOk, 3},
      {"{\"tracks\":{\"a\":{},\"b\":{}}}", qor::kOk, 2},
      {"{\"Tracks\":[{}]}", qor::kOk, 0},
      {"{\"trackGroup\":[{\"TRACK\":[{}],\"Tracks\":[{},{}]}]}", qor::kOk, 1},
      {"{\"trackGroup\":[{\"tracks\":[{},{}]}]}", qor::kOk, 2},
      {"{\"trackGroup\":[{\"layers\":{}},5,[1],{\"track\":[{}]}]}", qor::kOk, 1},
      {"{\"tracks\":[5,\"x\",[],{},null]}", qor::kOk, 1},
      {"{\"sceneWidth\":1920,\"sceneHeight\":1080}", qor::kOk, 0},
      {"[{\"tracks\":[{}]}]", qor::kErrPackage, 0},
      {"\"text\"", qor::kErrPackage, 0},
      {"{\"tracks\":[{}]", qor::kErrPackage, 0},
      {"", qor::kErrPackage, 0},
  };
  for (const auto& c : cases) {
    int32_t res = -1;
    auto r = Make(c.desc, &res);
    EXPECT_EQ(res, c.result) << c.desc;
    EXPECT_EQ(r->GetTracks().size(), c.tracks) << c.desc;
  }
  auto scene = Make("{\"sceneWidth\":1920,\"sceneHeight\":1080}");
  EXPECT_EQ(scene->GetSceneWidth(), 1920);
  EXPECT_EQ(scene->GetSceneHeight(), 1080);
  // No track at all: a transparent target.
  const Pixels src = Solid(8, 8, 255, 255, 255);
  EXPECT_TRUE(Near(Draw(*scene, src, 8, 8, Param(8, 8)).out, Solid(8, 8, 0, 0, 0, 0)));
  // The empty-folder case.
  EffectRndConfig config;
  config.description = "{}";
  EffectTracksRnd r;
  EXPECT_EQ(r.Init(config), qor::kErrPackage);
  EXPECT_EQ(r.GetName(), "effect_tracks");
}

// Values of the wrong JSON type count as absent, and nothing crashes.
TEST_F(EffectTracksTest, HostileValues) {
  LogCapture log;
  const int w = 16, h = 9;
  const Pixels src = Quadrants(w, h);
  auto r = Make(
      "{\"tracks\":[{\"src\":5,\"merge_type\":3,\"stretch\":true,\"bgColor\":null,\"tType\":1,"
      "\"repeatInterval\":7,\"sMS\":\"100\",\"sF\":\"0.5\",\"rep\":\"yes\",\"ext_src_param\":[1,2],"
      "\"cafLoopMode\":{},\"layers\":{\"copy\":{\"c\":5},\"transform\":{\"opacity\":{\"c\":1},\"scaleX\":[1],"
      "\"st\":\"2\",\"rotationZ\":{\"k\":7,\"m\":\"x\"}}}}]}");
  ASSERT_EQ(r->GetTracks().size(), 1u);
  const auto& t = r->GetTracks()[0];
  EXPECT_EQ(t->GetInputIndex(), 0);
  EXPECT_FALSE(t->HasExternalSource());
  EXPECT_FALSE(t->IsStretch());
  EXPECT_EQ(t->GetStart(), 0);
  EXPECT_EQ(t->GetRepeatInterval(), 0);
  EXPECT_EQ(t->GetLoopModeValue(), 0);
  Run run = Draw(*r, src, w, h, Param(w, h));
  EXPECT_TRUE(Near(run.out, src));
}

}  // namespace

// A track's external "src" folder of pictures: the frame for the track's
// time follows "sourceFrameRate" and "cafLoopMode", and the picture is what
// the track's layers draw.
TEST_F(EffectTracksTest, ExternalPictureSource) {
  const int w = 16, h = 8;
  ASSERT_EQ(mkdir(dir_.file("pics").c_str(), 0755), 0);
  // Eight pictures whose red level is 30 times the frame number.
  ASSERT_EQ(velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=black:s=16x8:r=25", "-vf", "format=rgb24,geq=r='N*30':g=20:b=40",
                                    "-frames:v", "8", "-start_number", "1", dir_.file("pics") + "/%d.png"}),
            0);
  const struct {
    const char* loop;
    int32_t time;
    int red;
  } cases[] = {
      {"repeatLastFrame", 0, 0},      {"repeatLastFrame", 100, 30}, {"repeatLastFrame", 250, 90},
      {"repeatLastFrame", 2000, 210}, {"repeat", 2000, 180},        {"other", 2000, 0},
  };
  const Pixels src = Solid(w, h, 255, 255, 255);
  for (const auto& c : cases) {
    auto r =
        Make(std::string("{\"tracks\":[{\"src\":\"pics\",\"durMS\":5000,\"sourceFrameRate\":10,\"cafLoopMode\":\"") +
             c.loop + "\",\"layers\":{\"copy\":{}}}]}");
    ASSERT_EQ(r->GetTracks().size(), 1u);
    Run run = Draw(*r, src, w, h, Param(w, h, c.time, 5000));
    EXPECT_TRUE(PixelNear(At(run.out, w, 3, 3), c.red, 20, 40, 255)) << c.loop << " at " << c.time;
  }
}

// A track's external "src" folder holding a clip: the frame follows the
// clip's own rate rather than "sourceFrameRate", and the request that
// converts a frame still lets the track draw into the frame's target.
TEST_F(EffectTracksTest, ExternalVideoSource) {
  const int w = 32, h = 16;
  ASSERT_EQ(mkdir(dir_.file("vid").c_str(), 0755), 0);
  // Grey frames (neutral chroma, so no colour matrix matters) whose luma is
  // 40 + 8 x the frame number: full-range grey 1.164 x (24 + 8 n).
  ASSERT_EQ(velmo_test::RunProgram({"ffmpeg",
                                    "-hide_banner",
                                    "-loglevel",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "color=c=black:s=32x16:r=25",
                                    "-vf",
                                    "format=yuv420p,geq=lum='40+N*8':cb=128:cr=128",
                                    "-frames:v",
                                    "30",
                                    "-c:v",
                                    "libx264",
                                    "-g",
                                    "25",
                                    "-pix_fmt",
                                    "yuv420p",
                                    dir_.file("vid") + "/clip.mp4"}),
            0);
  const struct {
    int32_t time;
    int index;
  } cases[] = {{0, 0}, {400, 10}, {800, 20}, {360, 9}};
  const Pixels src = Solid(w, h, 255, 255, 255);
  for (const auto& c : cases) {
    auto r = Make("{\"tracks\":[{\"src\":\"vid\",\"durMS\":5000,\"sourceFrameRate\":10,\"layers\":{\"copy\":{}}}]}");
    ASSERT_EQ(r->GetTracks().size(), 1u);
    Run run = Draw(*r, src, w, h, Param(w, h, c.time, 5000));
    const int grey = (int)std::lround(1.164 * (24 + 8 * c.index));
    EXPECT_TRUE(PixelNear(At(run.out, w, 5, 5), grey, grey, grey, 255, 3)) << "at " << c.time;
  }
}

namespace {

// The merge both ways: in plain code (the software renderer's path) and by
// its programs, on pictures with ramps, checkers and partial alpha, for the
// modes the plain code takes, at intensities 0, 0.5 and 1, over the whole
// frame and a part of it. The first track merges onto the transparent
// target, the second (a rotated, shrunk picture, transparent at its edges)
// onto the first's result. Both ways agree within 1 level: the plain code
// does the programs' float arithmetic, but the rasteriser may fuse or
// reorder a multiply-add and round a level that lands on a half the other
// way. The target holds other pixels before, which the tracks renderer
// clears (or which the first merge writes over).
class MergeBothWaysTest : public TracksTest {
 protected:
  void TearDown() override {
    GLSetSoftwareRendererOverride(-1);  // also after a failed assertion
    TracksTest::TearDown();
  }
};

// A ramp in x and y with alpha from 0 to 255 across the picture.
Pixels Ramp(int w, int h) {
  Pixels px((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(x * 255 / (w - 1));
      p[1] = (uint8_t)(y * 255 / (h - 1));
      p[2] = (uint8_t)((x * 7 + y * 13) % 256);
      p[3] = (uint8_t)((x + y) * 255 / (w + h - 2));
    }
  return px;
}

// Checkers of 5-pixel squares in four colours and alphas 0, 90, 200, 255.
Pixels Checker(int w, int h) {
  static const uint8_t colours[4][4] = {{250, 20, 130, 255}, {10, 200, 60, 200}, {128, 128, 255, 90}, {77, 0, 3, 0}};
  Pixels px((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::copy(colours[(x / 5 + 2 * (y / 5)) % 4], colours[(x / 5 + 2 * (y / 5)) % 4] + 4,
                &px[((size_t)y * w + x) * 4]);
  return px;
}

// The largest difference of two pictures in levels and how many bytes differ.
std::pair<int, int> Difference(const Pixels& a, const Pixels& b) {
  int most = 0, count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = std::abs((int)a[i] - (int)b[i]);
    most = std::max(most, d);
    count += d != 0;
  }
  return {most, count};
}

TEST_F(MergeBothWaysTest, PlainCodeAgreesWithPrograms) {
  // Not a multiple of the vector width, so that row ends are covered too.
  const int w = 61, h = 37;
  const Pixels a = Ramp(w, h), b = Checker(w, h), old = Solid(w, h, 9, 99, 199, 123);
  const char* modes[] = {"none",   "normal",  "add",        "screen",   "multiply",
                         "darken", "lighten", "difference", "subtract", "exclusion"};
  // A part of the frame whose edges lie between pixel centres.
  const RECTF part(0.25f, 0.2f, 0.7f, 0.9f);
  int worst = 0;
  for (const char* mode : modes)
    for (const char* extra : {"", ",\"bgColor\":\"0.2,0.4,0.6,0.5\""})
      for (float intensity : {0.0f, 0.5f, 1.0f})
        for (const RECTF& video : {RECTF(), part}) {
          auto r = Make(std::string("{\"tracks\":[{\"layers\":{\"copy\":{}},\"merge_type\":\"") + mode +
                        "\"},{\"src\":\"_1\",\"layers\":{\"transform\":{\"scaleX\":{\"c\":\"0.8\"},\"scaleY\":{\"c\":"
                        "\"0.8\"},\"rotationZ\":{\"c\":\"10\"}}},\"merge_type\":\"" +
                        mode + "\"" + extra + "}]}");
          ASSERT_EQ(r->GetTracks().size(), 2u);
          Pixels out[2];
          for (int way : {0, 1}) {
            GLSetSoftwareRendererOverride(way);
            GLuint in = Texture(w, h, &a), in2 = Texture(w, h, &b), target = Texture(w, h, &old);
            qorRenderFrame f = Frame(in, target, w, h);
            f.dstRect = video;
            qorRenderFrame f2 = f;
            f2.inTexture = in2;
            EffectRenderParam param = Param(w, h, 0, 1000, intensity);
            ASSERT_EQ(r->RendTracks(&f, &f2, &param), qor::kOk);
            out[way] = ReadTexture(target, w, h);
          }
          const std::pair<int, int> d = Difference(out[0], out[1]);
          worst = std::max(worst, d.first);
          EXPECT_LE(d.first, 1) << mode << extra << " intensity " << intensity << " part " << video.left << ": "
                                << d.second << " bytes differ";
        }
  GLSetSoftwareRendererOverride(-1);
  RecordProperty("largest difference", worst);
}

// The clear of the target moves to the track that draws: a track that reads
// the target ("_2"), a track that is not active, or a merge the plain code
// does not take, still sees or leaves a transparent target, both ways.
TEST_F(MergeBothWaysTest, TargetIsClearedWhereTheMergeDoesNotCoverIt) {
  const int w = 24, h = 16;
  const Pixels a = Ramp(w, h), old = Solid(w, h, 9, 99, 199, 123);
  const struct {
    const char* description;
    int32_t time;
  } cases[] = {
      {"{\"tracks\":[{\"src\":\"_2\",\"layers\":{\"copy\":{}},\"merge_type\":\"multiply\"}]}", 0},
      {"{\"tracks\":[{\"layers\":{\"copy\":{}},\"merge_type\":\"multiply\",\"sMS\":500,\"durMS\":100}]}", 0},
      {"{\"tracks\":[{\"layers\":{\"copy\":{}},\"merge_type\":\"softLight\"}]}", 0},
      {"{\"tracks\":[{\"layers\":{\"copy\":{}},\"merge_type\":\"multiply\"}]}", 0},
  };
  for (const auto& c : cases) {
    auto r = Make(c.description);
    ASSERT_EQ(r->GetTracks().size(), 1u);
    Pixels out[2];
    for (int way : {0, 1}) {
      GLSetSoftwareRendererOverride(way);
      GLuint in = Texture(w, h, &a), target = Texture(w, h, &old);
      qorRenderFrame f = Frame(in, target, w, h);
      EffectRenderParam param = Param(w, h, c.time);
      r->Rend(&f, &param);
      out[way] = ReadTexture(target, w, h);
    }
    // "_2" copies the cleared target; an inactive track leaves it cleared;
    // the other two blend the input onto a transparent target: the input.
    const Pixels want =
        c.description == cases[0].description || c.description == cases[1].description ? Solid(w, h, 0, 0, 0, 0) : a;
    EXPECT_TRUE(Near(out[0], want, 1)) << c.description;
    EXPECT_TRUE(Near(out[1], want, 1)) << c.description;
  }
}

}  // namespace
