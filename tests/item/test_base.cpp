// The common item: drawing entry and its visibility window, the vertex
// array id, media binding and material configuration, parent geometry and
// time, the time ids and the resets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ItemTestKinds.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "support/TempDir.h"
#include "core/Result.h"

using item_test::TestItem;

namespace {

// Collects every event passed to Record, so a test can check what the item told the host. It is
// global because the hook is a plain function pointer, and tests clear it before use.
std::vector<qorEventItem> g_events;
// Matches the host notification hook set on the instance: it keeps a copy of the event, ignores
// the other two arguments and returns 0.
int32_t Record(void*, qorEventItem* e, int32_t) {
  g_events.push_back(*e);
  return 0;
}

// Only the time and the input texture are set; the other fields keep their defaults. The input
// defaults to 7 so that items which process the picture beneath them pass the input check.
qorRenderFrame FrameAt(int64_t t, uint32_t input = 7) {
  qorRenderFrame f;
  f.time = t;
  f.inTexture = input;
  return f;
}
}  // namespace

// The visible span runs from MoviePos to MoviePos + MediaEnd - MediaPos, here 1000..5000. Both
// ends are inclusive, and the start opens 5 early, so 995 draws and 994 does not.
TEST(ItemBase, DrawVisibilityWindow) {
  TestItem item;
  item.MoviePos = 1000;
  item.MediaPos = 0;
  item.MediaEnd = 4000;  // ends at 5000
  struct {
    int64_t t;
    bool drawn;
  } rows[] = {{994, false}, {995, true}, {1000, true}, {5000, true}, {5001, false}};
  for (auto& r : rows) {
    item.renderCalls = 0;
    qorRenderFrame f = FrameAt(r.t);
    EXPECT_EQ(item.Draw(&f), 0) << r.t;
    EXPECT_EQ(item.renderCalls, r.drawn ? 1 : 0) << r.t;
  }
  // drawnCount counts only successful renders: the three drawn rows, 995, 1000 and 5000.
  EXPECT_EQ(item.drawnCount, 3);
  // A render failure is handed back and not counted.
  item.renderResult = qor::kErrFailed;
  qorRenderFrame f = FrameAt(2000);
  EXPECT_EQ(item.Draw(&f), qor::kErrFailed);
  EXPECT_EQ(item.drawnCount, 3);
}

TEST(ItemBase, DrawRefusalsAndHiddenItems) {
  TestItem item;
  item.itemHide = 1;
  qorRenderFrame neg = FrameAt(-1);
  // A null frame is refused the same way.
  EXPECT_EQ(item.Draw(&neg), qor::kErrArg);  // refused before the hidden test
  EXPECT_EQ(item.Draw(nullptr), qor::kErrArg);
  qorRenderFrame f = FrameAt(100);
  // A hidden item with a valid frame returns success but never reaches its render step.
  EXPECT_EQ(item.Draw(&f), 0);
  EXPECT_EQ(item.renderCalls, 0);
  // An item that processes the picture beneath it needs an input texture.
  item.itemHide = 0;
  item.ownPicture = 0;
  qorRenderFrame none;  // zeroed record: time 0, no input
  // Refused for lack of an input texture. Once the item supplies its own picture, the same zeroed
  // frame draws.
  EXPECT_EQ(item.Draw(&none), qor::kErrArg);
  item.ownPicture = 1;
  EXPECT_EQ(item.Draw(&none), 0);
  EXPECT_EQ(item.renderCalls, 1);
}

