// The effect module through its exported record in a GL 3.3 core context:
// record handling, Init from a package folder, the opaque copy of packages
// that are not "effect_tracks", the choice of the aspect description, the
// texture names of the frame given back, and the copy of the input left out
// where nothing can tell it from the input.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/BaseOpengl.h"
#include "core/Result.h"
#include "effect/EffectResource.h"
#include "effect/ItemEffectRnd.h"
#include "effect/EffectTestUtil.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace qor;
using namespace effect_test;
using velmo_test::LogCapture;
using velmo_test::TempDir;

namespace {

// One track copying a transparent input over its background colour: the
// output's colour names the description that drew it.
std::string TrackWithBackground(const char* rgba) {
  return std::string("\"tracks\":[{\"layers\":{\"copy\":{}},\"bgColor\":\"") + rgba + "\"}]";
}

class EffectModuleTest : public GLTest {
 protected:
  void Create() {
    ASSERT_EQ(qorCreateEffectRnd(&rec_, nullptr), kOk);
    ASSERT_NE(rec_.handle, nullptr);
  }
  void TearDown() override {
    if (rec_.handle) qorDestroyEffectRnd(&rec_);
    GLTest::TearDown();
  }
  int32_t Init(const std::string& folder) {
    qorRndInitInfo info;
    info.path = folder.c_str();
    return rec_.Init(rec_.handle, 0, &info);
  }
  int32_t Rend(qorRenderFrame* f, int32_t time = 0, int32_t duration = 1000, float intensity = 1.0f) {
    qorEffectParam p;
    p.time = time;
    p.duration = duration;
    p.intensity = intensity;
    return rec_.Rend(rec_.handle, f, &p);
  }
  CItemEffectRnd* Module() { return dynamic_cast<CItemEffectRnd*>(static_cast<CBaseObject*>(rec_.handle)); }

  qorRndModule rec_;
};

TEST_F(EffectModuleTest, RecordAndNullHandles) {
  EXPECT_EQ(qorCreateEffectRnd(nullptr, nullptr), kErrArg);
  unsigned char bytes[sizeof(qorRndModule)];
  std::memset(bytes, 0xAB, sizeof(bytes));
  qorRndModule* raw = reinterpret_cast<qorRndModule*>(bytes);
  ASSERT_EQ(qorCreateEffectRnd(raw, reinterpret_cast<void*>(0x1234)), kOk);
  EXPECT_EQ(raw->version, 0x10000000u);
  EXPECT_EQ(bytes[4] | bytes[5] | bytes[6] | bytes[7], 0);
  EXPECT_NE(raw->handle, nullptr);
  EXPECT_EQ((void*)raw->Init, (void*)RndModuleInit);
  EXPECT_EQ((void*)raw->Rend, (void*)RndModuleRend);
  for (size_t i = 32; i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], 0xAB) << i;  // beyond the 32 bytes: untouched
  EXPECT_EQ(qor_effect::EffectResourceManager::GetLiveCount(), 2);
  EXPECT_EQ(qorDestroyEffectRnd(raw), kOk);
  EXPECT_EQ(raw->handle, nullptr);
  EXPECT_EQ(qorDestroyEffectRnd(raw), kErrArg);
  EXPECT_EQ(qor_effect::EffectResourceManager::GetLiveCount(), 1);

  qorRenderFrame f;
  qorEffectParam p;
  qorRndInitInfo info;
  EXPECT_EQ(RndModuleInit(nullptr, 0, &info), kErrArg);
  EXPECT_EQ(RndModuleRend(nullptr, &f, &p), kErrArg);
}

