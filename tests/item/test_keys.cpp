// Key-frame lists: setting, replacing, removing, shifting, clipping to the
// kept source range and interpolation, directly and through the key-list ids.
#include <gtest/gtest.h>

#include "ItemTestKinds.h"
#include "core/ItemParam.h"
#include "core/Result.h"

using item_test::TestItem;

namespace {

// A video-like item (timed media, so trims move no keys) at speed 1.
struct Clip : TestItem {
  Clip() : TestItem(nullptr, 1) {
    FileDur = 20000;
    MediaDur = 20000;
    MoviePos = 0;
    MediaPos = 0;
    MediaEnd = 10000;
  }
};
}  // namespace

struct ValueCase {
  int64_t moviePos, mediaPos, T;
  int32_t expect;
};

class InterpolateValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(InterpolateValue, Linear) {
  const ValueCase& c = GetParam();
  Clip item;
  item.MoviePos = c.moviePos;
  item.MediaPos = c.mediaPos;
  qorValueKeyList keys{{1000, 1000, 0}, {3000, 3000, 100}};
  EXPECT_EQ(item.InterpolateValue(&keys, c.T, -7), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Table, InterpolateValue,
                         ::testing::Values(ValueCase{0, 0, 2000, 50}, ValueCase{0, 0, 2999, 99},  // truncation
                                           ValueCase{0, 0, 500, 0}, ValueCase{0, 0, 1000, 0},
                                           ValueCase{0, 0, 3000, 100}, ValueCase{0, 0, 5000, 100},
                                           ValueCase{0, 0, 90000, 100},     // no upper bound
                                           ValueCase{500, 0, 400, -7},      // before the item: default
                                           ValueCase{500, 0, 2500, 50},     // keys follow the item
                                           ValueCase{0, 1000, 1000, 50}));  // and its in-point

TEST(ItemKeys, SingleKeyAndEmptyList) {
  Clip item;
  item.MoviePos = 2000;
  qorValueKeyList one{{5000, 5000, 33}};
  EXPECT_EQ(item.InterpolateValue(&one, 2000, -1), 33);
  EXPECT_EQ(item.InterpolateValue(&one, 99999, -1), 33);
  EXPECT_EQ(item.InterpolateValue(&one, 1999, -1), -1);
  qorValueKeyList none;
  EXPECT_EQ(item.InterpolateValue(&none, 3000, 8), 8);
  EXPECT_EQ(item.InterpolateValue(nullptr, 3000, 8), 8);
}

TEST(ItemKeys, ValuesAreExtremeSafe) {
  Clip item;
  qorValueKeyList keys{{0, 0, INT32_MIN}, {INT64_MAX / 2, 0, INT32_MAX}};
  // Large spans and value differences stay defined (no overflow); the value
  // difference is taken in 32 bits, so this one wraps to -1.
  EXPECT_EQ(item.InterpolateValue(&keys, INT64_MAX / 4, 0), INT32_MIN);
}

struct SetCase {
  int32_t frameTime;
  int64_t secondT;
  size_t expectCount;
  int32_t expectFirstVal;
};

class SetValueKey : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetValueKey, ReplacesWithinOneFrame) {
  const SetCase& c = GetParam();
  Clip item;
  item.frameTime = c.frameTime;
  qorValueKeyList list;
  item.SetValueKey(10, 1000, &list, nullptr);
  item.SetValueKey(20, c.secondT, &list, nullptr);
  ASSERT_EQ(list.size(), c.expectCount);
  EXPECT_EQ(list[0].pos, c.expectCount == 1 ? 1000 : std::min<int64_t>(1000, c.secondT));
  EXPECT_EQ(list[0].val, c.expectFirstVal);
}

INSTANTIATE_TEST_SUITE_P(Table, SetValueKey,
                         ::testing::Values(SetCase{40000, 1030, 1, 20},  // 30 ms away: overwritten
                                           SetCase{40000, 960, 1, 20},   // both sides
                                           SetCase{40000, 1050, 2, 10},  // 50 ms away: added
                                           SetCase{40000, 900, 2, 20},   // added and sorted first
                                           SetCase{0, 1000, 1, 20},      // exact only
                                           SetCase{0, 1001, 2, 10}));

