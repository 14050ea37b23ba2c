// The transition module through its exported record in a GL 3.3 core
// context: Init from a package folder and its failures, the save and
// restore around a plain package, the package time stretched to the item,
// the aspect renderers and the inputs the effect tracks are given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/Result.h"
#include "effect/EffectTestUtil.h"
#include "effect/ItemSwitchRnd.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace qor;
using namespace effect_test;
using velmo_test::LogCapture;
using velmo_test::TempDir;

namespace {

// A track copying the first input, or ("_1") the second.
const char kCopyFirst[] = "\"tracks\":[{\"eMS\":5000,\"layers\":{\"copy\":{}}}]";
const char kCopySecond[] = "\"tracks\":[{\"eMS\":5000,\"src\":\"_1\",\"layers\":{\"copy\":{}}}]";

class SwitchModuleTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    ASSERT_EQ(qorCreateSwitchRnd(&rec_, 0), kOk);
    ASSERT_NE(rec_.handle, nullptr);
  }
  void TearDown() override {
    if (rec_.handle) qorDestroySwitchRnd(&rec_);
    GLTest::TearDown();
  }
  int32_t Init(const std::string& folder) {
    qorRndInitInfo info;
    info.path = folder.c_str();
    return rec_.Init(rec_.handle, 0, &info);
  }
  int32_t Rend(qorRenderFrame* from, qorRenderFrame* to, int32_t time = 0, int32_t duration = 1000) {
    qorEffectParam p;
    p.time = time;
    p.duration = duration;
    return rec_.SwitchRend(rec_.handle, from, to, &p);
  }
  CItemSwitchRnd* Module() { return dynamic_cast<CItemSwitchRnd*>(static_cast<CBaseObject*>(rec_.handle)); }
  qor_switch::SwitchTracksRnd* Tracks() {
    return dynamic_cast<qor_switch::SwitchTracksRnd*>(Module()->GetRenderer().get());
  }

  qorRndModule rec_;
  TempDir dir_;
};

TEST_F(SwitchModuleTest, RecordAndInitFailures) {
  EXPECT_EQ(qorCreateSwitchRnd(nullptr, 0), kErrArg);
  EXPECT_EQ((void*)rec_.Init, (void*)RndModuleInit);
  EXPECT_EQ((void*)rec_.SwitchRend, (void*)SwitchRndRend);
  EXPECT_EQ(rec_.version, 0x10000000u);

  LogCapture log;
  GLuint t = Texture(8, 8);
  qorRenderFrame f = Frame(t, t, 8, 8);
  EXPECT_EQ(Rend(&f, &f), kErrFailed);
  EXPECT_TRUE(LogCapture::Has("[error info] CItemSwitchRnd init failed,path:"));

  qorRndInitInfo none;
  EXPECT_EQ(rec_.Init(rec_.handle, 0, &none), kErrPackage);
  EXPECT_TRUE(LogCapture::Has("pJsonFile pointer is null"));
  EXPECT_EQ(Init(dir_.file("missing")), kErrFailed);
  EXPECT_TRUE(LogCapture::Has("read file " + dir_.file("missing") + " error"));

  const struct {
    const char* text;
    const char* log;
  } bad[] = {{"not json", "root pointer is null,path dir:"},
             {"{\"duration\":500}", "type pointer is null,path dir:"},
             {"{\"type\":3}", "type pointer is null,path dir:"}};
  for (const auto& b : bad) {
    ASSERT_TRUE(velmo_test::WriteFileText(dir_.file("config.json"), b.text));
    LogCapture::Clear();
    EXPECT_EQ(Init(dir_.path()), kErrPackage) << b.text;
    EXPECT_TRUE(LogCapture::Has(b.log)) << b.text;
  }
  EXPECT_EQ(Rend(&f, &f), kErrFailed);

  // An unknown type, or a tracks package the effect engine rejects, passes
  // Init; every Rend then fails.
  ASSERT_TRUE(velmo_test::WriteFileText(dir_.file("config1v1.json"), "not json"));
  for (const char* text : {"{\"type\":\"switch_fancy\"}", "{\"type\":\"switch_tracks\"}"}) {
    ASSERT_TRUE(velmo_test::WriteFileText(dir_.file("config.json"), text));
    LogCapture::Clear();
    EXPECT_EQ(Init(dir_.path()), kOk) << text;
    EXPECT_TRUE(LogCapture::Has("[error info] init failed,path:" + dir_.path())) << text;
    EXPECT_EQ(Rend(&f, &f), kErrFailed) << text;
    EXPECT_TRUE(LogCapture::Has("[error info] render pointer is null")) << text;
  }
  EXPECT_EQ(Rend(nullptr, nullptr), kErrFailed);
  EXPECT_EQ(SwitchRndRend(nullptr, &f, &f, nullptr), kErrArg);
}