TEST_F(EffectModuleTest, RendBeforeInitAndInitFailures) {
  Create();
  TempDir dir;
  LogCapture log;
  GLuint in = Texture(8, 8), out = Texture(8, 8);
  qorRenderFrame f = Frame(in, out, 8, 8);
  EXPECT_EQ(Rend(&f), kErrFailed);
  EXPECT_TRUE(LogCapture::Has("init failed,config path:"));
  EXPECT_TRUE(LogCapture::Has("CItemEffectRnd"));

  qorRndInitInfo none;
  EXPECT_EQ(rec_.Init(rec_.handle, 0, &none), kErrPackage);
  EXPECT_TRUE(LogCapture::Has("[error info] pJsonFile pointer is null"));
  EXPECT_EQ(Init(dir.file("missing")), kErrFailed);
  EXPECT_TRUE(LogCapture::Has("read " + dir.file("missing") + " error"));

  const struct {
    const char* text;
    const char* log;
  } bad[] = {{"not json", "root pointer is null,path dir:"},
             {"[1,2]", "type pointer is null,path dir:"},
             {"{\"type\":5}", "type pointer is null,path dir:"},
             {"{}", "type pointer is null,path dir:"}};
  for (const auto& b : bad) {
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"), b.text));
    LogCapture::Clear();
    EXPECT_EQ(Init(dir.path()), kErrPackage) << b.text;
    EXPECT_TRUE(LogCapture::Has(b.log)) << b.text;
  }
  EXPECT_EQ(Rend(&f), kErrFailed);
}

// A package of any type but "effect_tracks" copies the input with opaque
// alpha, also when input and target are one texture, and gives the frame's
// texture names back.
TEST_F(EffectModuleTest, OtherTypesCopyOpaque) {
  const int w = 16, h = 10;
  for (const char* type : {"foo", "effect_none", "EFFECT_TRACKS"}) {
    Create();
    TempDir dir;
    WritePackage(dir, type, "");
    ASSERT_EQ(Init(dir.path()), kOk);
    const Pixels src = Quadrants(w, h, 100);
    GLuint in = Texture(w, h, &src), out = Texture(w, h);
    qorRenderFrame f = Frame(in, out, w, h);
    const qorRenderFrame before = f;
    EXPECT_EQ(Rend(&f), kOk);
    EXPECT_EQ(f.inTexture, before.inTexture);
    EXPECT_EQ(f.targetTexture, before.targetTexture);
    EXPECT_EQ(std::memcmp(&f, &before, sizeof(f)), 0);
    EXPECT_TRUE(Near(ReadTexture(out, w, h), Quadrants(w, h, 255))) << type;

    qorRenderFrame same = Frame(in, in, w, h);
    EXPECT_EQ(Rend(&same), kOk);
    EXPECT_TRUE(Near(ReadTexture(in, w, h), Quadrants(w, h, 255))) << type;
    qorDestroyEffectRnd(&rec_);
  }
}

TEST_F(EffectModuleTest, ExportsFoundByName) {
  for (const char* name : {"qorCreateEffectRnd", "qorDestroyEffectRnd"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  typedef int32_t (*CreateFn)(qorRndModule*, void*);
  typedef int32_t (*DestroyFn)(void*);
  CreateFn create = reinterpret_cast<CreateFn>(dlsym(RTLD_DEFAULT, "qorCreateEffectRnd"));
  DestroyFn destroy = reinterpret_cast<DestroyFn>(dlsym(RTLD_DEFAULT, "qorDestroyEffectRnd"));
  ASSERT_TRUE(create && destroy);
  qorRndModule r;
  ASSERT_EQ(create(&r, nullptr), kOk);
  EXPECT_EQ(destroy(&r), kOk);
}

// Writes config.json (16v9) and config<aspect>.json for the given aspects,
// each with its own background colour; the output colour then names the
// description that drew.
void WriteAspectPackage(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& aspects) {
  WritePackage(dir, "effect_tracks", TrackWithBackground("1,0,0,1"));
  for (const auto& a : aspects)
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config" + a.first + ".json"),
                                          "{" + TrackWithBackground(a.second.c_str()) + "}"));
}

