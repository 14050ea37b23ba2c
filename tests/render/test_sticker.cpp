// Sticker packages written by the test: loading from "config.json" or
// "sticker.xml" and the refusals, the sticker's length, the aspect classes
// and the scene re-fit, the sticker time, and the image module record.
#include <gtest/gtest.h>

#include <string>

#include "core/Result.h"
#include "render/StickerPackage.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace qor;
using qor_image::TrackManager;
using velmo_test::LogCapture;
using velmo_test::TempDir;

namespace {

int32_t Load(TrackManager& m, const std::string& path) {
  qorRndInitInfo info;
  info.path = path.c_str();
  return m.Load(&info);
}

qorRenderFrame FrameOf(int w, int h, int64_t time) {
  qorRenderFrame f;
  f.viewport[2] = w;
  f.viewport[3] = h;
  f.time = time;
  return f;
}

qorImageParam ParamAt(int64_t start) {
  qorImageParam p;
  p.scaleX = p.scaleY = 1.0f;
  p.startTime = start;
  p.opacity = 1.0f;
  return p;
}

TEST(StickerPackage, LoadAndRefuse) {
  LogCapture log;
  {
    // "sticker.xml" alone loads through the conversion, values as text.
    TempDir dir;
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("sticker.xml"),
                                          "<storyboard sceneWidth=\"640\" sceneHeight=\"480\"><stickerDuration>3000"
                                          "</stickerDuration></storyboard>"));
    TrackManager m(nullptr, dir.path(), "");
    EXPECT_EQ(Load(m, dir.path()), 0);
    EXPECT_EQ(m.GetDuration(), 3000);
    ASSERT_NE(m.GetRoot(), nullptr);
    EXPECT_EQ(m.GetRoot()->GetSceneWidth(), 640);
    EXPECT_EQ(m.GetRoot()->GetSceneHeight(), 480);
    EXPECT_TRUE(LogCapture::Has("create new group track:" + dir.path()));
    // "config.json" wins over it.
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"), R"({"storyboard":{"stickerDuration":4200}})"));
    TrackManager m2(nullptr, dir.path(), "");
    EXPECT_EQ(Load(m2, dir.path()), 0);
    EXPECT_EQ(m2.GetDuration(), 4200);
    EXPECT_EQ(m2.GetRoot()->GetSceneWidth(), 1280);
  }
  const struct {
    const char* config;  // null: no "config.json"
    const char* extraFile;
    const char* extraFolder;
    const char* log;
    int32_t result, duration;
  } cases[] = {
      {R"({"storyboard":{}})", nullptr, nullptr, nullptr, 0, 2000},
      {R"({"storyboard":{"sceneWidth":0,"sceneHeight":-5}})", nullptr, nullptr, nullptr, 0, 2000},
      {R"({"other":{"storyboard":{}}})", nullptr, nullptr, nullptr, -1, 2000},
      {"not json", nullptr, nullptr, nullptr, -1, 2000},
      {nullptr, nullptr, nullptr, "filenames size empty", -1, 2000},
      {nullptr, "sticker.xml", "temp_data/animationsticker", nullptr, -1, 2000},
      {nullptr, "sticker.xml", nullptr, nullptr, 0, 2000},
      {nullptr, "a.png", nullptr, nullptr, -1, 2000},  // no description at all
      {R"({"storyboard":{"track":[{"source":"a.png"}]}})", nullptr, nullptr, "track init error:", -1, 2000},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.config) {
      ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"), c.config));
    }
    if (c.extraFile) {
      ASSERT_TRUE(velmo_test::WriteFileText(dir.file(c.extraFile), "<storyboard sceneWidth=\"1280\"/>"));
    }
    if (c.extraFolder) {
      ASSERT_EQ(system(("mkdir -p " + dir.file(c.extraFolder)).c_str()), 0);
    }
    LogCapture::Clear();
    // The package path ends in '/', as the item passes it.
    TrackManager m(nullptr, dir.path() + "/", "");
    EXPECT_EQ(Load(m, dir.path()), c.result) << (c.config ? c.config : "-");
    EXPECT_EQ(m.GetDuration(), c.duration);
    if (c.log) {
      EXPECT_TRUE(LogCapture::Has(c.log)) << c.log;
    }
    if (c.result == 0) {
      EXPECT_EQ(m.GetRoot()->GetSceneWidth(), 1280);
    }
  }
  TrackManager missing(nullptr, "/nonexistent/sticker", "");
  LogCapture::Clear();
  EXPECT_EQ(Load(missing, "/nonexistent/sticker"), -1);
  EXPECT_TRUE(LogCapture::Has("[error info] /nonexistent/sticker not exit"));
}

