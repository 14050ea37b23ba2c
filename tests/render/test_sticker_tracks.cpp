// Sticker element tracks and the image transform effect, drawn on Mesa:
// pictures and videos made by the ffmpeg tool into packages written by the
// test, rendered through the image module record into a texture read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Result.h"
#include "render/ImageEffect.h"
#include "render/ImageResourceManager.h"
#include "render/ImageTrack.h"
#include "render/StickerPackage.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

using namespace qor;
using qor_image::CommonTrack;
using qor_image::ImageEffectRendInfo;
using qor_image::TransformEffect;
using velmo_test::LogCapture;
using velmo_test::TempDir;

namespace {

constexpr int kW = 128;
constexpr int kH = 72;

struct Rgba {
  int r, g, b, a;
};

// A picture of one colour (0xRRGGBB) made by the ffmpeg tool.
void MakePicture(const std::string& path, const char* colour, int size = 16) {
  const std::string lavfi =
      std::string("color=c=") + colour + ":s=" + std::to_string(size) + "x" + std::to_string(size);
  ASSERT_EQ(velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", lavfi,
                                    "-frames:v", "1", "-pix_fmt", "rgba", path}),
            0)
      << path;
}

// A one-second H.264 video of one colour at 10 fps.
void MakeVideo(const std::string& path, const char* colour) {
  const std::string lavfi = std::string("color=c=") + colour + ":s=32x32:r=10:d=1";
  ASSERT_EQ(velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", lavfi,
                                    "-c:v", "libx264", "-pix_fmt", "yuv420p", path}),
            0)
      << path;
}

// The frame's target: an RGBA texture on a framebuffer of its own.
struct Output {
  Output(int w = kW, int h = kH) : w(w), h(h) {
    tex = velmo_test::MakeRgbaTexture(w, h, nullptr, GL_LINEAR);
    glGenFramebuffers(1, &fbo);
  }
  ~Output() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  void Fill(float r, float g, float b, float a = 1.0f) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glViewport(0, 0, w, h);
    glDisable(GL_BLEND);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  Rgba At(int x, int y) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    unsigned char px[4];
    velmo_test::ReadPixelRGBA(x, y, px);
    return {px[0], px[1], px[2], px[3]};
  }
  Rgba Centre() { return At(w / 2, h / 2); }
  qorRenderFrame Frame(int64_t time) const {
    qorRenderFrame f;
    f.width = w;
    f.height = h;
    f.viewport[2] = w;
    f.viewport[3] = h;
    f.time = time;
    f.targetTexture = tex;
    f.targetFbo = fbo;
    return f;
  }
  int w, h;
  GLuint tex = 0, fbo = 0;
};

bool Near(const Rgba& got, const Rgba& want, int tolerance = 4) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string Text(const Rgba& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) +
         ")";
}

qorImageParam Param(int64_t itemDuration = 2000) {
  qorImageParam p;
  p.scaleX = p.scaleY = 1.0f;
  p.opacity = 1.0f;
  p.startTime = 0;
  p.endTime = itemDuration;
  return p;
}

// An image module on a package folder holding "config.json".
struct Module {
  explicit Module(const TempDir& dir) {
    EXPECT_EQ(qorCreateImageRnd(&rec, nullptr), kOk);
    path = dir.path();
  }
  ~Module() { qorDestroyImageRnd(&rec); }
  int32_t Init() {
    qorRndInitInfo info;
    info.path = path.c_str();
    return rec.Init(rec.handle, 0, &info);
  }
  int32_t Rend(Output& out, int64_t time, qorImageParam* p) {
    qorRenderFrame f = out.Frame(time);
    return rec.Rend(rec.handle, &f, p);
  }
  qor_image::TrackManager* Manager() {
    return dynamic_cast<CItemImageRnd*>(static_cast<CBaseObject*>(rec.handle))->GetManager();
  }
  CommonTrack* Track(size_t i) { return dynamic_cast<CommonTrack*>(Manager()->GetRoot()->GetChildren().at(i).get()); }
  qorRndModule rec;
  std::string path;
};

// A whole-scene element track description (scene 1280x720).
std::string FullTrack(const std::string& source, const std::string& extra = "") {
  return R"({"source":")" + source + R"(","width":1280,"height":720)" + extra + "}";
}

std::string Storyboard(const std::string& tracks, const std::string& extra = "") {
  return R"({"storyboard":{"sceneWidth":1280,"sceneHeight":720,"stickerDuration":2000)" + extra + R"(,"track":[)" +
         tracks + "]}}";
}

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

