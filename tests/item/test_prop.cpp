// The item property store: creation values, property ids round-tripping
// through SetParam/GetParam, copies, end times and geometry helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "ItemTestKinds.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"

using item_test::TestItem;

TEST(ItemProp, CreationValues) {
  TestItem item;
  // A new item is expected to start with these values. The two durations start at the largest
  // int32, and a colour block exists while the face block does not.
  EXPECT_STREQ(item.GetName(), "none");
  EXPECT_EQ(item.MediaEnd, 5000);
  EXPECT_EQ(item.FileDur, 0x7FFFFFFF);
  EXPECT_EQ(item.MediaDur, 0x7FFFFFFF);
  EXPECT_EQ(item.ownPicture, 1);
  EXPECT_EQ(item.Alpha, 100);
  EXPECT_EQ(item.Value, 100);
  EXPECT_EQ(item.audioTrackSel, -1);
  EXPECT_EQ(item.UseAudio, 1);
  EXPECT_EQ(item.effectInside, 1);
  EXPECT_DOUBLE_EQ(item.Speed, 1.0);
  EXPECT_DOUBLE_EQ(item.RepeatPlay, 1.0);
  ASSERT_NE(item.colorProp, nullptr);
  EXPECT_EQ(item.colorProp->on, 1);
  EXPECT_EQ(item.colorProp->Temp, 0);
  EXPECT_EQ(item.faceProp, nullptr);
  EXPECT_EQ(item.enterTime, 1000);
  EXPECT_EQ(item.leaveTime, 1000);
  EXPECT_STREQ(item.typeLabel, "item");
  // A new item, before its media is opened, lasts 5000 ms.
  item.MoviePos = 1200;
  // The movie end is MoviePos plus the duration: 1200 + 5000 = 6200.
  EXPECT_EQ(item.GetDuration(), 5000);
  EXPECT_EQ(item.GetMovieEnd(), 6200);
  EXPECT_EQ(item.GetFileName(), nullptr);
}

TEST(ItemProp, IdsCountUpFromCalendarTime) {
  // The calendar time is read before and after making both items, to bound their ids.
  int64_t before = (int64_t)std::time(nullptr);
  TestItem a, b;
  int64_t after = (int64_t)std::time(nullptr);
  // Items made one after another get consecutive ids.
  EXPECT_EQ(b.itemID - a.itemID, 1);
  EXPECT_GT((int64_t)a.itemID, before);
  // The counter started at 1 and has grown by one per item made in this run.
  EXPECT_LT((int64_t)a.itemID, after + 1000000);
}

// Integer ids: what is set comes back through the getter.
struct IntCase {
  // Property id, the value passed to SetParam, and what GetParam must return; they differ where
  // the setter normalizes the value.
  int32_t id;
  int32_t set;
  int32_t expect;
};

class ItemIntIds : public ::testing::TestWithParam<IntCase> {};

TEST_P(ItemIntIds, RoundTrip) {
  const IntCase& c = GetParam();
  TestItem item;
  ASSERT_EQ(item.SetParam(c.id, c.set, 0, nullptr), 0);
  // Seeded with a value no row expects, so a getter that writes nothing fails the comparison.
  int32_t v = -12345;
  ASSERT_EQ(item.GetParam(c.id, &v, nullptr, nullptr), 0);
  EXPECT_EQ(v, c.expect);
}