TEST(StickerPackage, AspectClasses) {
  TrackManager m(nullptr, "/nonexistent", "");
  const struct {
    int w, h, aw, ah;
  } cases[] = {{1920, 1080, 16, 9}, {1080, 1920, 9, 16}, {1080, 1080, 1, 1}, {1440, 1080, 4, 3},
               {1200, 1000, 4, 3},  {2560, 1080, 21, 9}, {3000, 1000, 16, 9}};
  for (const auto& c : cases) {
    const TrackManager::Aspect a = m.GetAspect(c.w, c.h);
    EXPECT_EQ(a.first, c.aw) << c.w << "x" << c.h;
    EXPECT_EQ(a.second, c.ah) << c.w << "x" << c.h;
  }
}

// The scene re-fitted from the top-level size (defaults 1280x720) whenever
// the output's class changes; a 16:9 output first keeps the storyboard's.
TEST(StickerPackage, SceneRefitAndStickerTime) {
  TempDir dir;
  ASSERT_TRUE(
      velmo_test::WriteFileText(dir.file("config.json"), R"({"storyboard":{"sceneWidth":1000,"sceneHeight":500}})"));
  TrackManager m(nullptr, dir.path(), "");
  ASSERT_EQ(Load(m, dir.path()), 0);
  const struct {
    int w, h, sceneW, sceneH;
  } steps[] = {{1920, 1080, 1000, 500}, {720, 1280, 405, 720},   {600, 800, 540, 720},   {500, 500, 720, 720},
               {800, 600, 960, 720},    {1920, 1080, 1280, 720}, {2520, 1080, 1280, 548}};
  for (const auto& s : steps) {
    qorRenderFrame f = FrameOf(s.w, s.h, 0);
    qorImageParam p = ParamAt(0);
    EXPECT_EQ(m.Rend(&f, &p), 0);
    EXPECT_EQ(m.GetRoot()->GetSceneWidth(), s.sceneW) << s.w << "x" << s.h;
    EXPECT_EQ(m.GetRoot()->GetSceneHeight(), s.sceneH) << s.w << "x" << s.h;
    EXPECT_EQ(m.GetRoot()->GetLastWidth(), s.w);
    EXPECT_EQ(m.GetRoot()->GetLastHeight(), s.h);
  }
  for (int64_t offset : {0, 500}) {
    qorRenderFrame f = FrameOf(1920, 1080, 7000 + offset);
    qorImageParam p = ParamAt(7000);
    EXPECT_EQ(m.Rend(&f, &p), 0);
    EXPECT_EQ(m.GetRoot()->GetLastTime(), offset);
  }
  TrackManager none(nullptr, dir.path(), "");
  qorRenderFrame f = FrameOf(1920, 1080, 0);
  qorImageParam p = ParamAt(0);
  EXPECT_EQ(none.Rend(&f, &p), -1);
}

TEST(ImageModule, Record) {
  qorRndModule rec;
  EXPECT_EQ(qorCreateImageRnd(nullptr, nullptr), kErrArg);
  ASSERT_EQ(qorCreateImageRnd(&rec, nullptr), kOk);
  EXPECT_EQ(rec.version, 0x10000000u);
  EXPECT_EQ((void*)rec.Init, (void*)RndModuleInit);
  EXPECT_EQ((void*)rec.Rend, (void*)RndModuleRend);
  EXPECT_EQ((void*)rec.GetDuration, (void*)ImageRndGetDuration);
  EXPECT_EQ(rec.GetDuration(rec.handle), 2000);

  qorRndInitInfo info;
  EXPECT_EQ(rec.Init(rec.handle, 0, &info), -1);  // null path
  const struct { int32_t sticker, reported; } durations[] = {{1500, 2000}, {4200, 4200}};
  CItemImageRnd* module = dynamic_cast<CItemImageRnd*>(static_cast<CBaseObject*>(rec.handle));
  ASSERT_NE(module, nullptr);
  for (const auto& d : durations) {
    TempDir dir;
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"),
                                          "{\"storyboard\":{\"stickerDuration\":" + std::to_string(d.sticker) + "}}"));
    info.path = dir.path().c_str();
    const TrackManager* before = module->GetManager();
    EXPECT_EQ(rec.Init(rec.handle, 0, &info), 0);
    EXPECT_NE(module->GetManager(), before);  // a second Init replaces the package
    EXPECT_EQ(rec.GetDuration(rec.handle), d.reported);
  }

  // A zero scale draws nothing and puts the points at the centre.
  qorRenderFrame f = FrameOf(1920, 1080, 0);
  qorImageParam p = ParamAt(0);
  p.scaleX = 0.0f;
  p.centerX = 12.5f;
  p.centerY = -3.0f;
  EXPECT_EQ(rec.Rend(rec.handle, &f, &p), 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(p.outPoints[2 * i], 12.5f);
    EXPECT_FLOAT_EQ(p.outPoints[2 * i + 1], -3.0f);
  }
  EXPECT_EQ(qorDestroyImageRnd(&rec), kOk);

  EXPECT_EQ(ImageRndGetDuration(nullptr), kErrArg);
  EXPECT_EQ(RndModuleInit(nullptr, 0, &info), kErrArg);
  EXPECT_EQ(RndModuleRend(nullptr, &f, &p), kErrArg);
}

}  // namespace
