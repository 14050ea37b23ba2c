// The subtitle render module through its exported record: style folders and
// defaults, the "huazi" text track drawn into a 1080p target, fonts, the text
// keys of a style, track timing, groups and the style manager's aspect files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "SubttFonts.h"
#include "SubttGL.h"
#include "core/OsLayer.h"
#include "subtitle/GroupTrack.h"
#include "subtitle/StyleManager.h"
#include "subtitle/SubttRnd.h"
#include "subtitle/TextTrack.h"
#include "subtitle/TransformEffect.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace subtt_test;

namespace {

// Only the address of this variable is used: it is passed as the owner pointer to the factory and
// to every GroupTrack and StyleManager built here, and its value is never read.
int g_owner;

velmo_test::GLContext& Context() {
  // The context is created on the first call and never deleted, so every test in the process
  // shares one context; SetUp asserts it is usable before each test.
  static velmo_test::GLContext* ctx = new velmo_test::GLContext;
  return *ctx;
}

// A style package written by the test: config.json of `type` (none when
// empty) and the files given.
struct Package {
  velmo_test::TempDir dir;
  // With an empty type no config.json is written at all; the manager case for "" then writes a
  // config without a "type" key itself.
  Package(const std::string& type, const std::vector<std::pair<std::string, std::string>>& files) {
    if (!type.empty()) velmo_test::WriteFileText(dir.file("config.json"), R"({"type":")" + type + R"("})");
    for (const auto& f : files) velmo_test::WriteFileText(dir.file(f.first), f.second);
  }
  // The folder passed to Init is dir.path() with its last character removed, whereas the
  // missing-config case below passes path() unchanged.
  std::string Folder() const {
    std::string p = dir.path();
    p.pop_back();
    return p;
  }
};

// A module made through the exported factory.
struct Module {
  qorRndModule record;
  // Construction and destruction each assert that the exported factory returned 0, so a failing
  // create or destroy shows up as a test failure rather than a crash later.
  Module() { EXPECT_EQ(qorCreateSubttRnd(&record, &g_owner), 0); }
  ~Module() { EXPECT_EQ(qorDestroySubttRnd(&record), 0); }
  // Object yields nullptr when the handle's object is not a CItemSubttRnd, and Text yields nullptr
  // when the manager is not a RenderManager, as with the StyleManager packages.
  CItemSubttRnd* Object() const { return dynamic_cast<CItemSubttRnd*>(RndObjectOf(record.handle)); }
  int Init(const std::string& path, qorSubttProp* prop) {
    qorRndInitInfo info;
    // info only holds path.c_str(), which stays valid because path is a reference that outlives
    // the SubttInit call.
    info.path = path.c_str();
    return record.SubttInit(record.handle, 0, &info, prop);
  }
  TextTrack* Text() const {
    auto* m = dynamic_cast<RenderManager*>(Object()->GetManager());
    return m ? m->GetTextTrack() : nullptr;
  }
};

// A 1920 x 1080 target and its frame.
struct Output {
  Target target;
  qorRenderFrame frame;
  Output(int w = 1920, int h = 1080) : target(w, h) {
    frame.width = w;
    frame.height = h;
    // Only the width and height slots of the viewport are set; the first two keep the frame's
    // defaults.
    frame.viewport[2] = w;
    frame.viewport[3] = h;
    frame.targetTexture = target.tex;
    frame.targetFbo = target.fbo;
  }
  void Clear() {
    // Binding and clearing to transparent black makes Covered count only the pixels drawn by the
    // next Rend.
    target.Bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Bounding box of covered pixels (rows as stored: row 0 first).
  struct Box {
    int count = 0, left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
  };
  // Pixels are RGBA, so the alpha of (x, y) is at (y * w + x) * 4 + 3; in a 1920-wide target,
  // pixel (10, 2) has its alpha at byte 15403. With no pixel above 128 the box keeps count 0 and
  // its INT_MAX / -1 sentinels.
  Box Covered() const {
    Box b;
    std::vector<uint8_t> px = target.Read();
    for (int y = 0; y < target.h; ++y)
      for (int x = 0; x < target.w; ++x)
        if (px[((size_t)y * target.w + x) * 4 + 3] > 128) {
          ++b.count;
          b.left = std::min(b.left, x), b.right = std::max(b.right, x);
          b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    return b;
  }
};

class SubttModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Context().ok()); }
};

}  // namespace