// A plain package draws nothing, and the saved picture comes back whole.
TEST_F(SwitchModuleTest, NoneLeavesTargetUnchanged) {
  WritePackage(dir_, "switch_none", "");
  ASSERT_EQ(Init(dir_.path()), kOk);
  const int w = 16, h = 10;
  const Pixels target = Quadrants(w, h, 255), other = Solid(w, h, 9, 9, 9);
  GLuint in = Texture(w, h, &other), out = Texture(w, h, &target);
  qorRenderFrame f = Frame(in, out, w, h);
  EXPECT_EQ(Rend(&f, &f, 100, 1000), kOk);
  EXPECT_TRUE(Near(ReadTexture(out, w, h), target));
}

// The package's time line stretched to the item, with the zero-duration rule.
TEST_F(SwitchModuleTest, TimeAndProgress) {
  const struct {
    const char* extra;  // besides "type" and the tracks
    int32_t time, duration;
    float progress;
    int32_t effectTime, effectDuration;
  } cases[] = {
      {"", 250, 500, 0.5f, 500, 1000},                     // no "duration": 1000
      {"\"duration\":2000,", 250, 500, 0.5f, 1000, 2000},  //
      {"\"duration\":2000,", 900, 500, 1.0f, 2000, 2000},  // beyond the end
      {"\"duration\":2000,", -50, 500, 0.0f, 0, 2000},     // before the start
      {"\"duration\":2000,", 10, 0, 1.0f, 2000, 2000},     // zero duration, positive time
      {"\"duration\":2000,", 0, 0, 0.0f, 0, 2000},         // zero duration, time 0
      {"\"duration\":\"2000\",", 250, 500, 0.5f, 0, 0},    // not a number
  };
  const int w = 16, h = 9;
  GLuint in = Texture(w, h), out = Texture(w, h);
  qorRenderFrame f = Frame(in, out, w, h);
  for (const auto& c : cases) {
    ASSERT_TRUE(velmo_test::WriteFileText(
        dir_.file("config.json"), std::string("{") + c.extra + "\"type\":\"switch_tracks\"," + kCopyFirst + "}"));
    qorDestroySwitchRnd(&rec_);
    ASSERT_EQ(qorCreateSwitchRnd(&rec_, 0), kOk);
    ASSERT_EQ(Init(dir_.path()), kOk) << c.extra;
    ASSERT_NE(Tracks(), nullptr);
    EXPECT_EQ(Rend(&f, &f, c.time, c.duration), kOk) << c.extra << c.time;
    EXPECT_FLOAT_EQ(Module()->GetLastParam().progress, c.progress) << c.extra << c.time;
    EXPECT_FALSE(std::isnan(Module()->GetLastParam().progress));
    EXPECT_EQ(Tracks()->GetLastParam().time, c.effectTime) << c.extra << c.time;
    EXPECT_EQ(Tracks()->GetLastParam().duration, c.effectDuration) << c.extra << c.time;
    EXPECT_FLOAT_EQ(Tracks()->GetLastParam().progress, c.progress);
  }
}

