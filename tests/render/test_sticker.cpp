// Sticker packages written by the test: loading from "config.json" or
// "sticker.xml" and the refusals, the sticker's length, the aspect classes
// and the scene re-fit, the sticker time, and the image module record.
#include <gtest/gtest.h>

#include <string>

#include "core/Result.h"
#include "render/ImageResourceManager.h"
#include "render/ImageTrack.h"
#include "render/StickerPackage.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

using namespace qor;
using qor_image::TrackManager;
using velmo_test::LogCapture;
using velmo_test::TempDir;

namespace {

// Load passes only the package path to TrackManager::Load; info.path points into the caller's
// string, so that string must outlive the call. Its result is Load's status, which the cases below
// expect to be 0 for a loaded package and -1 for a refused one.
int32_t Load(TrackManager& m, const std::string& path) {
  qorRndInitInfo info;
  info.path = path.c_str();
  return m.Load(&info);
}

// Only the viewport width and height (slots 2 and 3) and the frame time are set; every other frame
// field keeps its default.
qorRenderFrame FrameOf(int w, int h, int64_t time) {
  qorRenderFrame f;
  f.viewport[2] = w;
  f.viewport[3] = h;
  f.time = time;
  return f;
}

// Unit scale and full opacity make a render draw normally; the start time is subtracted from the
// frame time to get the sticker time, which GetLastTime reads back in SceneRefitAndStickerTime.
qorImageParam ParamAt(int64_t start) {
  qorImageParam p;
  p.scaleX = p.scaleY = 1.0f;
  p.startTime = start;
  p.opacity = 1.0f;
  return p;
}

TEST(StickerPackage, LoadAndRefuse) {
  velmo_test::GLContext gl;  // element tracks make textures and programs
  ASSERT_TRUE(gl.ok());
  LogCapture log;
  {
    // "sticker.xml" alone loads through the conversion, values as text.
    TempDir dir;
    // After the conversion the XML attributes and element text are strings, yet they read back
    // below as the integers 640, 480 and 3000.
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
    // A second manager over the same folder now reads "config.json"; its storyboard names no scene
    // size, so the width falls back to 1280.
    TrackManager m2(nullptr, dir.path(), "");
    EXPECT_EQ(Load(m2, dir.path()), 0);
    EXPECT_EQ(m2.GetDuration(), 4200);
    EXPECT_EQ(m2.GetRoot()->GetSceneWidth(), 1280);
  }
  // Each row gets a fresh folder. The duration is 2000 in every row, so an empty, malformed or
  // refused description keeps the default length. The rows show that a missing "storyboard" key or
  // non-JSON text fails, that "sticker.xml" loads alone but is refused beside a
  // "temp_data/animationsticker" folder, and that a lone picture fails.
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
      {R"({"storyboard":{"track":[{"source":"a.png"}]}})", nullptr, nullptr, nullptr, 0, 2000},
      {R"({"storyboard":{"trackGroup":[{"track":{"source":"a.png"}}]}})", nullptr, nullptr, nullptr, 0, 2000},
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
      // mkdir -p also creates the intermediate "temp_data" folder.
      ASSERT_EQ(system(("mkdir -p " + dir.file(c.extraFolder)).c_str()), 0);
    }
    LogCapture::Clear();
    // The package path ends in '/', as the item passes it.
    TrackManager m(nullptr, dir.path() + "/", "");
    // The manager got the path with a trailing '/' while Load gets it without one; both must name
    // the same package.
    EXPECT_EQ(Load(m, dir.path()), c.result) << (c.config ? c.config : "-");
    EXPECT_EQ(m.GetDuration(), c.duration);
    if (c.log) {
      EXPECT_TRUE(LogCapture::Has(c.log)) << c.log;
    }
    // Every loaded row ends with a 1280 scene width: the default for the JSON rows and the written
    // attribute for the XML row.
    if (c.result == 0) {
      EXPECT_EQ(m.GetRoot()->GetSceneWidth(), 1280);
    }
  }
  // A missing folder fails with -1 and logs the line quoted here exactly, spelling included.
  TrackManager missing(nullptr, "/nonexistent/sticker", "");
  LogCapture::Clear();
  EXPECT_EQ(Load(missing, "/nonexistent/sticker"), -1);
  EXPECT_TRUE(LogCapture::Has("[error info] /nonexistent/sticker not exit"));
  // Clear runs while gl is still alive, so the cached programs are released while their context
  // still exists.
  ImageResourceManager::Clear();  // programs of this context
}