TEST(ItemBase, DrawWithinParentPreviewAndTrim) {
  CBaseInst inst;
  // The third argument gives the item kind. The video item uses kind 1, which the single-media
  // preview skips.
  TestItem parent(&inst), item(&inst), video(&inst, 1);
  parent.MoviePos = 2000;
  parent.MediaEnd = 1000;  // 2000..3000
  item.MoviePos = 1000;
  item.MediaEnd = 4000;  // 1000..5000
  item.parentItem = &parent;
  // The child's own span, 1000..5000, is cut to the parent's 2000..3000. So 1500 and 3500 draw
  // nothing, and 2500 draws.
  qorRenderFrame early = FrameAt(1500), inside = FrameAt(2500), late = FrameAt(3500);
  item.Draw(&early);
  item.Draw(&late);
  EXPECT_EQ(item.renderCalls, 0);
  item.Draw(&inside);
  EXPECT_EQ(item.renderCalls, 1);
  // The parent is cleared so its span cannot hide the item in the preview checks below.
  item.parentItem = nullptr;

  // The single-media preview draws every kind but video at any time.
  inst.mediaPreview = true;
  qorRenderFrame far = FrameAt(90000);
  item.Draw(&far);
  video.Draw(&far);
  // Two calls in total: one from the frame inside the parent span and one from the preview at
  // 90000.
  EXPECT_EQ(item.renderCalls, 2);
  EXPECT_EQ(video.renderCalls, 0);
  inst.mediaPreview = false;

  // A selected item being trimmed while editing is drawn outside its span.
  inst.engineState = CBaseInst::kStateEditing;
  item.isTrimming = 1;
  item.SetSelected(true);
  // All three conditions are needed: the editing state, trimming and selection. Going back to the
  // preview state alone turns it off.
  EXPECT_TRUE(item.IsLiveEditing());
  item.Draw(&far);
  EXPECT_EQ(item.renderCalls, 3);
  inst.engineState = CBaseInst::kStatePreview;
  EXPECT_FALSE(item.IsLiveEditing());
}

TEST(ItemBase, PendingMediaIsAppliedAtTheNextDrawing) {
  CBaseInst inst;
  inst.engineState = CBaseInst::kStateEditing;
  inst.hostNotify = Record;
  g_events.clear();
  TestItem item(&inst);
  // A null path is refused, and no event is sent for it.
  EXPECT_EQ(item.SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, nullptr), qor::kErrArg);
  // The path is only stored here; the host is told once, with the item as the event data. The
  // change itself is applied inside the next Draw.
  ASSERT_EQ(item.SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, const_cast<char*>("effect/blur")), 0);
  EXPECT_STREQ(item.pendingPath, "effect/blur");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].code, 0x12000003);
  EXPECT_EQ(g_events[0].data, &item);
  qorRenderFrame f = FrameAt(100);
  item.Draw(&f);
  EXPECT_EQ(item.applyPending, 1);
}

// given says whether a count pointer is passed, count is the requested number of floats, and
// expectCopied is how many leading floats must arrive.
struct VertexCase {
  bool given;
  int64_t count;
  int expectCopied;
};

class VertexIds : public ::testing::TestWithParam<VertexCase> {};

TEST_P(VertexIds, CopiesAtMostTheArray) {
  const VertexCase& c = GetParam();
  TestItem item;
  // Each vertex holds its own index, so out[i] == i shows that float i was copied. The -1 fill
  // marks floats that were not written.
  for (int i = 0; i < CItemBase::kVertexFloats; ++i) item.vertices[i] = (float)i;
  std::vector<float> out(200, -1.0f);
  int64_t count = c.count;
  ASSERT_EQ(item.GetParam(QOR_PARAM_VERTICES, nullptr, c.given ? &count : nullptr, out.data()), 0);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(out[i], i < c.expectCopied ? (float)i : -1.0f) << i;
}

// With no count, or a count of 0, below 0 or above 128, 12 floats are copied. Counts from 8 to 128
// copy the smaller of the count and 40.
INSTANTIATE_TEST_SUITE_P(Table, VertexIds,
                         ::testing::Values(VertexCase{false, 0, 12}, VertexCase{true, 8, 8}, VertexCase{true, 12, 12},
                                           VertexCase{true, 40, 40}, VertexCase{true, 41, 40},
                                           VertexCase{true, 128, 40}, VertexCase{true, 129, 12},
                                           VertexCase{true, 200, 12}, VertexCase{true, 0, 12},
                                           VertexCase{true, -5, 12}));