TEST_F(SubttModule, InitDefaultsPackagesAndManagers) {
  {  // An empty path: the built-in default style below the program folder.
    Module m;
    qorSubttProp p;
    // version is set to a marker value before Init so the check below can show that Init leaves it
    // alone.
    p.version = 7;
    ASSERT_EQ(m.Init("", &p), 0);
    EXPECT_EQ(p.Path, SubttAppFolder() + "/res/subtt/huazi/default");
    EXPECT_EQ(p.version, 7) << "untouched";
    EXPECT_EQ(p.fontName, "System");
    EXPECT_TRUE(p.Text.empty());
    EXPECT_EQ(p.Alpha, 255);
    EXPECT_EQ(p.colorRed, 255);
    EXPECT_EQ(p.shadowColorAlpha, 204);
    EXPECT_EQ(p.cursorLine, -1);
    EXPECT_EQ(p.cursorColumn, -1);
    // The package's values over the defaults.
    EXPECT_FLOAT_EQ(p.baseSize, 120.0f / 720);
    EXPECT_FLOAT_EQ(p.Scale, 0.35f);
    EXPECT_FLOAT_EQ(p.posY, 0.76f);
    EXPECT_EQ(p.Border, 1);
    EXPECT_EQ(p.boardWidth, 25);
    EXPECT_EQ(p.shadowDist, 2);
    EXPECT_EQ(p.shadowRotate, 45);
    EXPECT_EQ(p.shadowBlue, 2);
    EXPECT_EQ(p.Box, 0);
    EXPECT_EQ(p.boxColorRed + p.boxColorGreen + p.boxColorBlue, 0);
    EXPECT_EQ(p.boxColorApha, 125);
    ASSERT_NE(m.Text(), nullptr);
  }
  {  // No config.json: -1, logged, and later frames -1.
    velmo_test::TempDir empty;
    velmo_test::LogCapture log;
    Module m;
    qorSubttProp p;
    // The temporary folder exists but has no config.json, so Init fails; Rend on the same handle
    // keeps failing instead of drawing with a half-built module.
    EXPECT_EQ(m.Init(empty.path(), &p), -1);
    EXPECT_TRUE(log.Has("Open Resource Path Failed: " + empty.path()));
    Output out(64, 64);
    EXPECT_EQ(m.record.Rend(m.record.handle, &out.frame, &p), -1);
  }
  // Manager by "type".
  const std::string style = R"({"sceneWidth":640,"sceneHeight":360})";
  struct Case {
    const char* type;
    bool render;
  } cases[] = {{"huazi", true}, {"Huazi", false}, {"other", false}, {"", false}};
  // Only the exact lowercase "huazi" gives a RenderManager; "Huazi", "other" and a config without
  // a type all give a StyleManager, and Init succeeds in every case even with a null prop.
  for (const Case& c : cases) {
    Package pkg(c.type, {{"style.json", style}, {"renderer.json", "{}"}});
    if (!*c.type) velmo_test::WriteFileText(pkg.dir.file("config.json"), "{}");
    Module m;
    ASSERT_EQ(m.Init(pkg.Folder(), nullptr), 0) << c.type;
    EXPECT_EQ(dynamic_cast<RenderManager*>(m.Object()->GetManager()) != nullptr, c.render) << c.type;
    EXPECT_EQ(dynamic_cast<StyleManager*>(m.Object()->GetManager()) != nullptr, !c.render) << c.type;
  }
  {  // A manager that cannot load fails Init.
    // The package has a "huazi" config but no renderer.json, so the render manager cannot load,
    // Init returns -1 and no manager is kept.
    Package pkg("huazi", {});
    velmo_test::LogCapture log;
    Module m;
    EXPECT_EQ(m.Init(pkg.Folder(), nullptr), -1);
    EXPECT_TRUE(log.Has("Rend Manager Init Failed"));
    EXPECT_EQ(m.Object()->GetManager(), nullptr);
  }
  {  // Null handles and records.
    qorRndModule none;
    // Each entry point rejects a null record, handle or prop with kErrArg instead of dereferencing
    // it.
    EXPECT_EQ(qorCreateSubttRnd(nullptr, nullptr), qor::kErrArg);
    EXPECT_EQ(SubttRndInit(nullptr, 0, nullptr, nullptr), qor::kErrArg);
    Module m;
    EXPECT_EQ(m.record.SetFont(m.record.handle, kDejaVuSans, nullptr), qor::kErrArg);
    (void)none;
  }
}