TEST(ItemKeys, KeysRememberPositionAndSource) {
  Clip item;
  item.MoviePos = 4000;
  item.MediaPos = 1500;
  qorValueKeyList list;
  item.SetValueKey(5, 5000, &list, nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pos, 2500);  // in-point + (T - start)
  EXPECT_EQ(list[0].Src, 2500);  // the source instant of T
  // Equal positions keep the order in which they were added.
  item.frameTime = 0;
  qorPointKeyList pts;
  float a[2] = {1, 1}, b[2] = {2, 2};
  item.SetPointKey(1, 4100, a, &pts);
  item.SetPointKey(1, 4000, b, &pts);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].ptx, 2);
}

TEST(ItemKeys, RemovingKeys) {
  Clip item;
  item.frameTime = 40000;
  // Removing the only alpha key hands its value to the static alpha.
  item.SetParam(QOR_KEYS_ALPHA, 30, 2000, nullptr);
  EXPECT_EQ(item.keyfrmAlpha.size(), 1u);
  item.Alpha = 100;
  EXPECT_EQ(item.SetParam(QOR_KEYS_ALPHA, -1, 2000, nullptr), 0);
  EXPECT_TRUE(item.keyfrmAlpha.empty());
  EXPECT_EQ(item.Alpha, 30);

  // With more keys the value is not handed out.
  int32_t out = -1;
  qorValueKeyList list;
  item.SetValueKey(10, 1000, &list, nullptr);
  item.SetValueKey(20, 2000, &list, nullptr);
  item.SetValueKey(-1, 1000, &list, &out);
  EXPECT_EQ(out, -1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].val, 20);

  // A removal at a timeline time that matches no stored position removes the
  // key lying there (within one frame); far from any key it removes nothing.
  item.MoviePos = 500;
  qorValueKeyList marks;
  item.SetValueKey(1, 1500, &marks, nullptr);  // stored at pos 1000
  item.SetValueKey(-1, 3000, &marks, nullptr);
  EXPECT_EQ(marks.size(), 1u);
  item.SetValueKey(-1, 1520, &marks, nullptr);
  EXPECT_TRUE(marks.empty());

  // Point keys write the removed single key's point back.
  qorPointKeyList pts;
  float p[2] = {0.25f, 0.5f};
  item.MoviePos = 0;
  item.SetPointKey(1, 700, p, &pts);
  float back[2] = {0, 0};
  item.SetPointKey(-1, 700, back, &pts);
  EXPECT_FLOAT_EQ(back[0], 0.25f);
  EXPECT_FLOAT_EQ(back[1], 0.5f);
  EXPECT_EQ(item.SetPointKey(1, 700, nullptr, &pts), qor::kErrArg);
}

TEST(ItemKeys, PointAndRectInterpolation) {
  Clip item;
  item.MediaEnd = 4000;  // item spans 0..4000
  qorPointKeyList pts{{1000, 1000, 0, 0}, {3000, 3000, 1, -1}};
  float p[2] = {9, 9};
  EXPECT_EQ(item.InterpolatePoint(&pts, 2000, p), 0);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(p[1], -0.5f);
  EXPECT_EQ(item.InterpolatePoint(&pts, 3500, p), 0);
  EXPECT_FLOAT_EQ(p[0], 1);
  // After the end: refused and the output is left alone, while a value list
  // still gives its last value there.
  p[0] = p[1] = 9;
  EXPECT_EQ(item.InterpolatePoint(&pts, 4001, p), qor::kErrState);
  EXPECT_FLOAT_EQ(p[0], 9);
  qorValueKeyList vals{{1000, 1000, 0}, {3000, 3000, 100}};
  EXPECT_EQ(item.InterpolateValue(&vals, 4001, 0), 100);
  qorPointKeyList empty;
  EXPECT_EQ(item.InterpolatePoint(&empty, 2000, p), qor::kErrState);
  EXPECT_EQ(item.InterpolatePoint(nullptr, 2000, p), qor::kErrArg);
  EXPECT_EQ(item.InterpolatePoint(&pts, 2000, nullptr), qor::kErrArg);

  qorRectKeyList rects{{1000, 1000, RECTF(0, 0, 1, 1)}, {3000, 3000, RECTF(0.5f, 0.5f, 1, 1)}};
  RECTF r;
  EXPECT_EQ(item.InterpolateRect(&rects, 2000, &r), 0);
  EXPECT_FLOAT_EQ(r.left, 0.25f);
  EXPECT_FLOAT_EQ(r.right, 1);
  EXPECT_EQ(item.InterpolateRect(&rects, -1, &r), qor::kErrState);
}