TEST(ItemBase, GeometryOfTheQuad) {
  TestItem item;
  float reset[12];
  std::memcpy(reset, item.vertices, sizeof(reset));
  // On the default rectangle, recomputing gives the same vertices, so the defaults already
  // describe the full frame.
  item.UpdateVertices();
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(item.vertices[i], reset[i]) << i;
  float quad[8];
  item.GetParam(QOR_PARAM_QUAD, nullptr, nullptr, quad);
  EXPECT_FLOAT_EQ(quad[0], -1);
  EXPECT_FLOAT_EQ(quad[5], 1);

  // Rectangle edges map to clip space as 2v - 1 on both axes, with no vertical flip. Left 0.25
  // gives -0.5, right 0.75 gives 0.5, top 0.5 gives 0 and bottom 1 gives 1. The point in vertices
  // 8 and 9 lands at (0, 1.1).
  item.rectMovie = RECTF(0.25f, 0.5f, 0.75f, 1.0f);
  item.UpdateVertices();
  EXPECT_FLOAT_EQ(item.vertices[0], -0.5f);
  EXPECT_FLOAT_EQ(item.vertices[1], 0.0f);
  EXPECT_FLOAT_EQ(item.vertices[4], 0.5f);
  EXPECT_FLOAT_EQ(item.vertices[5], 1.0f);
  EXPECT_FLOAT_EQ(item.vertices[8], 0.0f);
  EXPECT_FLOAT_EQ(item.vertices[9], 1.1f);

  // The rectangle follows position and scale.
  item.vertexPosX = 0.5f;
  item.vertexPosY = -0.5f;
  item.CentreRectOnPosition(0);
  EXPECT_FLOAT_EQ(item.rectMovie.left, 0.5f);
  EXPECT_FLOAT_EQ(item.rectMovie.right, 1.0f);
  EXPECT_FLOAT_EQ(item.rectMovie.top, 0.0f);
  // The scale sets the width and height around the same centre: 0.75 - 0.2 / 2 = 0.65, and 0.25 +
  // 0.4 / 2 = 0.45.
  item.vertexScaleX = 0.2f;
  item.vertexScaleY = 0.4f;
  item.SizeRectFromScale(0);
  EXPECT_FLOAT_EQ(item.rectMovie.left, 0.65f);
  EXPECT_FLOAT_EQ(item.rectMovie.bottom, 0.45f);

  float m[16];
  // The glm matrix is column-major, so column 3, row 0 is the x translation, which appears at
  // index 12 of the 16 floats returned.
  item.matTransvs[3][0] = 0.5f;
  item.GetParam(QOR_PARAM_MATRIX, nullptr, nullptr, m);
  EXPECT_FLOAT_EQ(m[12], 0.5f);
  EXPECT_FLOAT_EQ(m[0], 1.0f);
}

TEST(ItemBase, ParentSpaceGeometry) {
  TestItem parent, child;
  // The child's rectangle is taken as fractions of the parent's.
  parent.rectMovie = RECTF(0.5f, 0.5f, 1.0f, 1.0f);
  child.rectMovie = RECTF(0.0f, 0.5f, 0.5f, 1.0f);
  RECTF r;
  // The mapped edge is parent.left + child.left × parent width. For example, left is 0.5 + 0 × 0.5
  // = 0.5 and top is 0.5 + 0.5 × 0.5 = 0.75.
  child.GetRectInParent(&r);
  EXPECT_FLOAT_EQ(r.left, 0.0f);  // no parent yet: its own rectangle
  child.parentItem = &parent;
  child.GetRectInParent(&r);
  EXPECT_FLOAT_EQ(r.left, 0.5f);
  EXPECT_FLOAT_EQ(r.top, 0.75f);
  EXPECT_FLOAT_EQ(r.right, 0.75f);
  EXPECT_FLOAT_EQ(r.bottom, 1.0f);

  // Points go through the parent's transform, widened by its cropped picture.
  parent.matTransvs = glm::mat4(1.0f);
  parent.matTransvs[0][0] = 0.5f;
  parent.rectVideo = RECTF(0, 0, 0.5f, 1);
  child.vertices[0] = 0.4f;
  child.vertices[1] = 0.3f;
  child.TransformVerticesToParent();
  EXPECT_FLOAT_EQ(child.vertices[0], 0.4f);
  EXPECT_FLOAT_EQ(child.vertices[1], 0.3f);
}