TEST_F(SubttModule, FontsRegisteredFromTheRecord) {
  velmo_test::TempDir program;
  mkdir(program.file("fonts").c_str(), 0700);
  velmo_test::WriteFileText(program.file("fonts/Sans.ttf"), velmo_test::ReadFileText(kDejaVuSans));
  // The relative font path "fonts/Sans.ttf" is resolved below this program folder; it is set back
  // with nullptr only after the inner scope has destroyed the module.
  ModuleSetProgramDir(program.path().c_str());
  Package pkg("huazi", {{"renderer.json", "{}"}});
  {
    Module m;
    qorSubttProp p;
    ASSERT_EQ(m.Init(pkg.Folder(), &p), 0);
    Output out(64, 64);
    // With fontName empty, Rend registers the file named by Font and writes its family name back;
    // a non-empty fontName is left as the caller set it.
    p.fontName.clear();
    p.Font = "fonts/Sans.ttf";
    EXPECT_EQ(m.record.Rend(m.record.handle, &out.frame, &p), 0);
    EXPECT_EQ(p.fontName, "DejaVu Sans") << "filled from the registered file";
    p.fontName = "Kept";
    m.record.Rend(m.record.handle, &out.frame, &p);
    EXPECT_EQ(p.fontName, "Kept");

    qorSubttProp q;
    q.fontName = "A";
    q.Font = "B";
    // An empty path changes nothing and still returns 0; a valid path sets Font and replaces
    // fontName; a path that fails to register returns -1, logs, and keeps the previous Font.
    EXPECT_EQ(m.record.SetFont(m.record.handle, "", &q), 0);
    EXPECT_EQ(q.fontName, "A");
    EXPECT_EQ(q.Font, "B");
    EXPECT_EQ(m.record.SetFont(m.record.handle, kWqyMicroHei, &q), 0);
    EXPECT_EQ(q.Font, kWqyMicroHei);
    EXPECT_FALSE(q.fontName.empty());
    EXPECT_NE(q.fontName, "A");
    velmo_test::LogCapture log;
    EXPECT_EQ(m.record.SetFont(m.record.handle, "fonts/none.ttf", &q), -1);
    EXPECT_TRUE(log.Has("RegisterFont fonts/none.ttf Failed"));
    EXPECT_EQ(q.Font, kWqyMicroHei);
  }
  ModuleSetProgramDir(nullptr);
}