TEST(ItemKeys, RectanglesLookUpFromTheStoredInPoint) {
  // At speed 2 the speed-adjusted in-point (1000) and the stored source
  // in-point (2000) differ: points use the first, rectangles the second.
  Clip item;
  item.Speed = 2.0;
  item.MediaPos = 2000;
  item.MediaEnd = 12000;
  qorPointKeyList pts{{1000, 0, 0, 0}, {3000, 0, 1, 0}};
  qorRectKeyList rects{{1000, 0, RECTF(0, 0, 1, 1)}, {3000, 0, RECTF(1, 0, 1, 1)}};
  float p[2];
  RECTF r;
  item.InterpolatePoint(&pts, 1000, p);    // t = 2000
  item.InterpolateRect(&rects, 1000, &r);  // t = 3000
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(r.left, 1.0f);
}

TEST(ItemKeys, ClipOnTrim) {
  // Trimming the in-point past the first key moves it onto the new in-point
  // with the interpolated value when a later key lies inside.
  {
    Clip item;
    item.SetParam(QOR_KEYS_ALPHA, 0, 1000, nullptr);
    item.SetParam(QOR_KEYS_ALPHA, 100, 3000, nullptr);
    ASSERT_EQ(item.SetMediaPos(2000), 0);
    ASSERT_EQ(item.keyfrmAlpha.size(), 2u);
    EXPECT_EQ(item.keyfrmAlpha[0].Src, 2000);
    EXPECT_EQ(item.keyfrmAlpha[0].pos, 2000);
    EXPECT_EQ(item.keyfrmAlpha[0].val, 50);
    EXPECT_EQ(item.GetAlphaAt(0), 50);  // the new first instant of the item
  }
  // All keys before the new in-point: the list empties and the static value
  // becomes the last key's value.
  {
    Clip item;
    item.SetParam(QOR_KEYS_ANGLE, 10, 1000, nullptr);
    item.SetParam(QOR_KEYS_ANGLE, 20, 2000, nullptr);
    item.SetMediaPos(5000);
    EXPECT_TRUE(item.keyfrmAngle.empty());
    EXPECT_EQ(item.Angle, 20);
  }
  // All keys after the new out-point: the first key's value stays.
  {
    Clip item;
    item.SetParam(QOR_KEYS_VALUE, 60, 8000, nullptr);
    item.SetParam(QOR_KEYS_VALUE, 70, 9000, nullptr);
    item.SetMediaEnd(5000);
    EXPECT_TRUE(item.keyfrmValue.empty());
    EXPECT_EQ(item.Value, 60);
  }
  // Two keys whose segment covers the whole kept range are both removed and
  // the static value is left as it was.
  {
    Clip item;
    item.Alpha = 77;
    item.SetParam(QOR_KEYS_ALPHA, 0, 1000, nullptr);
    item.SetParam(QOR_KEYS_ALPHA, 100, 9000, nullptr);
    item.MediaPos = 3000;
    item.MediaEnd = 6000;
    item.ReclipKeys();
    EXPECT_TRUE(item.keyfrmAlpha.empty());
    EXPECT_EQ(item.Alpha, 77);
  }
  // A key past the new out-point is moved onto it when the one before lies inside.
  {
    Clip item;
    float a[2] = {0, 0}, b[2] = {1, 1};
    item.SetPointKey(1, 1000, a, &item.keyfrmMoviePosition);
    item.SetPointKey(1, 9000, b, &item.keyfrmMoviePosition);
    item.SetMediaEnd(5000);
    ASSERT_EQ(item.keyfrmMoviePosition.size(), 2u);
    EXPECT_EQ(item.keyfrmMoviePosition[1].Src, 5000);
    EXPECT_FLOAT_EQ(item.keyfrmMoviePosition[1].ptx, 0.5f);
  }
}