// No GL context and no Load are needed, because GetAspect only classifies a width and height.
TEST(StickerPackage, AspectClasses) {
  TrackManager m(nullptr, "/nonexistent", "");
  const struct {
    int w, h, aw, ah;
  } cases[] = {{1920, 1080, 16, 9}, {1080, 1920, 9, 16}, {1080, 1080, 1, 1}, {1440, 1080, 4, 3},
               {1200, 1000, 4, 3},  {2560, 1080, 21, 9}, {3000, 1000, 16, 9}};
  // Sizes that match no class exactly still get one. 1200x1000 (ratio 1.2) counts as 4:3, and
  // 3000x1000 (ratio 3.0) counts as 16:9 rather than 21:9.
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
  // Worked steps: the first 16:9 output keeps the storyboard's 1000x500. For 720x1280 (9:16) the
  // height stays 720 and the width becomes 720*9/16 = 405. A 4:3 portrait gives 540, a square
  // gives 720x720 and 4:3 landscape gives 960. Going back to 16:9 now yields the top-level
  // 1280x720. For 2520x1080 (21:9) the width stays 1280 and the height is 1280*9/21 = 548.57,
  // truncated to 548.
  const struct {
    int w, h, sceneW, sceneH;
  } steps[] = {{1920, 1080, 1000, 500}, {720, 1280, 405, 720},   {600, 800, 540, 720},   {500, 500, 720, 720},
               {800, 600, 960, 720},    {1920, 1080, 1280, 720}, {2520, 1080, 1280, 548}};
  // The root records each output size as its last size, whether or not the class changed.
  for (const auto& s : steps) {
    qorRenderFrame f = FrameOf(s.w, s.h, 0);
    qorImageParam p = ParamAt(0);
    EXPECT_EQ(m.Rend(&f, &p), 0);
    EXPECT_EQ(m.GetRoot()->GetSceneWidth(), s.sceneW) << s.w << "x" << s.h;
    EXPECT_EQ(m.GetRoot()->GetSceneHeight(), s.sceneH) << s.w << "x" << s.h;
    EXPECT_EQ(m.GetRoot()->GetLastWidth(), s.w);
    EXPECT_EQ(m.GetRoot()->GetLastHeight(), s.h);
  }
  // With start 7000, frame times 7000 and 7500 give sticker times 0 and 500.
  for (int64_t offset : {0, 500}) {
    qorRenderFrame f = FrameOf(1920, 1080, 7000 + offset);
    qorImageParam p = ParamAt(7000);
    EXPECT_EQ(m.Rend(&f, &p), 0);
    EXPECT_EQ(m.GetRoot()->GetLastTime(), offset);
  }
  TrackManager none(nullptr, dir.path(), "");
  qorRenderFrame f = FrameOf(1920, 1080, 0);
  qorImageParam p = ParamAt(0);
  // Rend on a manager whose Load never ran returns -1.
  EXPECT_EQ(none.Rend(&f, &p), -1);
}

TEST(ImageModule, Record) {
  qorRndModule rec;
  // A null record is rejected with kErrArg before anything is created.
  EXPECT_EQ(qorCreateImageRnd(nullptr, nullptr), kErrArg);
  ASSERT_EQ(qorCreateImageRnd(&rec, nullptr), kOk);
  EXPECT_EQ(rec.version, 0x10000000u);
  EXPECT_EQ((void*)rec.Init, (void*)RndModuleInit);
  EXPECT_EQ((void*)rec.Rend, (void*)RndModuleRend);
  EXPECT_EQ((void*)rec.GetDuration, (void*)ImageRndGetDuration);
  // Before any Init, the handle already reports the default 2000 ms.
  EXPECT_EQ(rec.GetDuration(rec.handle), 2000);

  qorRndInitInfo info;
  EXPECT_EQ(rec.Init(rec.handle, 0, &info), -1);  // null path
  // A 1500 ms sticker reports 2000, while a 4200 ms sticker reports 4200.
  const struct { int32_t sticker, reported; } durations[] = {{1500, 2000}, {4200, 4200}};
  // The handle is an untyped pointer to a CBaseObject; the dynamic_cast confirms it is the image
  // module before its manager is inspected.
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
  // outPoints holds five x,y pairs (ten floats), and each pair collapses to the given centre.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(p.outPoints[2 * i], 12.5f);
    EXPECT_FLOAT_EQ(p.outPoints[2 * i + 1], -3.0f);
  }
  EXPECT_EQ(qorDestroyImageRnd(&rec), kOk);

  // After the record is destroyed, the raw entry points still answer a null handle with kErrArg.
  EXPECT_EQ(ImageRndGetDuration(nullptr), kErrArg);
  EXPECT_EQ(RndModuleInit(nullptr, 0, &info), kErrArg);
  EXPECT_EQ(RndModuleRend(nullptr, &f, &p), kErrArg);
}

