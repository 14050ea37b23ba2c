// The transition item without a timeline: its length and place between two
// linked clips, its material (package folder or descriptor, "config.json"),
// its properties, copying, reloading, the substitute clips of a container,
// and which neighbour draws when (the track and its module are stood in for
// by a services double that lends no module).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemSwitch.h"
#include "item/ItemTestKinds.h"
#include "media/TextureSource.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

using item_test::TestItem;
using velmo_test::TempDir;
using velmo_test::WriteFileText;

namespace {

std::vector<qorEventItem> g_events;
int32_t OnNotify(void*, qorEventItem* e, int32_t) {
  g_events.push_back(*e);
  return 0;
}

// A clip of `length` ms starting at `start`.
void Span(CItemBase* item, int64_t start, int64_t length) {
  item->MoviePos = start;
  item->MediaPos = 0;
  item->MediaEnd = length;
}

void Link(CItemBase* left, CItemBase* right) {
  left->itemNext = right;
  right->itemPrev = left;
}

class SwitchItem : public ::testing::Test {
 protected:
  SwitchItem() : from(&inst, QOR_ITEM_VIDEO), to(&inst, QOR_ITEM_VIDEO), sw(nullptr, &inst) {
    sw.trackServices = &services;
  }
  void SetUp() override {
    g_events.clear();
    inst.hostNotify = OnNotify;
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  // from -> sw -> to
  void Join() {
    Link(&from, &sw);
    Link(&sw, &to);
  }
  // A package folder `name` holding `config`.
  std::string Package(const std::string& name, const std::string& config) {
    const std::string folder = dir.file(name);
    DirCreatePath((folder + "/").c_str());
    EXPECT_TRUE(WriteFileText(folder + "/config.json", config));
    return folder;
  }

  CBaseInst inst;
  item_test::RecordingServices services;
  TestItem from, to;
  CItemSwitch sw;
  TempDir dir;
};

}  // namespace

TEST_F(SwitchItem, ANewTransition) {
  EXPECT_EQ(QOR_ITEM_SWITCH, sw.itemType);
  EXPECT_STREQ("CItemSwitch", sw.CBaseObject::GetName());
  EXPECT_STREQ(QOR_ITEM_LABEL_SWITCH, sw.typeLabel);
  EXPECT_EQ(1000, sw.GetDuration());
  EXPECT_EQ(1, sw.switchParam.version);
  EXPECT_EQ(0, sw.isOverlap);
}

// The room each neighbour leaves, in both modes.
TEST_F(SwitchItem, LengthWithinTheNeighbours) {
  TestItem before(&inst, QOR_ITEM_SWITCH), after(&inst, QOR_ITEM_SWITCH);
  struct Case {
    const char* what;
    bool overlap;
    bool withBefore, withAfter;
    int64_t asked, length;
  } cases[] = {
      {"overlap: the shorter clip", true, false, false, 5000, 3000},
      {"cut: half of each clip", false, false, false, 5000, 5000},
      {"cut: the shorter clip twice", false, false, false, 7000, 6000},
      {"overlap: asked less", true, false, false, 800, 800},
      // The outgoing clip (0..4000) keeps 4000 - 1500 after a transition
      // ending at 1500; the incoming one (4000..7000) 1200 before one
      // starting at 5200.
      {"overlap: room left by other transitions", true, true, true, 5000, 1200},
      {"cut: room left before", false, true, false, 9000, 5000},
      {"cut: room left after", false, false, true, 9000, 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Span(&from, 0, 4000);
    Span(&to, 4000, 3000);
    Span(&before, 500, 1000);
    Span(&after, 5200, 1000);
    from.itemPrev = c.withBefore ? &before : nullptr;
    to.itemNext = c.withAfter ? &after : nullptr;
    Join();
    sw.isOverlap = c.overlap;
    ASSERT_EQ(qor::kOk, sw.SetMediaEnd(c.asked));
    EXPECT_EQ(c.length, sw.GetDuration());
    EXPECT_EQ(0, sw.MediaPos);
  }
  from.itemPrev = nullptr;
  to.itemNext = nullptr;
}

// Placed at the outgoing clip's end, the incoming clip moved to match.
TEST_F(SwitchItem, PlacedFromTheNeighbours) {
  TestItem before(&inst, QOR_ITEM_SWITCH);
  struct Case {
    const char* what;
    bool overlap;
    int64_t fromStart, fromLength;
    bool withBefore;
    int64_t start, incoming;
  } cases[] = {
      {"cut: centred on the cut", false, 0, 10000, false, 9500, 10000},
      {"overlap: ends with the outgoing clip", true, 0, 10000, false, 9000, 9010},
      {"overlap: not before the outgoing clip", true, 9500, 500, false, 9500, 9510},
      {"overlap: not before the transition ahead", true, 8000, 2000, true, 9300, 9310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Span(&from, c.fromStart, c.fromLength);
    Span(&to, 20000, 5000);
    Span(&before, 8300, 1000);  // ends at 9300
    from.itemPrev = c.withBefore ? &before : nullptr;
    Join();
    Span(&sw, 0, 1000);
    sw.isOverlap = c.overlap;
    // The time asked for is not used between two clips.
    ASSERT_EQ(qor::kOk, sw.SetMoviePos(123));
    EXPECT_EQ(c.start, sw.GetMoviePos());
    EXPECT_EQ(c.incoming, to.GetMoviePos());
  }
  from.itemPrev = nullptr;
}

TEST_F(SwitchItem, WithoutNeighbours) {
  EXPECT_EQ(qor::kErrState, sw.SetMediaEnd(500));
  EXPECT_EQ(1000, sw.GetDuration());
  const struct { int64_t asked, placed; } cases[] = {{2500, 2500}, {-40, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(qor::kOk, sw.SetMoviePos(c.asked));
    EXPECT_EQ(c.placed, sw.GetMoviePos());
  }
  // One side only is still no pair.
  Link(&from, &sw);
  EXPECT_EQ(qor::kErrState, sw.SetMediaEnd(500));
  EXPECT_EQ(qor::kOk, sw.SetMoviePos(700));
  EXPECT_EQ(700, sw.GetMoviePos());
}

// The mode and name from a folder or a descriptor and the package's
// "config.json", which overrides the descriptor.
TEST_F(SwitchItem, MaterialAndConfig) {
  const std::string longTitle(255, 't');
  const std::string title254(254, 'u');
  struct Case {
    const char* what;
    std::string config;
    bool descriptor;
    const char* extra;  // the descriptor's "extra_data" members
    int overlap;
    std::string name;
  } cases[] = {
      {"folder, overlap in the package", "{\"title\":\"Fade\",\"isOverlap\":1}", false, "", 1, "Fade"},
      {"folder, no mode", "{\"name\":\"Wipe\"}", false, "", 0, "Wipe"},
      {"descriptor true, package 0", "{\"isOverlap\":0}", true, "\"overlap\":\"true\"", 0, ""},
      {"descriptor 1, package silent", "{\"title\":\"Slide\"}", true, "\"overlap\":\"1\"", 1, "Slide"},
      {"descriptor bare true", "{}", true, "\"overlap\":true", 1, ""},
      {"descriptor false", "{\"isOverlap\":\"0\"}", true, "\"overlap\":\"false\"", 0, ""},
      {"descriptor without overlap", "{}", true, "\"other\":\"1\"", 0, ""},
      {"title of 255 bytes falls back to name", "{\"title\":\"" + longTitle + "\",\"name\":\"Short\"}", false, "", 0,
       "Short"},
      {"title of 254 bytes", "{\"title\":\"" + title254 + "\",\"name\":\"Short\"}", false, "", 0, title254},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CItemSwitch item(nullptr, &inst);
    const std::string folder = Package("pkg" + std::to_string(n++), c.config);
    std::string text = folder;
    if (c.descriptor)
      text = "{\"id\":7,\"local\":{\"local_res_path\":\"" + folder + "\"},\"extra_data\":{" + c.extra + "}}";
    ASSERT_EQ(qor::kOk, item.Open(text.c_str(), 7));
    ASSERT_NE(nullptr, item.itemFileName);
    EXPECT_EQ(folder, item.itemFileName);
    EXPECT_EQ(c.overlap, item.isOverlap);
    EXPECT_EQ(c.overlap != 0, item.IsOverlap());
    if (!c.name.empty()) {
      EXPECT_EQ(c.name, item.itemName);
    }
  }
}

TEST_F(SwitchItem, ConfigFailuresKeepNameAndMode) {
  EXPECT_EQ(qor::kErrState, sw.LoadMaterialConfig());
  const std::string folder = Package("broken", "{\"title\":\"First\",\"isOverlap\":1}");
  ASSERT_EQ(qor::kOk, sw.Open(folder.c_str(), 7));
  ASSERT_STREQ("First", sw.itemName);
  for (const char* config : {"not json {", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(config ? config : "missing");
    if (config) {
      ASSERT_TRUE(WriteFileText(folder + "/config.json", config));
    } else {
      ASSERT_EQ(0, std::remove((folder + "/config.json").c_str()));
    }
    EXPECT_EQ(qor::kErrFailed, sw.LoadMaterialConfig());
    EXPECT_STREQ("First", sw.itemName);
    EXPECT_EQ(1, sw.isOverlap);
  }
  // An unreadable package still binds the item: the open answers 0.
  CItemSwitch other(nullptr, &inst);
  EXPECT_EQ(qor::kOk, other.Open(dir.file("nowhere").c_str(), 7));
  EXPECT_EQ(0, other.isOverlap);
  EXPECT_EQ(qor::kErrArg, other.Open(nullptr, 7));
}

TEST_F(SwitchItem, OverlapPositionAndScaleIds) {
  int32_t v = -1;
  for (int32_t set : {5, 0, 1}) {
    EXPECT_EQ(qor::kOk, sw.SetParam(QOR_PARAM_OVERLAP, set, 0, nullptr));
    EXPECT_EQ(qor::kOk, sw.GetParam(QOR_PARAM_OVERLAP, &v, nullptr, nullptr));
    EXPECT_EQ(set != 0 ? 1 : 0, v);
  }
  // The movie rectangle follows the position, keeping its size, and the
  // scale, as a square around the position.
  sw.rectMovie = RECTF(0.0f, 0.0f, 0.4f, 0.2f);
  float pos[2] = {0.2f, -0.4f};
  EXPECT_EQ(qor::kOk, sw.SetParam(QOR_PARAM_POSITION, 0, 0, pos));
  EXPECT_FLOAT_EQ(0.4f, sw.rectMovie.left);
  EXPECT_FLOAT_EQ(0.2f, sw.rectMovie.top);
  EXPECT_FLOAT_EQ(0.8f, sw.rectMovie.right);
  EXPECT_FLOAT_EQ(0.4f, sw.rectMovie.bottom);
  float scale[2] = {0.5f, 0.5f};
  EXPECT_EQ(qor::kOk, sw.SetParam(QOR_PARAM_SCALE, 0, 0, scale));
  EXPECT_FLOAT_EQ(0.35f, sw.rectMovie.left);
  EXPECT_FLOAT_EQ(0.05f, sw.rectMovie.top);
  EXPECT_FLOAT_EQ(0.85f, sw.rectMovie.right);
  EXPECT_FLOAT_EQ(0.55f, sw.rectMovie.bottom);
  // Without a value the common setter's refusal stands.
  EXPECT_EQ(qor::kErrArg, sw.SetParam(QOR_PARAM_POSITION, 0, 0, nullptr));
  EXPECT_FLOAT_EQ(0.35f, sw.rectMovie.left);
}

TEST_F(SwitchItem, CopyTakesParametersButNotTheSpeedKind) {
  CItemSwitch src(nullptr, &inst);
  src.switchParam.elapsed = 40;
  src.switchParam.length = 900;
  src.switchParam.overlap = 1;
  src.speedType = 1;
  src.MediaEnd = 1500;
  ASSERT_EQ(qor::kOk, sw.CopyFrom(&src));
  EXPECT_EQ(0, std::memcmp(&src.switchParam, &sw.switchParam, sizeof(qorSwitchParam)));
  EXPECT_EQ(0, sw.speedType);
  EXPECT_EQ(1500, sw.MediaEnd);
}

// A replaced material is applied at the next drawing: the mode comes from
// the new package only, the item is placed again and the change announced.
TEST_F(SwitchItem, ReloadAppliesThePendingMaterial) {
  Span(&from, 0, 4000);
  Span(&to, 4000, 4000);
  Join();
  const std::string first = Package("first", "{\"title\":\"One\",\"isOverlap\":1}");
  const std::string second = Package("second", "{\"title\":\"Two\"}");
  ASSERT_EQ(qor::kOk, sw.Open(first.c_str(), 7));
  ASSERT_EQ(qor::kOk, sw.SetMediaEnd(1000));
  ASSERT_EQ(qor::kOk, sw.SetMoviePos(0));
  EXPECT_EQ(3000, sw.GetMoviePos());
  EXPECT_EQ(3010, to.GetMoviePos());

  ASSERT_EQ(qor::kOk, sw.SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, (void*)second.c_str()));
  g_events.clear();
  const int arranges = services.arranges;
  ASSERT_EQ(qor::kOk, sw.ApplyPendingMedia());
  EXPECT_EQ(nullptr, sw.pendingPath);
  EXPECT_EQ(second, sw.itemFileName);
  EXPECT_STREQ("Two", sw.itemName);
  EXPECT_EQ(0, sw.isOverlap);
  EXPECT_EQ(0, sw.switchParam.overlap);
  EXPECT_EQ(3500, sw.GetMoviePos());
  EXPECT_EQ(4000, to.GetMoviePos());
  EXPECT_EQ(arranges + 1, services.arranges);
  ASSERT_EQ(1u, g_events.size());
  EXPECT_EQ(0x13000003, g_events[0].code);
  EXPECT_EQ(QOR_PARAM_FILE_NAME, g_events[0].value);
  EXPECT_EQ(1, g_events[0].param);
  EXPECT_EQ(&sw, g_events[0].data);

  // Back to the overlap package: the parameters follow.
  ASSERT_EQ(qor::kOk, sw.SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, (void*)first.c_str()));
  ASSERT_EQ(qor::kOk, sw.ApplyPendingMedia());
  EXPECT_EQ(1, sw.switchParam.overlap);
  EXPECT_EQ(3000, sw.GetMoviePos());
}

// A container clip's video sub-items stand in for it: the latest for the
// outgoing side, the earliest for the incoming side (first of equal starts).
TEST_F(SwitchItem, SubstituteClips) {
  Join();
  EXPECT_EQ(nullptr, sw.PickFromClip());
  EXPECT_EQ(nullptr, sw.PickToClip());
  auto add = [&](TestItem* owner, int32_t type, int64_t start) {
    auto* sub = new TestItem(&inst, type);
    sub->MoviePos = start;
    owner->itemList.AddTail(sub);
    return sub;
  };
  add(&from, QOR_ITEM_VIDEO, 100);
  TestItem* latest = add(&from, QOR_ITEM_VIDEO, 900);
  add(&from, QOR_ITEM_VIDEO, 900);
  add(&from, QOR_ITEM_IMAGE, 5000);
  add(&to, QOR_ITEM_AUDIO, 0);
  TestItem* earliest = add(&to, QOR_ITEM_VIDEO, 300);
  add(&to, QOR_ITEM_VIDEO, 300);
  add(&to, QOR_ITEM_VIDEO, 700);
  EXPECT_EQ(latest, sw.PickFromClip());
  EXPECT_EQ(earliest, sw.PickToClip());
  // Kept while it belongs to the container; a sub-item that has left it is
  // not used again.
  TestItem* later = add(&from, QOR_ITEM_VIDEO, 2000);
  EXPECT_EQ(latest, sw.PickFromClip());
  from.itemList.Remove(latest);
  delete latest;
  EXPECT_EQ(later, sw.PickFromClip());
}

namespace {

// Lends textures from the test's pool, as the timeline's texture pool does.
class PoolSource : public CTextureSource {
 public:
  uint32_t GetTexture(int32_t width, int32_t height, uint32_t, int32_t) override {
    ++taken;
    return pool.Take(width, height);
  }
  item_test::TexturePool pool;
  int taken = 0;
};

// A clip that fails its first `failures` drawings.
class FlakyClip : public TestItem {
 public:
  explicit FlakyClip(CBaseInst* inst) : TestItem(inst, QOR_ITEM_VIDEO) {}
  int failures = 0;
  int32_t Render(qorRenderFrame* frame) override {
    TestItem::Render(frame);
    return renderCalls <= failures ? renderResult : qor::kOk;
  }
};

// Records the module lending a track does; hands out no module unless given.
class LendingServices : public item_test::RecordingServices {
 public:
  int32_t GetSwitchModule(qorRndModule** out, CItemBase* item) override {
    (void)item;
    if (!out) {
      ++releases;
      return qor::kErrArg;
    }
    ++requests;
    *out = nullptr;
    return qor::kErrFailed;
  }
  int requests = 0;
  int releases = 0;
};

class SwitchDrawing : public ::testing::Test {
 protected:
  static constexpr int kSize = 32;
  SwitchDrawing() : from(&inst), to(&inst), sw(nullptr, &inst) {}
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    glGenFramebuffers(1, &fbo);
    target = velmo_test::MakeRgbaTexture(kSize, kSize, nullptr, GL_NEAREST);
    sw.trackServices = &services;
    sw.movieTex = &source;
    // A cut transition of 1000 ms from 1500 between 0..2000 and 2000..4000.
    Span(&from, 0, 2000);
    Span(&to, 2000, 2000);
    from.Open("from.mp4", 1);
    to.Open("to.mp4", 1);
    Link(&from, &sw);
    Link(&sw, &to);
    Span(&sw, 1500, 1000);
  }
  void TearDown() override {
    sw.trackServices = nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
  }
  qorRenderFrame Frame(int64_t time) {
    qorRenderFrame f;
    f.time = time;
    f.width = f.height = kSize;
    f.viewport[2] = f.viewport[3] = kSize;
    f.targetTexture = target;
    f.targetFbo = fbo;
    return f;
  }

  velmo_test::GLContext ctx;
  CBaseInst inst;
  GLuint fbo = 0, target = 0;
  PoolSource source;
  LendingServices services;
  FlakyClip from, to;
  CItemSwitch sw;
};

}  // namespace

// Which neighbour draws at which time, and the track's module asked for
// (none here: the frame fails after the clips have drawn).
TEST_F(SwitchDrawing, CutModeDrawsOneSideOverlapBoth) {
  struct Case {
    bool overlap;
    int64_t elapsed;
    int fromCalls, toCalls;
  } cases[] = {
      {false, 0, 1, 0},   {false, 499, 1, 0}, {false, 500, 0, 1},
      {false, 999, 0, 1}, {true, 499, 1, 1},  {true, 500, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.overlap ? "overlap" : "cut") + " at " + std::to_string(c.elapsed));
    from.renderCalls = to.renderCalls = 0;
    sw.isOverlap = c.overlap;
    const int requests = services.requests;
    qorRenderFrame f = Frame(sw.GetMoviePos() + c.elapsed);
    EXPECT_EQ(qor::kErrFailed, sw.Render(&f));
    EXPECT_EQ(c.fromCalls, from.renderCalls);
    EXPECT_EQ(c.toCalls, to.renderCalls);
    EXPECT_EQ(requests + 1, services.requests);
    EXPECT_EQ(c.elapsed, sw.switchParam.elapsed);
    EXPECT_EQ(1000, sw.switchParam.length);
    // The frame's input is left as it was.
    EXPECT_EQ(0u, f.inTexture);
  }
}

// A neighbour that fails is tried twice more; the third failure is the
// frame's result and no module is asked for.
TEST_F(SwitchDrawing, FailingNeighbourIsRetriedTwice) {
  struct Case {
    int failures;
    int calls;
    int32_t result;  // with no module lent, a drawn pair ends in 0x80100001
  } cases[] = {{1, 2, qor::kErrFailed}, {2, 3, qor::kErrFailed}, {3, 3, qor::kAgain}, {9, 3, qor::kAgain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    from.renderCalls = 0;
    from.failures = c.failures;
    from.renderResult = qor::kAgain;
    const int requests = services.requests;
    qorRenderFrame f = Frame(1600);
    EXPECT_EQ(c.result, sw.Render(&f));
    EXPECT_EQ(c.calls, from.renderCalls);
    EXPECT_EQ(requests + (c.result == qor::kAgain ? 0 : 1), services.requests);
  }
}

// Without media of its own and without video sub-items a neighbour draws
// nothing, and neither does the transition; without both neighbours it
// draws nothing either.
TEST_F(SwitchDrawing, NothingToDraw) {
  CItemSwitch empty(nullptr, &inst);
  empty.trackServices = &services;
  empty.movieTex = &source;
  TestItem container(&inst, QOR_ITEM_VIDEO);
  Span(&container, 0, 2000);
  auto* picture = new TestItem(&inst, QOR_ITEM_IMAGE);
  picture->MoviePos = 100;
  container.itemList.AddTail(picture);
  Link(&container, &empty);
  Span(&empty, 1500, 1000);
  const int requests = services.requests;
  for (bool overlap : {false, true}) {
    empty.isOverlap = overlap;
    qorRenderFrame f = Frame(1600);
    EXPECT_EQ(qor::kOk, empty.Render(&f)) << "no incoming clip";
    Link(&empty, &to);
    to.renderCalls = 0;
    EXPECT_EQ(qor::kOk, empty.Render(&f)) << "empty container";
    EXPECT_EQ(0, picture->renderCalls);
    EXPECT_EQ(0, to.renderCalls);
    empty.itemNext = nullptr;
    to.itemPrev = &sw;
  }
  EXPECT_EQ(requests, services.requests);
  empty.trackServices = nullptr;
}

// The item gives the track's module back when it goes.
TEST_F(SwitchDrawing, DeletedItemGivesTheModuleBack) {
  auto* item = new CItemSwitch(nullptr, &inst);
  item->trackServices = &services;
  const int releases = services.releases;
  delete item;
  EXPECT_EQ(releases + 1, services.releases);
}