TEST(ItemBase, ChildStartStaysWithinTheParent) {
  // The parent has kind 1 and timed media. Its file begins on the timeline at 10000 - 2000 = 8000
  // and ends at 8000 + 60000 = 68000.
  TestItem parent(nullptr, 1), child;
  parent.MoviePos = 10000;
  parent.MediaPos = 2000;
  parent.FileDur = 60000;
  child.parentItem = &parent;
  child.MoviePos = 10000;
  // A start of 68001 lies past the parent file's end and is refused, leaving MoviePos untouched.
  // OffsetPos is the start minus the parent's MoviePos.
  EXPECT_EQ(child.SetMoviePos(68001), qor::kErrFailed);
  EXPECT_EQ(child.MoviePos, 10000);
  EXPECT_EQ(child.SetMoviePos(68000), 0);
  EXPECT_EQ(child.MoviePos, 68000);
  EXPECT_EQ(child.OffsetPos, 58000);
  // Ending before the parent's media start is refused too (duration 5000).
  EXPECT_EQ(child.SetMoviePos(2999), qor::kErrFailed);
  EXPECT_EQ(child.SetMoviePos(3000), 0);
  int32_t off = 0;
  int64_t t = 0;
  // When a time pointer is given, the offset is reported relative to the parent's media position
  // (-7000 - 2000). Without one, the raw OffsetPos comes back.
  child.GetParam(QOR_TIME_OFFSET_POS, &off, &t, nullptr);
  EXPECT_EQ(off, (int32_t)(child.OffsetPos - 2000));
  child.GetParam(QOR_TIME_OFFSET_POS, &off, nullptr, nullptr);
  EXPECT_EQ(off, (int32_t)child.OffsetPos);
}

TEST(ItemBase, TimeIds) {
  TestItem item;
  item.frameTime = 40000;
  // A key with alpha 10 at 2000, relative to the item's start.
  item.SetParam(QOR_KEYS_ALPHA, 10, 2000, nullptr);
  // Moving an item without timed media with value 1 keeps its keys where
  // they are on the timeline.
  ASSERT_EQ(item.SetParam(QOR_TIME_MOVIE_POS, 1, 500, nullptr), 0);
  // With value 1 the key moves the other way by the same 500 (2000 → 1500), so on the timeline it
  // stays at 500 + 1500 = 2000.
  EXPECT_EQ(item.MoviePos, 500);
  EXPECT_EQ(item.keyfrmAlpha[0].pos, 1500);
  EXPECT_EQ(item.GetAlphaAt(2000), 10);
  ASSERT_EQ(item.SetParam(QOR_TIME_MOVIE_POS, 0, 1500, nullptr), 0);
  EXPECT_EQ(item.keyfrmAlpha[0].pos, 1500);  // value 0: keys move with the item

  int64_t t = 0;
  item.GetParam(QOR_TIME_MOVIE_POS, nullptr, &t, nullptr);
  EXPECT_EQ(t, 1500);
  item.GetParam(QOR_TIME_MOVIE_END, nullptr, &t, nullptr);
  // The end is the start plus the duration: 1500 + 5000.
  EXPECT_EQ(t, 6500);
  EXPECT_EQ(item.GetParam(QOR_TIME_MOVIE_END, nullptr, nullptr, nullptr), qor::kErrArg);

  int64_t start = 9000;
  // The pointer supplies a new MoviePos together with the media position.
  ASSERT_EQ(item.SetParam(QOR_TIME_MEDIA_POS, 0, 1000, &start), 0);
  EXPECT_EQ(item.MoviePos, 9000);
  EXPECT_EQ(item.MediaPos, 1000);
  int before = item.lengthRequests;
  // Value 1 asks for the length to be recomputed once.
  ASSERT_EQ(item.SetParam(QOR_TIME_MEDIA_END, 1, 3000, nullptr), 0);
  EXPECT_EQ(item.MediaEnd, 3000);
  EXPECT_EQ(item.lengthRequests, before + 1);
  // The value is the length and the time is the start: MediaPos 200 and MediaEnd 200 + 2500.
  ASSERT_EQ(item.SetParam(QOR_TIME_MEDIA_RANGE, 2500, 200, nullptr), 0);
  EXPECT_EQ(item.MediaPos, 200);
  EXPECT_EQ(item.MediaEnd, 2700);
  EXPECT_EQ(item.SetParam(QOR_PARAM_GROUP, 1, 0, nullptr), qor::kErrFailed);  // no track
}