// Most ids return what was set. ITEM_HIDE and EDIT_MODE are squeezed to 0 or 1: 5 and 4 read back
// as 1, while 0 and -3 read back as 0.
INSTANTIATE_TEST_SUITE_P(Table, ItemIntIds,
                         ::testing::Values(IntCase{QOR_PARAM_ITEM_HIDE, 5, 1}, IntCase{QOR_PARAM_ITEM_HIDE, 0, 0},
                                           IntCase{QOR_PARAM_ITEM_HIDE, -3, 0}, IntCase{QOR_PARAM_ITEM_TOP_VIEW, 7, 7},
                                           IntCase{QOR_PARAM_FRAME_NUMBER, 3, 3}, IntCase{QOR_PARAM_SHOW_TIME, 2, 2},
                                           IntCase{QOR_PARAM_SHOW_ITEMS, 9, 9}, IntCase{QOR_PARAM_EDIT_MODE, 4, 1},
                                           IntCase{QOR_PARAM_EDIT_MODE, 0, 0}, IntCase{QOR_PARAM_ANGLE, 45, 45},
                                           IntCase{QOR_PARAM_ALPHA, 30, 30}, IntCase{QOR_PARAM_VALUE, 77, 77},
                                           IntCase{QOR_PARAM_ENTER_TYPE, 5, 5}, IntCase{QOR_PARAM_ENTER_TIME, 700, 700},
                                           IntCase{QOR_PARAM_LEAVE_TYPE, 11, 11},
                                           IntCase{QOR_PARAM_LEAVE_TIME, 250, 250}, IntCase{QOR_PARAM_CURVE_TYPE, 4, 4},
                                           IntCase{QOR_PARAM_REPEAT, 1, 1}, IntCase{QOR_PARAM_COLOR_TEMP, -20, -20},
                                           IntCase{QOR_PARAM_COLOR_BRIGHT, 15, 15},
                                           IntCase{QOR_PARAM_COLOR_SHARPNESS, 8, 8}, IntCase{QOR_PARAM_COLOR_9, 3, 3},
                                           IntCase{QOR_PARAM_UPEND, 1, 1}));

TEST(ItemProp, ReadOnlyIntIds) {
  TestItem item;
  // These fields are set directly and only read through GetParam. FLIP_Y, HAS_SUBITEMS and
  // AUDIO_TRACK_SEL keep their creation values.
  item.videoWidth = 64;
  item.videoHeight = 48;
  item.frameTime = 40000;
  item.SampleRate = 44100;
  item.Channels = 2;
  item.audioTrackNum = 3;
  item.isPicture = 1;
  item.FlipX = 1;
  item.mediaMissing = 1;
  item.UseAudio = 0;
  struct {
    int32_t id;
    int32_t expect;
  } rows[] = {{QOR_PARAM_VIDEO_WIDTH, 64},    {QOR_PARAM_VIDEO_HEIGHT, 48},   {QOR_PARAM_FRAME_TIME, 40000},
              {QOR_PARAM_SAMPLE_RATE, 44100}, {QOR_PARAM_CHANNELS, 2},        {QOR_PARAM_AUDIO_TRACK_NUM, 3},
              {QOR_PARAM_IS_PICTURE, 1},      {QOR_PARAM_FLIP_X, 1},          {QOR_PARAM_FLIP_Y, 0},
              {QOR_PARAM_MEDIA_MISSING, 1},   {QOR_PARAM_USE_AUDIO, 0},       {QOR_PARAM_ITEM_ID, item.itemID},
              {QOR_PARAM_HAS_SUBITEMS, 0},    {QOR_PARAM_AUDIO_TRACK_SEL, -1}};
  for (auto& r : rows) {
    int32_t v = -12345;
    EXPECT_EQ(item.GetParam(r.id, &v, nullptr, nullptr), 0) << std::hex << r.id;
    EXPECT_EQ(v, r.expect) << std::hex << r.id;
  }
  int64_t unit = 0;
  int32_t v = 0;
  // FRAME_TIME also writes a unit of 1000 through the second output.
  item.GetParam(QOR_PARAM_FRAME_TIME, &v, &unit, nullptr);
  EXPECT_EQ(unit, 1000);
}