// The aspect renderer follows the input size, looked up only when it changes.
TEST_F(SwitchModuleTest, AspectRenderers) {
  for (bool square : {false, true}) {
    TempDir dir;
    WritePackage(dir, "switch_tracks", kCopyFirst);
    if (square) {
      ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config1v1.json"), std::string("{") + kCopyFirst + "}"));
    }
    qorDestroySwitchRnd(&rec_);
    ASSERT_EQ(qorCreateSwitchRnd(&rec_, 0), kOk);
    ASSERT_EQ(Init(dir.path()), kOk);
    ASSERT_NE(Tracks(), nullptr);
    EXPECT_EQ(Tracks()->GetRenderers().size(), square ? 2u : 1u);
    const struct {
      int w, h;
      const char* aspect;
      int lookups;
    } steps[] = {{1920, 1080, "16v9", 1},
                 {1920, 1080, "16v9", 1},
                 {1000, 1000, square ? "1v1" : "16v9", 2},
                 {1000, 1000, square ? "1v1" : "16v9", 2},
                 {1920, 1080, "16v9", 3}};
    GLuint in = Texture(8, 8), out = Texture(8, 8);
    for (const auto& s : steps) {
      qorRenderFrame f = Frame(in, out, s.w, s.h);
      // The picture is 8x8; the sizes only steer the choice.
      EXPECT_EQ(Rend(&f, &f, 10, 100), kOk);
      EXPECT_EQ(Tracks()->GetCurrentAspect(), s.aspect) << s.w << "x" << s.h << " " << square;
      EXPECT_EQ(Tracks()->GetLastParam().aspect, s.aspect);
      EXPECT_EQ(Tracks()->GetAspectLookups(), s.lookups);
    }
  }
}

// Which picture reaches the tracks' first and second inputs, and the
// restore underneath where the tracks leave the target transparent.
TEST_F(SwitchModuleTest, InputsAndRestore) {
  const int w = 16, h = 10;
  const Pixels a = Solid(w, h, 200, 0, 0), b = Solid(w, h, 0, 0, 200), clearPx = Solid(w, h, 0, 0, 0, 0);
  const Pixels before = Quadrants(w, h, 255);
  const struct {
    const char* tracks;
    bool giveFrom, giveTo;
    const Pixels* expect;
  } cases[] = {
      {kCopyFirst, true, true, &a},   {kCopySecond, true, true, &b},  {kCopyFirst, false, true, &b},
      {kCopySecond, false, true, &b}, {kCopySecond, true, false, &a},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WritePackage(dir, "switch_tracks", c.tracks);
    qorDestroySwitchRnd(&rec_);
    ASSERT_EQ(qorCreateSwitchRnd(&rec_, 0), kOk);
    ASSERT_EQ(Init(dir.path()), kOk);
    GLuint ta = Texture(w, h, &a), tb = Texture(w, h, &b), out = Texture(w, h, &before);
    qorRenderFrame from = Frame(ta, out, w, h), to = Frame(tb, out, w, h);
    EXPECT_EQ(Rend(c.giveFrom ? &from : nullptr, c.giveTo ? &to : nullptr, 100, 1000), kOk);
    EXPECT_TRUE(Near(ReadTexture(out, w, h), *c.expect)) << c.tracks << c.giveFrom << c.giveTo;
  }
  // A transparent transition shows the saved picture underneath.
  TempDir dir;
  WritePackage(dir, "switch_tracks", kCopyFirst);
  qorDestroySwitchRnd(&rec_);
  ASSERT_EQ(qorCreateSwitchRnd(&rec_, 0), kOk);
  ASSERT_EQ(Init(dir.path()), kOk);
  GLuint tc = Texture(w, h, &clearPx), out = Texture(w, h, &before);
  qorRenderFrame f = Frame(tc, out, w, h);
  EXPECT_EQ(Rend(&f, &f, 100, 1000), kOk);
  EXPECT_TRUE(Near(ReadTexture(out, w, h), before));
}

}  // namespace