class StickerTracks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gl.ok()); }
  void TearDown() override { ImageResourceManager::Clear(); }
  velmo_test::GLContext gl;
};

// a, b and c at 10 fps: one picture per 100 ms, then nothing, the last one or
// the first again by loop mode; one picture shows whatever the mode.
TEST_F(StickerTracks, FrameForTime) {
  TempDir dir;
  MakePicture(dir.file("a.png"), "0xFF0000");
  MakePicture(dir.file("b.png"), "0x00FF00");
  MakePicture(dir.file("c.png"), "0x0000FF");
  const struct {
    const char* source;
    const char* loop;  // "cafLoopMode", or null
    int rate;
    std::vector<std::pair<int64_t, Rgba>> at;
  } cases[] = {
      {"c.png, b.png ,a.png",
       nullptr,
       10,
       {{0, kRed}, {99, kRed}, {100, kGreen}, {199, kGreen}, {299, kBlue}, {300, kBlack}}},
      {"a.png,b.png,c.png", "repeatLastFrame", 10, {{250, kBlue}, {300, kBlue}, {1999, kBlue}}},
      {"a.png,b.png,c.png", "repeat", 10, {{300, kRed}, {450, kGreen}, {1190, kBlue}}},
      {"b.png", nullptr, 10, {{0, kGreen}, {1500, kGreen}}},
      {"b.png", "repeatLastFrame", 10, {{1500, kGreen}}},
      {"b.png", "repeat", 10, {{1500, kGreen}}},
      // A negative frame number draws nothing.
      {"a.png,b.png,c.png", "repeat", -10, {{0, kRed}, {150, kBlack}}},
  };
  for (const auto& c : cases) {
    const std::string loop = c.loop ? std::string(R"(,"cafLoopMode":")") + c.loop + "\"" : "";
    ASSERT_TRUE(velmo_test::WriteFileText(
        dir.file("config.json"),
        Storyboard(FullTrack(c.source, R"(,"sourceFrameRate":)" + std::to_string(c.rate) + loop))));
    Module m(dir);
    ASSERT_EQ(m.Init(), 0) << c.source;
    Output out;
    for (const auto& a : c.at) {
      out.Fill(0, 0, 0);
      qorImageParam p = Param();
      EXPECT_EQ(m.Rend(out, a.first, &p), 0);
      const Rgba got = out.Centre();
      EXPECT_TRUE(Near(got, a.second)) << c.source << " " << (c.loop ? c.loop : "-") << " at " << a.first << ": "
                                       << Text(got);
    }
  }
}