// These are minimal GLSL 3.30 shaders that compile in the core context; they give the cache one
// valid program beside the "garbage" sources.
const char kVertex[] = "#version 330\nin vec3 p;\nvoid main() { gl_Position = vec4(p, 1.0); }\n";
const char kFragment[] = "#version 330\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";

// Programs and frame sources shared between modules, kept while any image
// module lives and emptied by the last.
TEST(ImageCaches, SharedUntilLastModule) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  LogCapture log;
  qorRndModule a, b;
  ASSERT_EQ(qorCreateImageRnd(&a, nullptr), kOk);
  ASSERT_EQ(qorCreateImageRnd(&b, nullptr), kOk);
  // Each created module counts as one user of the shared caches.
  EXPECT_EQ(ImageResourceManager::GetUserCount(), 2);

  // A failed build is not cached: the next request builds again.
  EXPECT_EQ(ImageResourceManager::GetProgram("img_test", "garbage", kFragment), nullptr);
  EXPECT_TRUE(LogCapture::Has("[error info], build img_test error"));
  auto program = ImageResourceManager::GetProgram("img_test", kVertex, kFragment);
  ASSERT_NE(program, nullptr);
  // Once a name has a cached program, later requests return it by name alone; the garbage sources
  // passed here are never compiled.
  EXPECT_EQ(ImageResourceManager::GetProgram("img_test", "garbage", "garbage"), program);

  // Equal lists share a source; lists that differ only inside do not.
  const std::vector<std::string> ax = {"/p/a.png", "/p/x.png", "/p/z.png"};
  const std::vector<std::string> ay = {"/p/a.png", "/p/y.png", "/p/z.png"};
  // A source is shared only when the whole list and the other arguments match. A change in the
  // string argument ("0" to "1") or in the flag gives a new source.
  auto s1 = ImageResourceManager::GetSequenceTextures(ax, "0", false, 9729);
  auto s2 = ImageResourceManager::GetSequenceTextures(ay, "0", false, 9729);
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(ImageResourceManager::GetSequenceTextures(ax, "0", false, 9729), s1);
  EXPECT_NE(ImageResourceManager::GetSequenceTextures(ax, "1", false, 9729), s1);
  EXPECT_NE(ImageResourceManager::GetSequenceTextures(ax, "0", true, 9729), s1);
  // An empty list yields null, and nothing is cached for it.
  EXPECT_EQ(ImageResourceManager::GetSequenceTextures({}, "0", false, 9729), nullptr);
  // A video file that does not exist still gives a cached source, with zero frames.
  auto v = ImageResourceManager::GetVideoTextures("/p", "none.mp4", "0", false, 9729);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetFrameCount(), 0);
  EXPECT_EQ(ImageResourceManager::GetVideoTextures("/p", "none.mp4", "0", false, 9729), v);

  EXPECT_EQ(qorDestroyImageRnd(&a), kOk);
  EXPECT_EQ(ImageResourceManager::GetProgram("img_test", "garbage", "garbage"), program);
  // With one module left the caches stay intact. The five sources are s1, s2, ax with "1", ax with
  // true, and the video.
  EXPECT_EQ(ImageResourceManager::GetSourceCount(), 5u);
  EXPECT_EQ(qorDestroyImageRnd(&b), kOk);
  // The last destroy empties both caches even though this test still holds pointers to their
  // entries; those are dropped only afterwards.
  EXPECT_EQ(ImageResourceManager::GetUserCount(), 0);
  EXPECT_EQ(ImageResourceManager::GetProgramCount(), 0u);
  EXPECT_EQ(ImageResourceManager::GetSourceCount(), 0u);
  program.reset();
  s1.reset();
  s2.reset();
  v.reset();
}