TEST(ItemKeys, ReclipKeepsVolumeWithoutKeys) {
  Clip item;
  item.Volume = -12.0f;
  item.ReclipKeys();
  EXPECT_FLOAT_EQ(item.Volume, -12.0f);
  // With volume keys all before the range the last one becomes the volume.
  float v[2] = {-3.0f, 0};
  item.SetPointKey(1, 500, v, &item.keyfrmVolume);
  item.SetMediaPos(2000);
  EXPECT_TRUE(item.keyfrmVolume.empty());
  EXPECT_FLOAT_EQ(item.Volume, -3.0f);
}

TEST(ItemKeys, ShiftMovesAnimatedListsOnly) {
  Clip item;
  item.MediaPos = 0;
  item.SetParam(QOR_KEYS_ALPHA, 50, 3000, nullptr);
  item.SetParam(QOR_PARAM_FLAG, 1, 3000, nullptr);
  float v[2] = {-6, 0};
  item.SetPointKey(1, 3000, v, &item.keyfrmVolume);
  item.SetParam(QOR_KEYS_COLOR_HUE, 5, 3000, nullptr);
  ASSERT_EQ(item.ShiftKeys(1000), 0);
  EXPECT_EQ(item.keyfrmAlpha[0].pos, 2000);
  EXPECT_EQ(item.keyfrmAlpha[0].Src, 2000);
  EXPECT_EQ(item.keyfrmColor[1][0].pos, 2000);
  EXPECT_EQ(item.keyfrmFlagPos[0].pos, 3000);
  EXPECT_EQ(item.keyfrmVolume[0].pos, 3000);
}

TEST(ItemKeys, ClearKeyListsKeepsNinthColourAndVolume) {
  Clip item;
  for (int i = 0; i < 9; ++i) item.SetParam(QOR_KEYS_COLOR_TEMP + i, 1, 1000, nullptr);
  float v[2] = {-6, 0};
  item.SetPointKey(1, 1000, v, &item.keyfrmVolume);
  item.SetParam(QOR_KEYS_ALPHA, 1, 1000, nullptr);
  item.ClearKeyLists();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(item.keyfrmColor[i].empty()) << i;
  EXPECT_EQ(item.keyfrmColor[8].size(), 1u);
  EXPECT_EQ(item.keyfrmVolume.size(), 1u);
  EXPECT_TRUE(item.keyfrmAlpha.empty());
}

TEST(ItemKeys, ColourValuesAtATime) {
  Clip item;
  EXPECT_EQ(item.UpdateColorAt(1000), qor::kErrState);  // all nine are 0
  item.SetParam(QOR_KEYS_COLOR_BRIGHT, 0, 1000, nullptr);
  item.SetParam(QOR_KEYS_COLOR_BRIGHT, 40, 3000, nullptr);
  EXPECT_EQ(item.UpdateColorAt(2000), 0);
  EXPECT_EQ(item.colorProp->Bright, 20);
  EXPECT_EQ(item.UpdateColorAt(1000), qor::kErrState);
  int32_t v = 0;
  int64_t t = 2500;
  item.GetParam(QOR_PARAM_COLOR_BRIGHT, &v, &t, nullptr);
  EXPECT_EQ(v, 30);
}