TEST_F(EffectModuleTest, AspectDescriptions) {
  Create();
  TempDir dir;
  WriteAspectPackage(dir, {{"9v16", "0,1,0,1"}, {"1v1", "0,0,1,1"}, {"9v18", "1,1,0,1"}, {"16v9", "junk"}});
  // The 16v9 file is never read: junk there changes nothing.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config16v9.json"), "this is not json"));
  ASSERT_EQ(Init(dir.path()), kOk);
  ASSERT_TRUE(Module()->IsTracks());
  EXPECT_EQ(Module()->GetRenderers().size(), 4u);

  const struct {
    int w, h;
    const char* aspect;
    int r, g, b;
  } cases[] = {
      {32, 18, "16v9", 255, 0, 0},   {18, 32, "9v16", 0, 255, 0},
      {20, 20, "1v1", 0, 0, 255},    {24, 18, "16v9", 255, 0, 0},  // 4v3 has no description: falls back
      {12, 28, "9v18", 255, 255, 0},                               // 9:21 is within 0.1 of 9:18 first
      {32, 18, "16v9", 255, 0, 0},
  };
  for (const auto& c : cases) {
    const Pixels clear = Solid(c.w, c.h, 0, 0, 0, 0);
    GLuint in = Texture(c.w, c.h, &clear), out = Texture(c.w, c.h);
    qorRenderFrame f = Frame(in, out, c.w, c.h);
    EXPECT_EQ(Rend(&f), kOk);
    EXPECT_EQ(Module()->GetCurrentAspect(), c.aspect) << c.w << "x" << c.h;
    const Pixels px = ReadTexture(out, c.w, c.h);
    EXPECT_TRUE(PixelNear(At(px, c.w, c.w / 2, c.h / 2), c.r, c.g, c.b, 255)) << c.w << "x" << c.h;
  }
}

TEST_F(EffectModuleTest, ClosestAspectLoggedOncePerSize) {
  Create();
  TempDir dir;
  WriteAspectPackage(dir, {{"1v1", "0,0,1,1"}});
  ASSERT_EQ(Init(dir.path()), kOk);
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    GLuint in = Texture(40, 35), out = Texture(40, 35);
    qorRenderFrame f = Frame(in, out, 40, 35);
    EXPECT_EQ(Rend(&f), kOk);
    EXPECT_EQ(Module()->GetCurrentAspect(), "1v1");
  }
  EXPECT_EQ(LogCapture::Count("get closest radio:1v1"), 1);
}

TEST_F(EffectModuleTest, UnreadableAspectFileFailsInit) {
  Create();
  TempDir dir;
  WritePackage(dir, "effect_tracks", TrackWithBackground("1,0,0,1"));
  ASSERT_EQ(mkdir(dir.file("config21v9.json").c_str(), 0755), 0);
  LogCapture log;
  EXPECT_EQ(Init(dir.path()), kErrFailed);
  EXPECT_TRUE(LogCapture::Has("read file " + dir.file("config21v9.json") + " error"));
  GLuint in = Texture(8, 8), out = Texture(8, 8);
  qorRenderFrame f = Frame(in, out, 8, 8);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Rend(&f), kErrFailed);
  EXPECT_EQ(LogCapture::Count("init failed,config path:"), 2);
}

// A description the tracks renderer rejects leaves an empty renderer: the
// frame keeps the target's colour and gets alpha 1.
TEST_F(EffectModuleTest, RejectedDescriptionKeepsTargetColour) {
  Create();
  TempDir dir;
  WritePackage(dir, "effect_tracks", "\"tracks\":[{\"layers\":[1]}],\"x\":1");
  // The track is accepted (the array "layers" ends its reading); an aspect
  // file that is no JSON is rejected.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config1v1.json"), "{\"tracks\":[]"));
  LogCapture log;
  ASSERT_EQ(Init(dir.path()), kOk);
  EXPECT_TRUE(LogCapture::Has("init effect render error:effect_tracks"));
  EXPECT_TRUE(LogCapture::Has("pointer root is null"));
  const Pixels old = Solid(8, 8, 50, 100, 150, 128);
  GLuint in = Texture(8, 8), out = Texture(8, 8, &old);
  qorRenderFrame f = Frame(in, out, 8, 8);
  EXPECT_EQ(Rend(&f), kOk);
  EXPECT_TRUE(LogCapture::Has("pointer is null ,init path:"));
  EXPECT_TRUE(Near(ReadTexture(out, 8, 8), Solid(8, 8, 50, 100, 150, 255)));
}