TEST(ItemProp, AudioTrackSelectionIsRangeChecked) {
  TestItem item;
  // A selection must lie in 0 to audioTrackNum − 1. With no streams every value fails, and with 2
  // streams both 2 and -1 fail.
  EXPECT_EQ(item.SetParam(QOR_PARAM_AUDIO_TRACK_SEL, 0, 0, nullptr), qor::kErrFailed);  // no streams yet
  item.audioTrackNum = 2;
  EXPECT_EQ(item.SetParam(QOR_PARAM_AUDIO_TRACK_SEL, 2, 0, nullptr), qor::kErrFailed);
  EXPECT_EQ(item.SetParam(QOR_PARAM_AUDIO_TRACK_SEL, -1, 0, nullptr), qor::kErrFailed);
  // Failed selections leave the creation value of -1.
  EXPECT_EQ(item.audioTrackSel, -1);
  EXPECT_EQ(item.SetParam(QOR_PARAM_AUDIO_TRACK_SEL, 1, 0, nullptr), 0);
  EXPECT_EQ(item.audioTrackSel, 1);
}

TEST(ItemProp, FloatPairIdsRoundTrip) {
  TestItem item;
  float off[2] = {0.1f, 0.2f};
  ASSERT_EQ(item.SetParam(QOR_PARAM_POS_OFFSET, 0, 0, off), 0);
  float pos[2] = {0.5f, 0.5f};
  ASSERT_EQ(item.SetParam(QOR_PARAM_POSITION, 0, 0, pos), 0);
  // Stored without the offset, read back with it.
  EXPECT_FLOAT_EQ(item.vertexPosX, 0.4f);
  EXPECT_FLOAT_EQ(item.vertexPosY, 0.7f);
  float out[2] = {};
  ASSERT_EQ(item.GetParam(QOR_PARAM_POSITION, nullptr, nullptr, out), 0);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  ASSERT_EQ(item.GetParam(QOR_PARAM_POS_OFFSET, nullptr, nullptr, out), 0);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[1], 0.2f);

  float scale[2] = {0.5f, 2.0f};
  ASSERT_EQ(item.SetParam(QOR_PARAM_SCALE, 0, 0, scale), 0);
  ASSERT_EQ(item.GetParam(QOR_PARAM_SCALE, nullptr, nullptr, out), 0);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 2.0f);

  item.contentScaleX = 0.75f;
  ASSERT_EQ(item.GetParam(QOR_PARAM_CONTENT_SCALE, nullptr, nullptr, out), 0);
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  // The content ratio answers a failure code and still hands out the pair.
  out[0] = out[1] = -1;
  // The output is seeded with -1 to show that the getter still writes 1.0 into it while answering
  // kErrFailed.
  EXPECT_EQ(item.GetParam(QOR_PARAM_CONTENT_RATIO, nullptr, nullptr, out), qor::kErrFailed);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  // Setting the content ratio is refused.
  EXPECT_EQ(item.SetParam(QOR_PARAM_CONTENT_RATIO, 0, 0, out), qor::kErrFailed);

  float vol = -6.5f, volOut = 0;
  ASSERT_EQ(item.SetParam(QOR_PARAM_VOLUME, 0, 0, &vol), 0);
  ASSERT_EQ(item.GetParam(QOR_PARAM_VOLUME, nullptr, nullptr, &volOut), 0);
  EXPECT_FLOAT_EQ(volOut, -6.5f);
  // A float id with no data pointer is refused with kErrArg instead of being written through.
  EXPECT_EQ(item.GetParam(QOR_PARAM_VOLUME, nullptr, nullptr, nullptr), qor::kErrArg);
}