using qor_image::BaseTrack;
using qor_image::GroupTrack;

using qor_image::CommonTrack;

// Parse errors are not checked, so every text given to Json here must be valid JSON.
rapidjson::Document Json(const char* text) {
  rapidjson::Document d;
  d.Parse(text);
  return d;
}

// A root group of a 2000 ms sticker.
struct Tree {
  // The root group has no parent, package "/pkg" and a 1280x720 scene. Its Init with an empty
  // object must succeed before child tracks are attached to it.
  Tree() : root(nullptr, nullptr, "/pkg", "", 1280, 720, Info()) {
    rapidjson::Document empty = Json("{}");
    EXPECT_EQ(root.Init(empty, nullptr), 0);
  }
  // Only the duration is set; the other StickerInfo fields keep their defaults.
  static qor_image::StickerInfo Info() {
    qor_image::StickerInfo i;
    i.duration = 2000;
    return i;
  }
  // Each track has the root as its parent. Init's status is ignored, because the cases only
  // inspect timing and sources.
  std::unique_ptr<CommonTrack> Track(const char* json) {
    std::unique_ptr<CommonTrack> t(new CommonTrack(nullptr, &root, "/pkg", "", 1280, 720, Info()));
    rapidjson::Document d = Json(json);
    t->Init(d, nullptr);
    return t;
  }
  GroupTrack root;
};

TEST(ImageTracks, Windows) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  Tree tree;
  EXPECT_EQ(tree.root.GetRootDuration(), 2000);
  // Each row gives a track's JSON, the item length in ms, and (time, visible) pairs for MapTime.
  // With only clipStart 1000, the track stays visible from 1000 onward, even at 5,000,000 ms. With
  // "changeDuration" the window runs from 500 to the item's end at 5000. With "translation" the
  // 1500 ms window moves to end at the item's end, so it starts at 3500. With no mode the window
  // is a plain 500 to 2000. In the repeat row, 1000 ms visible plus a 500 ms gap opens windows at
  // 0, 1500 and 3000, and 4000 is hidden.
  const struct {
    const char* json;
    int64_t item;
    std::vector<std::pair<int64_t, bool>> at;
  } cases[] = {
      {R"({"clipStart":1000})", 2000, {{999, false}, {1000, true}, {5000000, true}}},
      {R"({"clipStart":500,"clipDuration":1500,"timeAmendmentMode":"changeDuration"})",
       5000,
       {{499, false}, {500, true}, {4999, true}, {5000, false}}},
      {R"({"clipStart":500,"clipDuration":1500,"timeAmendmentMode":"translation"})",
       5000,
       {{3499, false}, {3500, true}, {4999, true}, {5000, false}}},
      {R"({"clipStart":500,"clipDuration":1500})", 5000, {{499, false}, {500, true}, {1999, true}, {2000, false}}},
      {R"({"clipDuration":1000,"repeat":1,"repeatInterval":500})",
       2000,
       {{0, true},
        {999, true},
        {1000, false},
        {1499, false},
        {1500, true},
        {2499, true},
        {2500, false},
        {3000, true},
        {3999, true},
        {4000, false}}},
      // The repeat keys count only without a time amendment.
      {R"({"clipDuration":1000,"repeat":1,"timeAmendmentMode":"changeDuration"})", 2000, {{1500, false}}},
  };
  for (const auto& c : cases) {
    auto t = tree.Track(c.json);
    for (const auto& a : c.at) {
      int32_t local = -1;
      EXPECT_EQ(t->MapTime(a.first, c.item, &local), a.second) << c.json << " at " << a.first;
    }
  }
  int32_t local = -1;
  EXPECT_TRUE(tree.Track(R"({"clipStart":500,"clipDuration":1500,"timeAmendmentMode":"translation"})")
                  ->MapTime(3600, 5000, &local));
  // The translated window starts at 3500, so item time 3600 maps to local time 100.
  EXPECT_EQ(local, 100);
  // A track with no mode key defaults to kNoChange.
  EXPECT_EQ(tree.Track("{}")->GetMode(), BaseTrack::kNoChange);
  ImageResourceManager::Clear();  // programs of this context
}