// A video source after a comma, alone or with a second video whose red
// channel is the alpha; one name without a comma is a picture list.
TEST_F(StickerTracks, VideoSources) {
  TempDir dir;
  MakeVideo(dir.file("v.mp4"), "0xFF0000");
  MakeVideo(dir.file("white.mp4"), "0xFFFFFF");
  MakeVideo(dir.file("black.mp4"), "0x000000");
  const struct {
    const char* source;
    bool video, second;
    Rgba centre;  // over blue
  } cases[] = {
      {"v.mp4,", true, false, kRed},
      {"v.mp4,white.mp4", true, true, kRed},
      {"v.mp4,black.mp4", true, true, kBlue},
      {"v.mp4", false, false, {-1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"), Storyboard(FullTrack(c.source))));
    Module m(dir);
    ASSERT_EQ(m.Init(), 0) << c.source;
    CommonTrack* t = m.Track(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dynamic_cast<qor_image::ImageVideoTextures*>(t->GetFrames().get()) != nullptr, c.video) << c.source;
    EXPECT_EQ(t->GetSecondFrames() != nullptr, c.second) << c.source;
    if (c.centre.r < 0) continue;
    EXPECT_EQ(t->GetFrames()->GetFrameCount(), 10) << c.source;
    Output out;
    out.Fill(0, 0, 1);
    qorImageParam p = Param();
    EXPECT_EQ(m.Rend(out, 50, &p), 0);
    const Rgba got = out.Centre();
    EXPECT_TRUE(Near(got, c.centre, 12)) << c.source << ": " << Text(got);
  }
}

// The second of two tracks blends over the first and the item's points
// follow it; the blending modes read back as their formulas.
TEST_F(StickerTracks, TwoTracksAndBlending) {
  TempDir dir;
  MakePicture(dir.file("red.png"), "0xFF0000");
  MakePicture(dir.file("green.png"), "0x00FF00");
  MakePicture(dir.file("orange.png"), "0xFF8000");
  ASSERT_TRUE(velmo_test::WriteFileText(
      dir.file("config.json"),
      Storyboard(FullTrack("red.png") + R"(,{"source":"green.png","stickerCenterX":320,"width":640,"height":720})")));
  Module m(dir);
  ASSERT_EQ(m.Init(), 0);
  Output out;
  out.Fill(0, 0, 0);
  qorImageParam p = Param();
  for (float& v : p.outPoints) v = 99.0f;
  EXPECT_EQ(m.Rend(out, 0, &p), 0);
  EXPECT_TRUE(Near(out.At(16, kH / 2), kRed)) << Text(out.At(16, kH / 2));
  EXPECT_TRUE(Near(out.At(kW - 16, kH / 2), kGreen)) << Text(out.At(kW - 16, kH / 2));
  EXPECT_EQ(m.Track(1)->GetCenterX(), 320.0f);
  // The second track's quad spans the right half: x from 0 to 1, y from -1
  // to 1, the handle above its top edge's middle.
  const float want[10] = {0, 1, 1, 1, 1, -1, 0, -1, 0.5f, 1.25f};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(p.outPoints[i], want[i], 1e-4) << i;

  // Orange (255, 128, 0) blended over grey (128) by each mode.
  const struct {
    const char* mode;
    Rgba want;
  } modes[] = {{"normal", {255, 128, 0, 255}},
               {"add", {255, 255, 128, 255}},
               {"screen", {255, 192, 128, 255}},
               {"multiply", {128, 64, 0, 255}},
               {"unlisted", {255, 128, 0, 255}}};
  for (const auto& c : modes) {
    // A quad of half the output's width and height in the middle: the
    // grey around it stays as it was.
    ASSERT_TRUE(velmo_test::WriteFileText(
        dir.file("config.json"),
        Storyboard(std::string(R"({"source":"orange.png","width":640,"height":360,"blendingMode":")") + c.mode +
                   "\"}")));
    Module b(dir);
    ASSERT_EQ(b.Init(), 0);
    Output grey;
    grey.Fill(128 / 255.0f, 128 / 255.0f, 128 / 255.0f);
    qorImageParam q = Param();
    EXPECT_EQ(b.Rend(grey, 0, &q), 0);
    const Rgba got = grey.Centre();
    EXPECT_TRUE(Near(got, c.want, 3)) << c.mode << ": " << Text(got);
    for (const auto& xy : {std::make_pair(2, 2), std::make_pair(kW / 4 - 2, kH / 2), std::make_pair(kW - 1, kH - 1)})
      EXPECT_TRUE(Near(grey.At(xy.first, xy.second), {128, 128, 128, 255}, 0))
          << c.mode << " at " << xy.first << "," << xy.second << ": " << Text(grey.At(xy.first, xy.second));
    EXPECT_TRUE(Near(grey.At(kW / 4 + 2, kH / 2), c.want, 3)) << c.mode;
  }
}

// Track effects: "param" as a list of name and value, other effect names
// skipped, group transforms added to every track below.
TEST_F(StickerTracks, EffectDescriptions) {
  LogCapture log;
  TempDir dir;
  MakePicture(dir.file("red.png"), "0xFF0000");
  const std::string track = FullTrack(
      "red.png", R"(,"effect":[{"name":"blur"},{"name":"transform","param":[{"name":"opacity","value":"0.5"}]},)"
                 R"({"name":"transform","param":[{"name":"opacity","value":"0.1"}]}])");
  const std::string nested =
      R"(,"trackGroup":[{"track":[{"source":"red.png","stickerCenterX":500}],"effect":[{"name":"transform"}]}],)"
      R"("effect":[{"name":"transform","param":[{"name":"scaleX","value":"1"}]},{"name":"glow"}])";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"), Storyboard(track, nested)));
  Module m(dir);
  ASSERT_EQ(m.Init(), 0);
  EXPECT_EQ(LogCapture::Count("GroupTrack::parseParams"), 1);
  EXPECT_TRUE(LogCapture::Has("effect not found"));
  EXPECT_TRUE(LogCapture::Has("do not support effect:glow"));
  auto& children = m.Manager()->GetRoot()->GetChildren();
  ASSERT_EQ(children.size(), 2u);
  auto* group = dynamic_cast<qor_image::GroupTrack*>(children[0].get());
  ASSERT_NE(group, nullptr);
  auto* inner = dynamic_cast<CommonTrack*>(group->GetChildren().at(0).get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetEffect()->GetParamSetCount(), 3u);  // own, its group's, the root's
  TransformEffect* effect = m.Track(1)->GetEffect();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetParamSetCount(), 2u);
  EXPECT_FLOAT_EQ(effect->GetParam(0, "opacity", 0, 2000), 0.5f);  // the first transform entry

  Output out;
  out.Fill(0, 0, 0);
  qorImageParam p = Param();
  EXPECT_EQ(m.Rend(out, 0, &p), 0);
  const Rgba got = out.Centre();
  EXPECT_TRUE(Near(got, {128, 0, 0, 255}, 3)) << Text(got);

  const struct {
    const char* json;
    float opacity;
  } forms[] = {
      {R"({"param":[{"name":"opacity","value":"0.5"}]})", 0.5f},
      {R"({"param":[{"name":"opacity","value":0.25}]})", 0.25f},
      {R"({"param":{"opacity":"0.5"}})", 1.0f},
      {R"({"param":[{"name":"opacity","value":"0.5"},{"name":"opacity","value":"0.7"}]})", 0.5f},
      {R"({"animation":[{"paramName":"opacity","key":[{"time":0,"value":0},{"time":1000,"value":"1"}]}]})", 0.5f},
  };
  for (const auto& f : forms) {
    rapidjson::Document d;
    d.Parse(f.json);
    TransformEffect e(nullptr, "", "", 1280, 720);
    EXPECT_EQ(e.Init(&d), 0);
    EXPECT_FLOAT_EQ(e.GetParam(0, "opacity", 500, 2000), f.opacity) << f.json;
  }
}

// The centre of the four output corners.
void CentreOf(const qorImageParam& p, float* x, float* y) {
  *x = (p.outPoints[0] + p.outPoints[2] + p.outPoints[4] + p.outPoints[6]) / 4;
  *y = (p.outPoints[1] + p.outPoints[3] + p.outPoints[5] + p.outPoints[7]) / 4;
}

// The compose pass: the item's scale multiplies every set's offsets and
// anchors, its rotation and centre enter once; the points always start from
// the unit quad.
TEST_F(StickerTracks, TransformGeometry) {
  qorRenderFrame frame;
  frame.width = kW;
  frame.height = kH;
  frame.viewport[2] = kW;
  frame.viewport[3] = kH;
  auto make = [](const char* set0, const char* set1) {
    std::unique_ptr<TransformEffect> e(new TransformEffect(nullptr, "", "", 1280, 720));
    rapidjson::Document a, b;
    a.Parse(set0);
    b.Parse(set1);
    e->Init(&a);
    e->AddParamSet(&b);
    ImageEffectRendInfo& info = e->GetRendInfo();
    info.width = kW;
    info.height = kH;
    info.contentWidth = kW / 4.0f;
    info.contentHeight = kH / 4.0f;
    return e;
  };
  const struct {
    const char* set0;
    const char* set1;
  } cases[] = {
      {R"({"param":[{"name":"transX","value":"100"},{"name":"transY","value":"-50"}]})",
       R"({"param":[{"name":"transX","value":"60"}]})"},
      {R"({"param":[{"name":"anchorX","value":"200"},{"name":"rotationZ","value":"90"}]})",
       R"({"param":[{"name":"anchorY","value":"80"},{"name":"scaleX","value":"0.5"},{"name":"transY","value":"30"}]})"},
  };
  for (const auto& c : cases) {
    auto e = make(c.set0, c.set1);
    qorImageParam one = Param(), two = Param();
    two.scaleX = two.scaleY = 2.0f;
    e->UpdateGeometry(&frame, &one);
    e->UpdateGeometry(&frame, &two);
    float x1, y1, x2, y2;
    CentreOf(one, &x1, &y1);
    CentreOf(two, &x2, &y2);
    EXPECT_GT(std::fabs(x1) + std::fabs(y1), 0.05f) << c.set0;
    EXPECT_NEAR(x2, 2 * x1, 2e-4) << c.set0;
    EXPECT_NEAR(y2, 2 * y1, 2e-4) << c.set0;
  }

  // Two empty sets: the item's centre moves the quad once, its rotation
  // turns it once.
  auto e = make("{}", "{}");
  qorImageParam p = Param();
  p.centerX = 0.25f;
  p.centerY = -0.5f;
  p.rotation = 90.0f;
  e->UpdateGeometry(&frame, &p);
  float x, y;
  CentreOf(p, &x, &y);
  EXPECT_NEAR(x, 0.25f, 1e-4);
  EXPECT_NEAR(y, -0.5f, 1e-4);
  // The top-left corner turned by 90 degrees lies below-left of the centre.
  const float a = (float)kH / kW;
  EXPECT_NEAR(p.outPoints[0] - x, -0.25f * a, 1e-3);
  EXPECT_NEAR(p.outPoints[1] - y, -0.25f / a, 1e-3);

  // Whatever the points held, they start from the unit quad and its handle.
  auto plain = make("{}", "{}");
  plain->GetRendInfo().contentWidth = kW;
  plain->GetRendInfo().contentHeight = kH;
  for (float garbage : {0.0f, 7.5f, -3.0f}) {
    qorImageParam q = Param();
    for (float& v : q.outPoints) v = garbage;
    plain->UpdateGeometry(&frame, &q);
    const float want[10] = {-1, 1, 1, 1, 1, -1, -1, -1, 0, 1.25f};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(q.outPoints[i], want[i], 1e-4) << garbage << " " << i;
  }
}

// Fill modes other than texture and merge fail without drawing; so does a
// pass whose program is missing, as after a failed build.
TEST_F(StickerTracks, EffectPassFailures) {
  Output out(32, 32);
  const GLuint red = velmo_test::MakeRgbaTexture(1, 1, "\xff\x00\x00\xff", GL_NEAREST);
  TransformEffect effect(nullptr, "", "", 1280, 720);
  ASSERT_EQ(effect.Init(nullptr), 0);
  ASSERT_NE(effect.Program(), nullptr);
  const struct { int32_t fill, result; } modes[] = {{0, 0}, {1, -1}, {2, -1}, {3, -1}, {4, 0}, {5, -1}};
  for (const auto& c : modes) {
    out.Fill(0, 0, 1);
    ImageEffectRendInfo info;
    info.width = info.height = 32;
    info.contentWidth = info.contentHeight = 32;
    info.fillMode = c.fill;
    info.inputTexture = red;
    info.targetTexture = out.tex;
    info.framebuffer = out.fbo;
    info.overwrite = true;
    EXPECT_EQ(effect.Rend(info), c.result) << c.fill;
    EXPECT_TRUE(Near(out.Centre(), c.result == 0 ? kRed : kBlue)) << c.fill << ": " << Text(out.Centre());
  }
  ImageEffectRendInfo noTarget;
  noTarget.width = noTarget.height = 32;
  EXPECT_EQ(effect.Rend(noTarget), -1);

  TransformEffect unbuilt(nullptr, "", "", 1280, 720);
  out.Fill(0, 0, 1);
  qorRenderFrame f = out.Frame(0);
  f.inTexture = red;
  qorImageParam p = Param();
  EXPECT_EQ(unbuilt.Apply(&f, &p), -1);
  EXPECT_TRUE(Near(out.Centre(), kBlue));
  f.targetTexture = 0;
  EXPECT_EQ(unbuilt.Apply(&f, &p), 0);
  glDeleteTextures(1, &red);
}

// Two modules on one package share the program and the frame sources.
TEST_F(StickerTracks, ModulesShareCaches) {
  TempDir dir;
  MakePicture(dir.file("a.png"), "0xFF0000");
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"), Storyboard(FullTrack("a.png"))));
  {
    Module a(dir), b(dir);
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    Output out;
    qorImageParam p = Param();
    EXPECT_EQ(a.Rend(out, 0, &p), 0);
    EXPECT_EQ(b.Rend(out, 0, &p), 0);
    EXPECT_EQ(a.Track(0)->GetFrames(), b.Track(0)->GetFrames());
    EXPECT_EQ(a.Track(0)->GetEffect()->Program(), b.Track(0)->GetEffect()->Program());
    EXPECT_EQ(ImageResourceManager::GetProgramCount(), 1u);
    EXPECT_EQ(ImageResourceManager::GetSourceCount(), 1u);
  }
  EXPECT_EQ(ImageResourceManager::GetProgramCount(), 0u);
  EXPECT_EQ(ImageResourceManager::GetSourceCount(), 0u);
}

}  // namespace