TEST_F(SubttModule, TextTrackDrawsAndWritesBack) {
  Module m;
  qorSubttProp p;
  ASSERT_EQ(m.Init("", &p), 0);
  TextTrack* track = m.Text();
  ASSERT_NE(track, nullptr);
  p.Text = "Hello";
  p.fontName.clear();
  p.Font = kDejaVuSans;
  p.endTime = 4000;
  Output out;
  ASSERT_EQ(m.record.Rend(m.record.handle, &out.frame, &p), 0);
  Output::Box b = out.Covered();
  ASSERT_GT(b.count, 200);
  // 120/720 × 0.35 × 1080 is about 63 pixels: the package's baseSize times Scale times the target
  // height.
  const int size = (int)(120.0f / 720 * 0.35f * 1080);
  EXPECT_EQ(p.fontPixelSize, size);
  // posY 0.76 maps to row (1 + 0.76) / 2 × 1080 = 950.4, counted from row 0 of the stored image,
  // with a tolerance of 0.6 × size, about 38 rows.
  EXPECT_NEAR((b.top + b.bottom) / 2.0, (1 + 0.76) / 2 * 1080, size * 0.6) << "posY places the line";
  EXPECT_NEAR((b.left + b.right) / 2.0, 960, 8);
  EXPECT_NEAR(b.bottom - b.top, size, size * 0.45);
  // The outline x values at indices 0 and 2 lie symmetrically about 0, and the first line's rect
  // list holds one rect for each of the five letters of "Hello".
  EXPECT_GT(p.outlinePoints[2], p.outlinePoints[0]);
  EXPECT_NEAR((p.outlinePoints[0] + p.outlinePoints[2]) / 2, 0, 1e-3);
  ASSERT_NE(p.lineRects, nullptr);
  EXPECT_EQ((*p.lineRects)[0].size(), 5u);
  EXPECT_EQ(track->RasterCount(), 1);

  // The same record again: the text texture is reused.
  m.record.Rend(m.record.handle, &out.frame, &p);
  EXPECT_EQ(track->RasterCount(), 1);

  // Each compared property alone renders the text again.
  struct Change {
    const char* name;
    void (*apply)(qorSubttProp&);
  } changes[] = {
      {"Text", [](qorSubttProp& q) { q.Text = "Hellp"; }},
      {"Scale", [](qorSubttProp& q) { q.Scale = 0.4f; }},
      {"colour", [](qorSubttProp& q) { q.colorGreen = 10; }},
      {"outline colour", [](qorSubttProp& q) { q.boardColorBlue = 200; }},
      {"Bold", [](qorSubttProp& q) { q.Bold = 1; }},
      {"Underline", [](qorSubttProp& q) { q.Underline = 1; }},
      {"Italic", [](qorSubttProp& q) { q.Italic = 1; }},
      {"Border", [](qorSubttProp& q) { q.Border = 0; }},
      {"boardWidth", [](qorSubttProp& q) { q.boardWidth = 40; }},
      {"codeSpace", [](qorSubttProp& q) { q.codeSpace = 10; }},
      {"lineSpace", [](qorSubttProp& q) { q.lineSpace = 10; }},
      {"Align", [](qorSubttProp& q) { q.Align = 1; }},
  };
  for (const Change& c : changes) {
    const int before = track->RasterCount();
    c.apply(p);
    m.record.Rend(m.record.handle, &out.frame, &p);
    EXPECT_EQ(track->RasterCount(), before + 1) << c.name;
  }
  {  // posX alone moves the same picture.
    out.Clear();
    m.record.Rend(m.record.handle, &out.frame, &p);
    Output::Box before = out.Covered();
    const int count = track->RasterCount();
    p.posX = 0.5f;
    out.Clear();
    m.record.Rend(m.record.handle, &out.frame, &p);
    Output::Box after = out.Covered();
    EXPECT_EQ(track->RasterCount(), count);
    // posX 0.5 shifts the picture by 0.5 × 1920 / 2 = 480 pixels without a new raster; the pixel
    // count may differ by 2 % plus 2 from resampling at the new position.
    EXPECT_NEAR(after.left - before.left, 480, 2);
    EXPECT_NEAR(after.count, before.count, before.count / 50 + 2);
  }
  {  // Scale 0 draws nothing and collapses the outline points.
    p.Scale = 0;
    out.Clear();
    EXPECT_EQ(m.record.Rend(m.record.handle, &out.frame, &p), 0);
    EXPECT_EQ(out.Covered().count, 0);
    // The loop compares the x values at indices 2, 4, 6 and 8 with index 0, so all five outline
    // points collapse to one x; Scale is restored afterwards for the cases below.
    for (int k = 1; k < 5; ++k) EXPECT_EQ(p.outlinePoints[2 * k], p.outlinePoints[0]);
    p.Scale = 0.35f;
  }
  {  // Cursor line 2, column -1 of three lines: line 1's last glyph.
    p.Text = "ab\ncd\nef";
    p.cursorLine = 2;
    p.cursorColumn = -1;
    m.record.Rend(m.record.handle, &out.frame, &p);
    ASSERT_EQ(p.lineRects->size(), 3u);
    EXPECT_EQ(p.cursorLine, 1);
    EXPECT_EQ(p.cursorColumn, (int)(*p.lineRects)[1].size() - 1);
    EXPECT_EQ(p.cursorIndex, (int)(*p.lineRects)[0].size() + p.cursorColumn);
    // An empty text: index 0.
    p.Text.clear();
    p.cursorShow = 1;
    EXPECT_EQ(m.record.Rend(m.record.handle, &out.frame, &p), 0);
    EXPECT_EQ(p.cursorIndex, 0);
    EXPECT_EQ(p.cursorLine, 0);
  }
}