TEST(ItemProp, RecordAndPointerIdsRoundTrip) {
  TestItem item, prev, next;
  RECTF r(0.1f, 0.2f, 0.7f, 0.9f), out;
  ASSERT_EQ(item.SetParam(QOR_PARAM_VIDEO_RECT, 0, 0, &r), 0);
  ASSERT_EQ(item.GetParam(QOR_PARAM_VIDEO_RECT, nullptr, nullptr, &out), 0);
  // The rectangle round-trips byte for byte.
  EXPECT_EQ(std::memcmp(&r, &out, sizeof(r)), 0);

  ASSERT_EQ(item.SetParam(QOR_PARAM_ITEM_PREV, 0, 0, &prev), 0);
  ASSERT_EQ(item.SetParam(QOR_PARAM_ITEM_NEXT, 0, 0, &next), 0);
  CItemBase* got = nullptr;
  item.GetParam(QOR_PARAM_ITEM_PREV, nullptr, nullptr, &got);
  EXPECT_EQ(got, &prev);
  item.GetParam(QOR_PARAM_ITEM_NEXT, nullptr, nullptr, &got);
  EXPECT_EQ(got, &next);
  // Neighbour ids need a data pointer both ways; null answers kErrArg.
  EXPECT_EQ(item.SetParam(QOR_PARAM_ITEM_PREV, 0, 0, nullptr), qor::kErrArg);
  EXPECT_EQ(item.GetParam(QOR_PARAM_ITEM_NEXT, nullptr, nullptr, nullptr), qor::kErrArg);
  // Locals are destroyed in reverse order, so prev and next go before item; clearing the pointers
  // keeps item from holding their addresses.
  item.itemPrev = item.itemNext = nullptr;  // neighbours are references, not owned

  double plays = 2.5, playsOut = 0;
  // REPEAT carries the on flag in the int and the play count as a double through data; both come
  // back the same way.
  ASSERT_EQ(item.SetParam(QOR_PARAM_REPEAT, 1, 0, &plays), 0);
  int32_t rep = 0;
  item.GetParam(QOR_PARAM_REPEAT, &rep, nullptr, &playsOut);
  EXPECT_EQ(rep, 1);
  EXPECT_DOUBLE_EQ(playsOut, 2.5);

  const char* name = nullptr;
  ASSERT_EQ(item.GetParam(QOR_PARAM_ITEM_NAME, nullptr, nullptr, &name), 0);
  // The name comes back as a pointer to the item's own itemName buffer, not a copy.
  EXPECT_EQ(name, item.itemName);
}