TEST(ItemKeys, KeyListIds) {
  Clip item;
  item.frameTime = 40000;
  // Value lists: set a key at a time, read the list and the value there.
  item.SetParam(QOR_KEYS_ALPHA, 20, 1000, nullptr);
  item.SetParam(QOR_KEYS_ALPHA, 80, 2000, nullptr);
  qorValueKeyList* list = nullptr;
  int32_t v = 0;
  int64_t t = 1500;
  ASSERT_EQ(item.GetParam(QOR_KEYS_ALPHA, &v, &t, &list), 0);
  EXPECT_EQ(list, &item.keyfrmAlpha);
  EXPECT_EQ(v, 50);
  // With keys the value ids set a key instead of the static value.
  item.SetParam(QOR_PARAM_ALPHA, 60, 2010, nullptr);
  EXPECT_EQ(item.keyfrmAlpha[1].val, 60);
  EXPECT_EQ(item.Alpha, 100);
  item.GetParam(QOR_PARAM_ALPHA, &v, &t, nullptr);
  EXPECT_EQ(v, 40);

  // Point lists: with data the stored pair is set first.
  float pos[2] = {0.5f, -0.5f};
  item.SetParam(QOR_KEYS_POSITION, 1, 1000, pos);
  float sc[2] = {2, 2};
  item.SetParam(QOR_KEYS_SCALE, 1, 1000, sc);
  qorPointKeyList* pl = nullptr;
  item.GetParam(QOR_KEYS_POSITION, nullptr, nullptr, &pl);
  ASSERT_EQ(pl, &item.keyfrmMoviePosition);
  ASSERT_EQ(pl->size(), 1u);
  EXPECT_FLOAT_EQ((*pl)[0].ptx, 0.5f);
  // A further position with keys present becomes a key.
  float pos2[2] = {-0.5f, 0.5f};
  item.SetParam(QOR_PARAM_POSITION, 0, 3000, pos2);
  EXPECT_EQ(pl->size(), 2u);
  float got[2];
  int64_t at = 2000;
  item.GetParam(QOR_PARAM_POSITION, nullptr, &at, got);
  EXPECT_FLOAT_EQ(got[0], 0.0f);

  // The rectangle list takes the current crop box.
  item.rectVCrop = RECTF(0.1f, 0.1f, 0.9f, 0.9f);
  item.SetParam(QOR_KEYS_VIDEO_POSITION, 1, 1000, nullptr);
  qorRectKeyList* rl = nullptr;
  item.GetParam(QOR_KEYS_VIDEO_POSITION, nullptr, nullptr, &rl);
  ASSERT_EQ(rl->size(), 1u);
  EXPECT_FLOAT_EQ((*rl)[0].rect.left, 0.1f);

  // Volume keys take the float given, or the current volume.
  float vol = -20;
  item.SetParam(QOR_KEYS_VOLUME, 1, 1000, &vol);
  item.Volume = -5;
  item.SetParam(QOR_KEYS_VOLUME, 1, 3000, nullptr);
  ASSERT_EQ(item.keyfrmVolume.size(), 2u);
  EXPECT_FLOAT_EQ(item.keyfrmVolume[1].ptx, -5);
  float vo = 0;
  at = 2000;
  item.GetParam(QOR_PARAM_VOLUME, nullptr, &at, &vo);
  EXPECT_FLOAT_EQ(vo, -12.5f);
}

TEST(ItemKeys, RetimeMovesOneKey) {
  Clip item;
  item.SetParam(QOR_KEYS_ANGLE, 10, 1000, nullptr);
  item.SetParam(QOR_KEYS_ANGLE, 90, 3000, nullptr);
  qorValueKey key = item.keyfrmAngle[0];
  ASSERT_EQ(item.SetParam(QOR_KEYS_RETIME, QOR_KEYS_ANGLE, 4000, &key), 0);
  // Moved past the other key: the list is sorted again.
  EXPECT_EQ(item.keyfrmAngle[0].val, 90);
  EXPECT_EQ(item.keyfrmAngle[1].val, 10);
  EXPECT_EQ(item.keyfrmAngle[1].pos, 4000);
  EXPECT_EQ(item.keyfrmAngle[1].Src, 4000);
  qorValueKey missing{0, 12345, 0};
  EXPECT_EQ(item.SetParam(QOR_KEYS_RETIME, QOR_KEYS_ANGLE, 4000, &missing), qor::kErrFailed);
}