TEST_F(SubttModule, TextKeysOfAStyle) {
  struct Case {
    const char* keys;
    int codeSpace, shadowRotate, shadowDist, align;
    float frameLeft, frameRight;
  } cases[] = {
      {R"("letterSpacing":120)", 20, 45, 5, 0, 0, 0},
      {R"("shadowOffsetX":0,"shadowOffsetY":-4)", 0, -90, 4, 0, 0, 0},
      {R"("verticalLayout":1,"textVertAlign":"bottom")", 0, 45, 5, 5, 0, 0},
      {R"("frameLeft":-300)", 0, 45, 5, 0, -300 * 2 / 1280.0f, 300 * 2 / 1280.0f},
      {R"("letterSpacingType":"pixel","letterSpacing":12,"fontSize":60)", 20, 45, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Package pkg("huazi", {{"renderer.json", std::string("{") + c.keys + "}"}});
    Module m;
    qorSubttProp p;
    ASSERT_EQ(m.Init(pkg.Folder(), &p), 0) << c.keys;
    EXPECT_EQ(p.codeSpace, c.codeSpace) << c.keys;
    EXPECT_EQ(p.shadowRotate, c.shadowRotate) << c.keys;
    EXPECT_EQ(p.shadowDist, c.shadowDist) << c.keys;
    EXPECT_EQ(p.Align, c.align) << c.keys;
    // Equal expected ends (both 0) mean no horizontal frame, checked as the two stored ends being
    // equal rather than as particular values.
    if (c.frameLeft != c.frameRight) {
      EXPECT_FLOAT_EQ(m.Text()->FrameRect()[0], c.frameLeft) << c.keys;
      EXPECT_FLOAT_EQ(m.Text()->FrameRect()[1], c.frameRight) << c.keys;
    } else {
      EXPECT_EQ(m.Text()->FrameRect()[0], m.Text()->FrameRect()[1]) << "no horizontal frame";
    }
    EXPECT_EQ(m.Text()->FrameRect()[2], m.Text()->FrameRect()[3]) << "no vertical frame";
  }
}

TEST_F(SubttModule, TrackTimingWindows) {
  // A root of `design` ms with one child group; the child's window for an
  // item of `item` ms.
  struct Case {
    const char* name;
    const char* child;
    int design, item;
    std::vector<std::pair<int, int>> probes;  // time, local time (-1: hidden)
  } cases[] = {
      {"changeDuration",
       R"("timeAmendmentMode":"changeDuration","clipStart":1000,"duration":2000)",
       5000,
       8000,
       {{999, -1}, {1000, 0}, {5999, 4999}, {6000, -1}}},
      {"translation",
       R"("timeAmendmentMode":"translation","clipStart":1000,"duration":2000)",
       5000,
       8000,
       {{3999, -1}, {4000, 0}, {5999, 1999}, {6000, -1}}},
      {"noChange",
       R"("timeAmendmentMode":"noChange","clipStart":1000,"duration":2000)",
       5000,
       8000,
       {{1000, 0}, {2999, 1999}, {3000, -1}}},
      {"repeat",
       R"("timeAmendmentMode":"noChange","repeat":1,"duration":1000,"repeatInterval":500)",
       5000,
       5000,
       {{500, 500}, {1200, -1}, {1600, 100}}},
      {"zero period",
       R"("timeAmendmentMode":"noChange","repeat":1,"duration":1000,"repeatInterval":-1000)",
       5000,
       5000,
       {{500, 500}, {1500, -1}}},
      {"stretched", R"("duration":4000)", 4000, 6000, {{0, 0}, {5999, 5999}, {6000, -1}}},
  };
  for (const Case& c : cases) {
    const std::string json =
        std::string(R"({"duration":)") + std::to_string(c.design) + R"(,"trackGroup":[{)" + c.child + "}]}";
    Json j(json);
    GroupTrack root(&g_owner, nullptr, "", "", 1280, 720);
    ASSERT_EQ(root.Init(j.root(), nullptr), 0) << c.name;
    EXPECT_EQ(root.GetDesignDuration(), c.design);
    ASSERT_EQ(root.Children().size(), 1u);
    BaseTrack& child = *root.Children()[0];
    for (const auto& probe : c.probes) {
      // local starts at -1 and is compared only when the child reports it is shown.
      int64_t local = -1;
      const bool shown = child.LocalTime(probe.first, c.item, &local);
      EXPECT_EQ(shown, probe.second >= 0) << c.name << " at " << probe.first;
      if (shown) {
        EXPECT_EQ(local, probe.second) << c.name << " at " << probe.first;
      }
    }
    if (std::string(c.name) == "stretched") {
      EXPECT_EQ(child.AmendedDuration(c.item), 6000);
    }
  }
  {  // A nested group reports its length, not its end.
    // The inner child starts at 1000 and lasts 500, yet the outer child's GetEnd is 500, not 1500.
    Json j(R"({"trackGroup":[{"trackGroup":[{"clipStart":1000,"duration":500}]}]})");
    GroupTrack root(&g_owner, nullptr, "", "", 1280, 720);
    ASSERT_EQ(root.Init(j.root(), nullptr), 0);
    EXPECT_EQ(root.Children()[0]->GetEnd(), 500);
  }
}

TEST_F(SubttModule, GroupsAndStyleManagerAspects) {
  {  // "transform" on a group reaches its text track; other effects are its own.
    Json j(R"({"textTrack":[{"effect":[{"name":"transform","param":{"opacity":"0.5"}}]}],
      "effect":[{"name":"transform","param":{"transX":"10"}},{"name":"gaussianBlur"},{"name":"blur"}]})");
    velmo_test::LogCapture log;
    GroupTrack root(&g_owner, nullptr, "", "", 1280, 720);
    qorSubttProp p;
    // The group's own transform joins the text track's transform, giving two parameter sets; of
    // the two remaining effect names one is kept as a post effect and the other is logged as not
    // found.
    ASSERT_EQ(root.Init(j.root(), &p), 0);
    ASSERT_NE(root.GetTextTrack(), nullptr);
    auto* t = static_cast<TransformEffect*>(root.GetTextTrack()->GetTransformEffect());
    EXPECT_EQ(t->GetParamSetCount(), 2u);
    EXPECT_EQ(root.PostEffectCount(), 1u);
    EXPECT_TRUE(log.Has("effect not found"));
  }

  const std::string wide = R"({"sceneWidth":1920,"sceneHeight":1080})";
  const std::string tall = R"({"sceneWidth":1080,"sceneHeight":1920})";
  // The package carries no style1v1.json, which the 1:1 rows below rely on.
  Package pkg("style", {{"style.json", wide}, {"style9v16.json", tall}, {"style4v3.json", "{}"}});
  StyleManager manager(&g_owner, pkg.Folder(), "");
  ASSERT_EQ(manager.Init(nullptr), 0);
  EXPECT_EQ(manager.GetRoot()->SceneWidth(), 1920);
  struct Case {
    int w, h;
    int aw, ah;
    int result;
    int sceneW;
  } cases[] = {
      {1080, 1920, 9, 16, 0, 1080}, {1920, 1080, 16, 9, 0, 1920},
      {1280, 960, 4, 3, 0, 1280},   {3000, 1000, 4, 3, 0, 1280},  // wider than every row: keeps the pair
      {1000, 1000, 1, 1, -1, 1280},                               // missing aspect file: -1 once
      {1000, 1000, 1, 1, 0, 1280},                                // then the old tree
  };
  for (const Case& c : cases) {
    Output out(c.w, c.h);
    qorSubttProp p;
    // A failing aspect returns -1 once and keeps the aspect and the old tree; the next frame of
    // that size returns 0 with the same tree, so the scene width stays 1280.
    EXPECT_EQ(manager.Rend(&out.frame, &p), c.result) << c.w << "x" << c.h;
    EXPECT_EQ(manager.CurrentAspect(), StyleManager::Aspect(c.aw, c.ah)) << c.w << "x" << c.h;
    EXPECT_EQ(manager.GetRoot()->SceneWidth(), c.sceneW) << c.w << "x" << c.h;
  }
}