// The module leaves out its copy of the input where every read of the input
// gives what a read of the copy would. A picture in a texture sampled as the
// pool's (linear filters, clamped to the edge) is drawn without the copy; in
// one sampled nearest it is copied into a pooled texture first. Both give
// the same pixels, through the merge's plain code and through its programs.
class EffectModuleCopyTest : public EffectModuleTest {
 protected:
  void TearDown() override {
    GLSetSoftwareRendererOverride(-1);  // also after a failed assertion
    EffectModuleTest::TearDown();
  }
  GLuint Input(int w, int h, const Pixels& px, GLint filter) {
    GLuint t = velmo_test::MakeRgbaTexture(w, h, px.data(), filter);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_.push_back(t);
    return t;
  }
};

// A ramp with partial alpha and a fine checker, so that filtered reads of
// the rotated picture differ from nearest ones.
Pixels Picture(int w, int h) {
  Pixels px((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(x * 255 / (w - 1));
      p[1] = (x + y) % 2 ? 230 : 20;
      p[2] = (uint8_t)(y * 255 / (h - 1));
      p[3] = (uint8_t)(128 + (x * 127) / (w - 1));
    }
  return px;
}

TEST_F(EffectModuleCopyTest, InputReadsAsItsCopy) {
  const int w = 48, h = 27;
  Create();
  TempDir dir;
  WritePackage(dir, "effect_tracks",
               "\"tracks\":[{\"merge_type\":\"multiply\",\"layers\":{\"transform\":{\"scaleX\":{\"c\":\"0.8\"},"
               "\"scaleY\":{\"c\":\"0.8\"},\"rotationZ\":{\"c\":\"10\"}}}}]");
  ASSERT_EQ(Init(dir.path()), kOk);
  const Pixels px = Picture(w, h), old = Solid(w, h, 9, 99, 199, 123);
  const Pixels big = Picture(2 * w, 2 * h);

  // When the copy can be left out.
  GLuint linear = Input(w, h, px, GL_LINEAR), nearest = Input(w, h, px, GL_NEAREST);
  GLuint larger = Input(2 * w, 2 * h, big, GL_LINEAR), repeat = Input(w, h, px, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, repeat);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLuint target = Texture(w, h, &old);
  const struct {
    GLuint in, target;
    bool skip;
  } decisions[] = {{linear, target, true},
                   {nearest, target, false},
                   {larger, target, false},
                   {repeat, target, false},
                   {linear, linear, false}};
  for (const auto& d : decisions) {
    qorRenderFrame f = Frame(d.in, d.target, w, h);
    EXPECT_EQ(CItemEffectRnd::InputReadsAsCopy(&f), d.skip) << d.in << " into " << d.target;
  }

  Pixels out[2][2];  // [way][nearest]
  for (int way : {0, 1}) {
    GLSetSoftwareRendererOverride(way);
    for (int n : {0, 1}) {
      GLuint into = Texture(w, h, &old);
      qorRenderFrame f = Frame(n ? nearest : linear, into, w, h);
      EXPECT_EQ(Rend(&f, 0, 1000, 0.5f), kOk);
      out[way][n] = ReadTexture(into, w, h);
    }
    // Left out or made, the copy gives the same pixels.
    EXPECT_TRUE(Near(out[way][0], out[way][1], 0)) << "way " << way;
    // A larger input is still copied (filtered to the frame's size, where
    // its fine checker averages out: only the ramps are compared) and drawn.
    GLuint into = Texture(w, h, &old);
    qorRenderFrame f = Frame(larger, into, w, h);
    EXPECT_EQ(Rend(&f, 0, 1000, 0.5f), kOk);
    const Pixels got = ReadTexture(into, w, h);
    int most = 0;
    for (size_t i = 0; i < got.size(); i += 4)
      for (size_t c : {0, 2}) most = std::max(most, std::abs((int)got[i + c] - (int)out[way][0][i + c]));
    EXPECT_LE(most, 12) << "way " << way;
  }
  // The merge in plain code and by its programs: within a level (see
  // MergeBothWaysTest).
  EXPECT_TRUE(Near(out[0][0], out[1][0], 1));
}

}  // namespace