TEST(ItemProp, UnknownIdLeavesOutputsAlone) {
  TestItem item;
  int32_t v = 42;
  int64_t t = 43;
  float data[2] = {44, 45};
  // These ids are not handled by the store: GetParam still answers 0 and leaves all three outputs
  // alone, and SetParam answers 0 too.
  EXPECT_EQ(item.GetParam(0x10036, &v, &t, data), 0);
  EXPECT_EQ(item.GetParam(0x1FFFF, &v, &t, data), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(t, 43);
  EXPECT_EQ(data[0], 44);
  EXPECT_EQ(item.SetParam(0x1FFFF, 1, 2, data), 0);
}

TEST(ItemProp, ColourIdsWithoutColourBlockDoNothing) {
  TestItem item;
  // The colour block is removed by hand to reach the path where it is absent.
  delete item.colorProp;
  item.colorProp = nullptr;
  // Colour ids then answer 0 but neither store nor write anything, while UpdateColorAt reports
  // kErrState.
  EXPECT_EQ(item.SetParam(QOR_PARAM_COLOR_HUE, 9, 0, nullptr), 0);
  int32_t v = -1;
  EXPECT_EQ(item.GetParam(QOR_PARAM_COLOR_HUE, &v, nullptr, nullptr), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(item.UpdateColorAt(0), qor::kErrState);
}

TEST(ItemProp, MovieEndWithRepetition) {
  struct {
    int32_t repeat;
    double plays;
    int64_t end;
  } rows[] = {{0, 2.5, 4000}, {1, 1.00005, 4000}, {1, 1.0, 4000}, {1, 2.5, 10000}, {1, 3.0, 12000}};
  for (auto& r : rows) {
    TestItem item;
    item.MoviePos = 0;
    item.MediaPos = 1000;
    item.MediaEnd = 5000;
    item.Repeat = r.repeat;
    item.RepeatPlay = r.plays;
    // The end is computed on every call and not stored: the track workers
    // ask for it while the engine thread draws the item.
    EXPECT_EQ(item.GetMovieEnd(), r.end) << r.plays;
    EXPECT_EQ(item.GetEndTime(), r.end);
    int64_t dur = 0;
    // The same length, less MoviePos, comes through the time output of QOR_TIME_MOVIE_DUR.
    ASSERT_EQ(item.GetParam(QOR_TIME_MOVIE_DUR, nullptr, &dur, nullptr), 0);
    EXPECT_EQ(dur, r.repeat > 0 && r.plays > 1.0 ? (int64_t)(4000 * r.plays) : 4000);
  }
  // A repeat count from outside that is huge or not a number never overflows.
  TestItem item;
  item.Repeat = 1;
  item.RepeatPlay = 1e300;
  // The product is clamped to INT64_MAX instead of wrapping.
  EXPECT_EQ(item.GetMovieEnd(), INT64_MAX);
}

TEST(ItemProp, GeometryHelpers) {
  TestItem item;
  // A zero or negative side is ignored, so both calls leave the width at 0 until a valid 1280 by
  // 720 arrives.
  item.SetVideoSize(0, 720);
  item.SetVideoSize(1280, -1);
  EXPECT_EQ(item.videoWidth, 0);
  item.SetVideoSize(1280, 720);
  EXPECT_EQ(item.videoWidth, 1280);
  // A zero numerator is ignored and the ratio keeps its numerator of 1; 8:9 is taken.
  item.SetVideoRatio(0, 3);
  EXPECT_EQ(item.ratioNum, 1);
  item.SetVideoRatio(8, 9);
  EXPECT_EQ(item.ratioNum, 8);

  // An empty crop gives no offset, while a crop starting at x 0.2 moves the offset to 0.2.
  item.SetCropRect(RECTF());
  EXPECT_FLOAT_EQ(item.posOffsetX, 0);
  EXPECT_FLOAT_EQ(item.posOffsetY, 0);
  item.SetCropRect(RECTF(0.2f, 0, 1, 1));
  EXPECT_FLOAT_EQ(item.posOffsetX, 0.2f);
  EXPECT_FLOAT_EQ(item.posOffsetY, 0);

  // A rectangle counts as set once any field leaves its default. A NaN side also counts, so the
  // check is not a plain comparison against zero.
  EXPECT_FALSE(item.HasMovieRect());
  item.rectMovie.top = 0.25f;
  EXPECT_TRUE(item.HasMovieRect());
  item.rectVideo.right = std::nanf("");
  EXPECT_TRUE(item.HasVideoRect());
  item.rectVideo = RECTF(0.25f, 0, 0.75f, 0.5f);
  // The rectangle is scaled by the video size: 0.5 × 1280 = 640 and 0.5 × 720 = 360.
  EXPECT_EQ(item.GetVideoRectWidth(), 640);
  EXPECT_EQ(item.GetVideoRectHeight(), 360);
}

TEST(ItemProp, MovieRectPixelsUseTheCanvasSize) {
  CBaseInst inst;
  inst.canvasWidth = 800;
  inst.canvasHeight = 600;
  TestItem item(&inst);
  item.rectMovie = RECTF(0.1f, 0.2f, 0.6f, 0.7f);
  // The movie rectangle uses the instance's canvas instead: 0.5 × 800 = 400 and 0.5 × 600 = 300.
  EXPECT_EQ(item.GetMovieRectWidth(), 400);
  EXPECT_EQ(item.GetMovieRectHeight(), 300);
}

TEST(ItemProp, FileNameFollowsReversal) {
  // The second constructor argument is the item type, as CopyFromCopiesTheListedFields shows by
  // copying a 1 into itemType.
  TestItem item(nullptr, 1);
  item.itemFileName = strdup("/media/clip.mp4");
  EXPECT_STREQ(item.GetFileName(), "/media/clip.mp4");
  item.Upend = 1;
  // With reversal on, the file name is the reversed copy's path, and there is none until one is
  // set.
  EXPECT_EQ(item.GetFileName(), nullptr);  // no reversed copy named yet
  // UPEND takes the reversed path through the data pointer together with the flag.
  item.SetParam(QOR_PARAM_UPEND, 1, 0, const_cast<char*>("/draft/rev.mp4"));
  EXPECT_STREQ(item.GetFileName(), "/draft/rev.mp4");
  const char* path = nullptr;
  int32_t up = 0;
  item.GetParam(QOR_PARAM_UPEND, &up, nullptr, &path);
  EXPECT_EQ(up, 1);
  EXPECT_STREQ(path, "/draft/rev.mp4");
}

TEST(ItemProp, CopyFromCopiesTheListedFields) {
  TestItem src(nullptr, 1), dst(nullptr, 3);
  src.MoviePos = 100;
  src.MediaPos = 200;
  src.MediaEnd = 900;
  src.Alpha = 40;
  src.vertexPosX = 0.3f;
  src.rectVCrop = RECTF(0.1f, 0.1f, 0.9f, 0.9f);
  src.audioTrackNum = 4;
  src.speedType = 1;
  src.colorProp->Hue = 12;
  src.keyfrmAlpha.push_back(qorValueKey{300, 300, 10});
  // One speed entry is appended so that the test can check the list is copied element by element.
  src.spdTimeList.Append(qorSpdTime{0, 40000, 0});
  dst.upendPath = strdup("/own/rev.mp4");
  std::strcpy(dst.itemName, "kept");
  int32_t id = dst.itemID;

  ASSERT_EQ(dst.CopyFrom(&src), 0);
  EXPECT_EQ(dst.itemType, 1);
  EXPECT_EQ(dst.MoviePos, 100);
  EXPECT_EQ(dst.MediaEnd, 900);
  EXPECT_EQ(dst.Alpha, 40);
  EXPECT_FLOAT_EQ(dst.vertexPosX, 0.3f);
  EXPECT_FLOAT_EQ(dst.rectVCrop.left, 0.1f);
  EXPECT_EQ(dst.colorProp->Hue, 12);
  ASSERT_EQ(dst.keyfrmAlpha.size(), 1u);
  EXPECT_EQ(dst.keyfrmAlpha[0].val, 10);
  EXPECT_EQ(dst.spdTimeList.GetCount(), 1u);
  // Different element addresses show the speed list was duplicated, not shared.
  EXPECT_NE(&dst.spdTimeList[0], &src.spdTimeList[0]);
  EXPECT_EQ(dst.speedType, 1);
  // Not copied: identity, name, stream count; a source without a reversed
  // copy leaves the target's own path.
  EXPECT_EQ(dst.itemID, id);
  EXPECT_STREQ(dst.itemName, "kept");
  EXPECT_EQ(dst.audioTrackNum, 0);
  EXPECT_STREQ(dst.upendPath, "/own/rev.mp4");
}

TEST(ItemProp, FlagMarks) {
  TestItem item;
  item.frameTime = 40000;
  // A flag id with value 1 adds a mark at the given position; two adds give two marks.
  EXPECT_EQ(item.SetParam(QOR_PARAM_FLAG, 1, 1000, nullptr), 0);
  EXPECT_EQ(item.SetParam(QOR_PARAM_FLAG, 1, 3000, nullptr), 0);
  qorValueKeyList* flags = nullptr;
  // The getter hands out the item's own keyfrmFlagPos list, so the later removals are visible
  // through the same pointer.
  ASSERT_EQ(item.GetParam(QOR_PARAM_FLAG, nullptr, nullptr, &flags), 0);
  ASSERT_EQ(flags, &item.keyfrmFlagPos);
  ASSERT_EQ(flags->size(), 2u);
  // Removal by the stored position, then all at once.
  EXPECT_EQ(item.SetParam(QOR_PARAM_FLAG, -1, 1000, nullptr), 0);
  EXPECT_EQ(flags->size(), 1u);
  item.SetParam(QOR_PARAM_FLAG, 1, 2000, nullptr);
  // Position -1 together with value -1 empties the list.
  EXPECT_EQ(item.SetParam(QOR_PARAM_FLAG, -1, -1, nullptr), 0);
  EXPECT_TRUE(flags->empty());
}