TEST(ItemBase, InPointTrimShiftsKeysOfItemsWithoutMedia) {
  TestItem item;  // an image: no timed media
  item.MediaEnd = 8000;
  item.frameTime = 40000;
  item.SetParam(QOR_KEYS_ALPHA, 10, 3000, nullptr);
  item.isTrimming = 1;
  // While trimming, each call keeps the keys in place and only records the start of the trim in
  // trimMediaPos.
  item.SetMediaPos(500);
  item.SetMediaPos(1000);
  EXPECT_EQ(item.trimMediaPos, 0);
  EXPECT_EQ(item.keyfrmAlpha[0].pos, 3000);
  item.isTrimming = 0;
  // Ending the trim shifts the keys by the whole change from the recorded start, 0 → 1000, and
  // sets trimMediaPos back to -1.
  item.SetMediaPos(1000);
  EXPECT_EQ(item.trimMediaPos, -1);
  EXPECT_EQ(item.keyfrmAlpha[0].pos, 2000);  // shifted by the whole trim
}

TEST(ItemBase, OpenResolvesMaterialPaths) {
  CBaseInst inst;
  // The folder ends in '/', so material names are joined straight onto it.
  std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "/opt/velmo/qorMaterial/");
  struct {
    int32_t type;
    const char* path;
    const char* full;
    const char* name;
  } rows[] = {
      {1, "/home/u/clip one.mp4", "/home/u/clip one.mp4", "item  clip one"},
      {2, "music/song.mp3", "music/song.mp3", "item  song"},
      {3, "sticker/cat.caf", "/opt/velmo/qorMaterial/sticker/cat.caf", "item  cat"},
      {3, "/sticker/dog", "/opt/velmo/qorMaterial/sticker/dog", "item  dog"},
      {3, "\\effect\\glow.v2", "/opt/velmo/qorMaterial/effect\\glow.v2", "item  glow"},
      {6, "/opt/velmo/qorMaterial/effect/a", "/opt/velmo/qorMaterial/effect/a", "item  a"},
      {5, "C:/filters/warm", "C:/filters/warm", "item  warm"},
  };
  // Kinds 1 and 2 keep the path as given. Other kinds prefix a relative name with the folder after
  // dropping one leading '/' or '\\'; later backslashes stay. Paths already inside the folder, and
  // a drive path for kind 5, are kept. The display name is "item  " plus the base name without its
  // extension.
  for (auto& r : rows) {
    TestItem item(&inst, r.type);
    ASSERT_EQ(item.Open(r.path, 0), 0) << r.path;
    EXPECT_STREQ(item.openName, r.path);
    EXPECT_STREQ(item.itemFileName, r.full);
    EXPECT_STREQ(item.GetName(), r.name);
  }
  TestItem item(&inst);
  EXPECT_EQ(item.Open(nullptr, 0), qor::kErrArg);
  // A material name never climbs out of the material folder.
  EXPECT_EQ(item.Open("../../etc/passwd", 0), qor::kErrArg);
  EXPECT_EQ(item.Open("effect/../../x", 0), qor::kErrArg);
  // A refused name leaves no file name behind.
  EXPECT_EQ(item.itemFileName, nullptr);
  // "..x" is an ordinary name, not a step to the parent, so it is accepted.
  EXPECT_EQ(item.Open("effect/..x/y", 0), 0);
}