#include "subtitle/CommonTrack.h"

namespace {
// A root group holding one element track described by `keys`.
struct Element {
  GroupTrack root;
  CommonTrack* track = nullptr;
  // track stays null unless Init leaves exactly one child and that child is a CommonTrack.
  explicit Element(const std::string& keys) : root(&g_owner, nullptr, FixtureFolder(), "", 1280, 720) {
    Json j(R"({"duration":5000,"track":[{)" + keys + "}]})");
    EXPECT_EQ(root.Init(j.root(), nullptr), 0);
    if (root.Children().size() == 1) track = dynamic_cast<CommonTrack*>(root.Children()[0].get());
  }
};
}  // namespace

TEST_F(SubttModule, ElementTrackFramesSizeAndGlyphMotion) {
  std::vector<int> levels;
  // The ten frames have grey levels 10, 30, …, 190.
  for (int i = 0; i < 10; ++i) levels.push_back(20 * i + 10);
  const std::string sequence = GreySequence("element_", levels);
  struct Case {
    const char* loop;
    int index;
  } cases[] = {{R"("cafLoopMode":"repeatLastFrame",)", 9}, {R"("cafLoopMode":"repeat",)", 5}, {"", -1}};
  for (const Case& c : cases) {
    Element e(std::string(c.loop) + R"("sourceFrameRate":30,"source":")" + sequence + R"(")");
    ASSERT_NE(e.track, nullptr) << c.loop;
    EXPECT_EQ(e.track->FrameCount(), 10);
    // At 30 fps, 500 ms is frame 15 of a ten-frame source: repeatLastFrame holds frame 9, repeat
    // wraps to 15 mod 10 = 5, and with no mode the track gives -1; 100 ms is frame 3 in every
    // mode.
    EXPECT_EQ(e.track->PictureIndex(500), c.index) << c.loop;
    EXPECT_EQ(e.track->PictureIndex(100), 3) << c.loop;
  }
  {  // A source that does not load drops the track.
    Element e(R"("source":"none.png")");
    EXPECT_EQ(e.track, nullptr);
  }

  // Width 200 with height 0: the size follows the picture's aspect.
  velmo_test::MakeMedia("element_tall.png", {"-f", "lavfi", "-i", "color=c=red:s=8x16", "-frames:v", "1", "-c:v", "png",
                                             "-pix_fmt", "rgb24"});
  // The picture is 8 × 16, so height 0 follows its 1:2 aspect and width 200 yields about 400
  // pixels tall; centerX 0 puts the centre at column 640 of the 1280-wide target.
  Element e(R"("source":"element_tall.png","width":200,"height":0,"centerX":0,"centerY":0)");
  ASSERT_NE(e.track, nullptr);
  Output out(1280, 720);
  qorSubttProp p;
  p.Scale = 1;
  p.Alpha = 255;
  p.endTime = 5000;
  out.frame.time = 100;
  ASSERT_EQ(e.root.Rend(&out.frame, &p), 0);
  EXPECT_EQ(e.track->PictureWidth(), 8);
  EXPECT_EQ(e.track->PictureHeight(), 16);
  Output::Box b = out.Covered();
  ASSERT_GT(b.count, 0);
  EXPECT_NEAR((double)(b.bottom - b.top + 1) / (b.right - b.left + 1), 2.0, 0.1);
  EXPECT_NEAR((b.left + b.right) / 2.0, 640, 2);

  // Glyph motion over two glyphs with a 400 ms phase delay.
  Element g(R"("source":"element_tall.png","hasGlyphMotion":1,"heightMapToGlyph":1,"glyphMotionMode":"parabolaDown")");
  ASSERT_NE(g.track, nullptr);
  qorSubttProp q;
  q.fontPixelSize = 20;
  // The two glyph rects span x -50..-30 and -10..10, so their centres are -40 and 0, and the
  // returned height equals fontPixelSize, 20.
  q.MutableLineRects() = {{RECTF(-50, 10, -30, -10), RECTF(-10, 10, 10, -10)}};
  struct Probe {
    int64_t delay, time;
    float x;
  } probes[] = {{400, 0, -50}, {400, 200, -40}, {400, 600, 0}, {0, 0, -40}, {0, 900, -40}};
  for (const Probe& pr : probes) {
    q.charPhaseDelay = pr.delay;
    qorRenderFrame f;
    f.time = pr.time;
    float w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(g.track->FollowGlyph(f, q, &w, &h, &x, &y), 0) << pr.delay << "@" << pr.time;
    EXPECT_NEAR(x, pr.x, 1e-3) << pr.delay << "@" << pr.time;
    EXPECT_FLOAT_EQ(h, 20);
  }
  {  // Past the last glyph in its second half: gone.
    q.charPhaseDelay = 400;
    qorRenderFrame f;
    f.time = 1000;
    float w = 0, h = 0, x = 0, y = 0;
    EXPECT_EQ(g.track->FollowGlyph(f, q, &w, &h, &x, &y), -1);
  }
}