TEST(ImageTracks, GroupsNamesAndSources) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  LogCapture log;
  GroupTrack root(nullptr, nullptr, "/pkg", "", 1280, 720, Tree::Info());
  rapidjson::Document d = Json(R"({"trackGroup":[{"clipDuration":50},{"timeAmendmentMode":"noChange"}],
                                   "effect":[{"name":"blur"},{"name":"transform"},{"other":1}]})");
  ASSERT_EQ(root.Init(d, nullptr), 0);
  ASSERT_EQ(root.GetChildren().size(), 2u);
  // The root and its first child report kChangeDuration, while the child whose mode is written as
  // "noChange" keeps kNoChange.
  EXPECT_EQ(root.GetMode(), BaseTrack::kChangeDuration);
  EXPECT_EQ(root.GetChildren()[0]->GetMode(), BaseTrack::kChangeDuration);
  EXPECT_EQ(root.GetChildren()[0]->GetClipDuration(), 2000);  // replaced by the sticker's length
  EXPECT_EQ(root.GetChildren()[1]->GetMode(), BaseTrack::kNoChange);
  EXPECT_EQ(LogCapture::Count("do not support effect:blur"), 1);
  // Only "blur" is logged: "transform" is accepted, and the effect without a name logs nothing.
  EXPECT_EQ(LogCapture::Count("do not support effect:"), 1);
  // SetSize passes the new scene width down to the child groups.
  root.SetSize(405, 720);
  EXPECT_EQ(root.GetChildren()[1]->GetSceneWidth(), 405);

  // Each name is found only in its own table, and lookups are case-sensitive, so "Multiply" gives
  // 0 everywhere.
  const struct {
    const char* name;
    int32_t blend, caf, mode;
  } names[] = {{"multiply", 3, 0, 0},        {"screen", 2, 0, 0},      {"repeat", 0, 2, 0},
               {"repeatLastFrame", 0, 1, 0}, {"translation", 0, 0, 2}, {"Multiply", 0, 0, 0}};
  for (const auto& n : names) {
    EXPECT_EQ(root.GetBlendingMode(n.name), n.blend) << n.name;
    EXPECT_EQ(root.GetCafLoopMode(n.name), n.caf) << n.name;
    EXPECT_EQ(root.GetTimeAmendmentMode(n.name), n.mode) << n.name;
  }
  // A null name also gives blend mode 0.
  EXPECT_EQ(root.GetBlendingMode(nullptr), 0);

  Tree tree;
  // "a.png, b c.png,,d.png" yields 3 frames, because the empty entry is dropped and "b c.png"
  // keeps its inner space. Without a comma, "one.mp4" is a one-picture list. A trailing comma
  // makes it a video, with zero frames here because the file is missing. A second name supplies
  // the second (alpha) frames.
  const struct {
    const char* json;
    bool video, second;
    int frames;
  } sources[] = {
      {R"({"source":"a.png, b c.png,,d.png"})", false, false, 3},
      {R"({"source":"one.mp4"})", false, false, 1},  // no comma: a picture list
      {R"({"source":"one.mp4,"})", true, false, 0},
      {R"({"source":"one.mp4,alpha.mp4"})", true, true, 0},
  };
  for (const auto& s : sources) {
    auto t = tree.Track(s.json);
    ASSERT_NE(t->GetFrames(), nullptr) << s.json;
    // Video sources are told apart from picture lists by their dynamic type.
    EXPECT_EQ(dynamic_cast<qor_image::ImageVideoTextures*>(t->GetFrames().get()) != nullptr, s.video) << s.json;
    EXPECT_EQ(t->GetSecondFrames() != nullptr, s.second) << s.json;
    EXPECT_EQ(t->GetFrames()->GetFrameCount(), s.frames) << s.json;
  }
  ImageResourceManager::Clear();
}

}  // namespace