// Names starting with '/': an existing file or folder of the user is used as
// given, anything else is a material name; ".." is refused either way.
TEST(ItemBase, OpenTakesExistingAbsolutePaths) {
  // A real file and a real folder are needed here, because only names that exist are kept as
  // absolute paths.
  velmo_test::TempDir dir;
  const std::string pic = dir.file("a.png"), sub = dir.file("pack");
  ASSERT_TRUE(velmo_test::WriteFileText(pic, "png"));
  DirCreatePath((sub + "/").c_str());
  ASSERT_TRUE(FileExists(sub.c_str()));
  CBaseInst inst;
  std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "/opt/velmo/qorMaterial/");
  struct {
    int32_t type;
    std::string path;
    int32_t result;
    std::string full;
  } rows[] = {
      {3, pic, 0, pic},
      {6, sub, 0, sub},
      {7, sub + "/", 0, sub + "/"},
      {3, "/sticker/dog", 0, "/opt/velmo/qorMaterial/sticker/dog"},
      {3, dir.file("missing.png"), 0, "/opt/velmo/qorMaterial/" + dir.file("missing.png").substr(1)},
      {3, sub + "/../a.png", qor::kErrArg, ""},
      {3, "/sticker/../../etc/passwd", qor::kErrArg, ""},
  };
  // A missing absolute name loses its leading '/' and becomes a material name. ".." is refused
  // even where it would resolve to an existing file.
  for (auto& r : rows) {
    SCOPED_TRACE(r.path);
    TestItem item(&inst, r.type);
    ASSERT_EQ(item.Open(r.path.c_str(), 0), r.result);
    if (r.result == 0) {
      EXPECT_EQ(std::string(item.itemFileName), r.full);
    } else {
      EXPECT_EQ(item.itemFileName, nullptr);
    }
  }
  TestItem item(&inst, 3);
  ASSERT_EQ(item.Open(pic.c_str(), 0), 0);
  // An existing absolute file still yields the display name from its base name.
  EXPECT_STREQ(item.GetName(), "item  a");
}

TEST(ItemBase, MaterialConfigGivesTheDisplayName) {
  velmo_test::TempDir dir;
  TestItem item;
  // Without a file name there is nothing to look in, so the result is a state error.
  EXPECT_EQ(item.LoadMaterialConfig(), qor::kErrState);
  item.itemFileName = strdup(dir.path().c_str());
  EXPECT_EQ(item.LoadMaterialConfig(), qor::kErrFailed);  // no config.json
  std::strcpy(item.itemName, "old");

  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("/config.json"), "{\"name\":\"Glow\",\"title\":\"Soft glow\"}"));
  // title wins over name when both are present.
  EXPECT_EQ(item.LoadMaterialConfig(), 0);
  EXPECT_STREQ(item.itemName, "Soft glow");
  std::string longTitle(300, 'x');
  ASSERT_TRUE(
      velmo_test::WriteFileText(dir.file("/config.json"), "{\"title\":\"" + longTitle + "\",\"name\":\"Short\"}"));
  EXPECT_EQ(item.LoadMaterialConfig(), 0);
  // A 300-character title does not fit, so name is used instead.
  EXPECT_STREQ(item.itemName, "Short");
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("/config.json"), "{\"title\":\"" + longTitle + "\"}"));
  EXPECT_EQ(item.LoadMaterialConfig(), 0);
  EXPECT_STREQ(item.itemName, "Short");  // nothing fits: the old name stays
}

TEST(ItemBase, KeyListsByIdAndKind) {
  TestItem item;
  struct {
    int32_t id, kind;
    void* list;
  } rows[] = {{QOR_KEYS_FLAG_POS, 0, &item.keyfrmFlagPos},
              {QOR_KEYS_ALPHA, 0, &item.keyfrmAlpha},
              {QOR_KEYS_COLOR_9, 0, &item.keyfrmColor[8]},
              {QOR_KEYS_SCALE, 1, &item.keyfrmMovieScale},
              {QOR_KEYS_VOLUME, 1, &item.keyfrmVolume},
              {QOR_KEYS_VIDEO_POSITION, 2, &item.keyfrmVideoPosition},
              {QOR_KEYS_ALPHA, 1, nullptr},
              {QOR_KEYS_VIDEO_POSITION, 0, nullptr},
              {QOR_KEYS_POSITION, 3, nullptr},
              {0x21501, 0, nullptr}};
  // Kind 0 maps to the flag, alpha and colour lists, kind 1 to scale and volume, and kind 2 to the
  // video crop. A known id under another kind, or an unknown id, gives null.
  for (auto& r : rows) EXPECT_EQ(item.GetKeyList(r.id, r.kind), r.list) << std::hex << r.id << " " << r.kind;
}