TEST_F(SubttModule, ChangingTextDrawsAsAFreshModule) {
  // One module draws the texts in turn, keeping its shadow and making it
  // again where the text changed; every frame must be the one a module
  // that never drew before gives for that text.
  auto setUp = [](qorSubttProp* p) {
    p->fontName.clear();
    p->Font = kDejaVuSans;
    p->endTime = 4000;
    p->Border = 1;
    p->boardWidth = 47;
    p->Shadow = 1;
    p->shadowBlue = 5;
    p->shadowDist = 5;
  };
  struct Step {
    const char* text;
    bool green;      // the text colour without red and blue
    // knowChange records whether the font effect reports knowing the changed region of its
    // texture; -1 skips that check.
    int knowChange;  // whether the font effect knows where its texture changed (-1: either)
  } steps[] = {
      {"Frame number 1 of the test\nSecond line 1 of the subtitle", false, 0},
      {"Frame number 2 of the test\nSecond line 1 of the subtitle", false, 1},
      {"Frame number 12 of the test\nSecond line 1 of the subtitle", false, -1},
      {"Frame number 12 of the test\nSecond line 1 of the subtitle", false, -1},
      {"Frame 12\nSecond line 1 of the subtitle", false, -1},
      {"Frame 12\nSecond line 2 of the subtitle", false, 1},
      {"Frame 12\nSecond line 2 of the subtitle", true, 1},
      {"Wrame 12\nSecond line 2 of the subtitle", true, 1},
      {"Frame 12", true, 0},
      {"Frame 13", true, 1},
      {"", true, -1},
      {"Frame 13", true, -1},
  };
  Module kept;
  qorSubttProp p;
  ASSERT_EQ(kept.Init("", &p), 0);
  setUp(&p);
  Output out;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    p.Text = s.text;
    // The green steps set both red and blue to 0, leaving only the green channel of the text
    // colour.
    p.colorRed = p.colorBlue = s.green ? 0 : 255;
    out.Clear();
    ASSERT_EQ(kept.record.Rend(kept.record.handle, &out.frame, &p), 0);
    if (s.knowChange >= 0) EXPECT_EQ(kept.Text()->TextEffect()->ChangeKnown(), s.knowChange == 1);
    Module fresh;
    qorSubttProp q;
    ASSERT_EQ(fresh.Init("", &q), 0);
    setUp(&q);
    q.Text = s.text;
    // q copies p's red and blue values so the fresh module draws the same colour as the kept one.
    q.colorRed = q.colorBlue = p.colorRed;
    Output alone;
    alone.Clear();
    ASSERT_EQ(fresh.record.Rend(fresh.record.handle, &alone.frame, &q), 0);
    const std::vector<uint8_t> a = out.target.Read(), b = alone.target.Read();
    ASSERT_EQ(a.size(), b.size());
    // The mismatch offset is divided by 4 to report the first differing pixel rather than byte.
    EXPECT_TRUE(a == b) << "differs at " << (std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin()) / 4;
    // For a non-empty text, at least 1000 covered pixels show that the compared frames are not
    // both blank.
    if (*s.text) EXPECT_GT(alone.Covered().count, 1000);
  }
}