TEST(ItemBase, ResetPropertiesAndOwnedItems) {
  TestItem item(nullptr, 1);
  item.FileDur = 8000;
  item.Alpha = 20;
  item.Angle = 30;
  item.FlipX = 1;
  item.Value = 5;
  item.Volume = -10;
  item.Repeat = 1;
  item.RepeatPlay = 3;
  item.Speed = 2;
  item.speedType = 2;
  item.curveType = 3;
  item.vertexPosX = 0.5f;
  item.rectMovie = RECTF(0.1f, 0.1f, 0.2f, 0.2f);
  item.colorProp->Hue = 9;
  item.SetParam(QOR_KEYS_ALPHA, 1, 1000, nullptr);
  item.spdTimeList.Append(qorSpdTime{0, 40000, 0});
  item.speedDots.push_back(qorPoint{0, 0, 1});
  // The mask, the attached item and the listed items are handed to the item, which frees them.
  item.maskItem = new TestItem(nullptr, 100);
  item.attachedItem = new TestItem(nullptr, 2);
  item.attachedItem->Volume = -30;
  item.attachedItem->Speed = 2;
  item.itemList.AddTail(new TestItem(nullptr, 1));
  item.itemList.AddTail(new TestItem(nullptr, 3));
  item.anmtList.AddTail(new TestItem(nullptr, 3));
  // The item has kind 1, so of its two listed items only the kind-1 one counts.
  EXPECT_EQ(item.CountSameTypeSubItems(), 1);
  int32_t has = 0;
  item.GetParam(QOR_PARAM_HAS_SUBITEMS, &has, nullptr, nullptr);
  EXPECT_EQ(has, 1);

  // The reset restores the defaults and asks for the length once. MediaDur is rebuilt from
  // FileDur, all key, speed and curve lists are emptied, and the mask is removed.
  ASSERT_EQ(item.SetParam(QOR_PARAM_RESET, 0, 0, nullptr), 0);
  EXPECT_EQ(item.lengthRequests, 1);
  EXPECT_EQ(item.Alpha, 100);
  EXPECT_EQ(item.Angle, 0);
  EXPECT_EQ(item.FlipX, 0);
  EXPECT_EQ(item.Value, 100);
  EXPECT_FLOAT_EQ(item.Volume, 0);
  EXPECT_EQ(item.Repeat, 0);
  EXPECT_DOUBLE_EQ(item.RepeatPlay, 1.0);
  EXPECT_DOUBLE_EQ(item.Speed, 1.0);
  EXPECT_EQ(item.speedType, 0);
  EXPECT_EQ(item.curveType, 0);
  EXPECT_EQ(item.MediaDur, 8000);
  EXPECT_FLOAT_EQ(item.vertexPosX, 0);
  EXPECT_FLOAT_EQ(item.rectMovie.left, 0);
  EXPECT_EQ(item.colorProp->Hue, 0);
  EXPECT_EQ(item.colorProp->on, 0);
  EXPECT_TRUE(item.keyfrmAlpha.empty());
  EXPECT_EQ(item.spdTimeList.GetCount(), 0u);
  EXPECT_TRUE(item.speedDots.empty());
  EXPECT_EQ(item.maskItem, nullptr);
  // The attached item is reset as well rather than removed.
  EXPECT_FLOAT_EQ(item.attachedItem->Volume, 0);
  EXPECT_DOUBLE_EQ(item.attachedItem->Speed, 1.0);
  // The attached item, sub-items and further items go with the item (the
  // leak checker of the sanitized build watches this).
}

TEST(ItemBase, SelectionEndsTextEditing) {
  TestItem item;
  item.SetParam(QOR_PARAM_EDIT_MODE, 1, 0, nullptr);
  // Selecting keeps text editing on; only deselecting ends it.
  item.SetSelected(true);
  EXPECT_EQ(item.editMode, 1);
  item.SetSelected(false);
  EXPECT_EQ(item.editMode, 0);
  EXPECT_FALSE(item.IsSelected());
}
