// Times, key-frame positions and speeds as a crafted project file can give
// them (1e30, -1e30, NaN, infinity, the int64 extremes): every time and key
// operation of an item runs on them without signed overflow or an
// out-of-range conversion (the sanitized build aborts on either), and
// speeds that are not finite are refused or replaced by the default.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ItemTestKinds.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"

using item_test::TestItem;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct Clip : TestItem {
  Clip() : TestItem(nullptr, 1) {
    FileDur = MediaDur = 10000;
    MediaPos = 0;
    MediaEnd = 10000;
    frameTime = 40000;
  }
  // Key lists with the given positions (the same value as source time).
  void Keys(const std::vector<int64_t>& positions) {
    keyfrmAlpha.clear();
    keyfrmMoviePosition.clear();
    keyfrmVideoPosition.clear();
    for (int64_t p : positions) {
      qorValueKey v{};
      v.pos = v.Src = p;
      v.val = (int32_t)(p & 0xFF);
      keyfrmAlpha.push_back(v);
      qorPointKey k{};
      k.pos = k.Src = p;
      k.ptx = 0.25f;
      k.pty = std::nanf("");
      keyfrmMoviePosition.push_back(k);
      qorRectKey r{};
      r.pos = r.Src = p;
      r.rect = RECTF{0, 0, 1e30f, -1e30f};
      keyfrmVideoPosition.push_back(r);
    }
  }
  // Every time and key operation, at the given timeline times.
  void Exercise(const std::vector<int64_t>& times) {
    (void)GetDuration();
    (void)GetMovieEnd();
    (void)GetMediaPos();
    (void)GetMediaEnd();
    for (int64_t t : times) {
      (void)MovieToMedia(t);
      (void)MediaToMovie(t);
      (void)SourceToMovie(t);
      (void)ScaledToSource(t);
      (void)GetAlphaAt(t);
      float pt[2] = {0, 0};
      (void)InterpolatePoint(&keyfrmMoviePosition, t, pt);
      RECTF rc{};
      (void)InterpolateRect(&keyfrmVideoPosition, t, &rc);
      int32_t out = 0;
      (void)SetValueKey(7, t, &keyfrmValue, &out);
    }
    ReclipKeys();
    for (int64_t d : {kMax, kMin, (int64_t)1, (int64_t)-1}) ShiftKeys(d);
    (void)SetMediaEnd(kMax);
    (void)SetMediaEnd(kMin);
  }
};

const std::vector<int64_t> kTimes = {kMin, kMin + 1, -1000000000000000000LL, -1,       0,
                                     1,    4000,     1000000000000000000LL,  kMax - 1, kMax};

}  // namespace

// Item times (the project reader bounds them, other paths may not) and key
// positions at the extremes.
TEST(ItemFileRanges, ExtremeTimesAndKeyPositions) {
  struct Case {
    const char* what;
    int64_t moviePos, mediaPos, mediaEnd, fileDur;
    std::vector<int64_t> keys;
  } cases[] = {
      {"keys at both ends", 0, 0, 10000, 10000, {kMin, 0, kMax}},
      {"keys at the top", 0, 0, 10000, 10000, {kMax - 2, kMax - 1, kMax}},
      {"keys at the bottom", 0, 0, 10000, 10000, {kMin, kMin + 1, kMin + 2}},
      {"movie position at the top", kMax, 0, 10000, 10000, {0, 5000, 10000}},
      {"movie position at the bottom", kMin, 0, 10000, 10000, {0, 5000, 10000}},
      {"in-point at the bottom, out-point at the top", 0, kMin, kMax, kMax, {kMin, kMax}},
      {"in-point at the top", 1000, kMax, kMax, kMax, {-5, 5}},
      {"file duration at the bottom", 0, 0, 10000, kMin, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clip item;
    item.MoviePos = c.moviePos;
    item.MediaPos = c.mediaPos;
    item.MediaEnd = c.mediaEnd;
    item.FileDur = item.MediaDur = c.fileDur;
    item.Keys(c.keys);
    item.Exercise(kTimes);
    // The upend mirror of the in- and out-points stays inside the media.
    item.SetParam(QOR_PARAM_UPEND, 1, 0, nullptr);
    EXPECT_GE(item.MediaPos, 0);
  }
  // Durations saturate instead of wrapping around.
  Clip item;
  item.MediaPos = kMin;
  item.MediaEnd = kMax;
  EXPECT_EQ(item.GetDuration(), kMax);
  item.MoviePos = kMax;
  EXPECT_EQ(item.MovieToMedia(kMin), kMin);
}

// Speeds and repetition factors as a file can give them.
TEST(ItemFileRanges, ExtremeSpeeds) {
  for (double speed : {1e30, -1e30, kNaN, kInf, -kInf, 1e-300, 5e-324, (double)kMax, (double)kMin}) {
    SCOPED_TRACE(speed);
    Clip item;
    item.Speed = speed;  // written straight into the field, as a reader could
    item.RepeatPlay = speed;
    item.Repeat = 1;
    item.Keys({0, 5000, 10000});
    item.Exercise(kTimes);
    // Through the property ids: not finite or below 0 is refused.
    Clip viaId;
    double x = speed;
    int32_t r = viaId.SetParam(QOR_PARAM_SPEED, 0, 0, &x);
    if (!std::isfinite(speed) || speed < 0) {
      EXPECT_EQ(r, qor::kErrArg);
      EXPECT_DOUBLE_EQ(viaId.Speed, 1.0);
    } else {
      EXPECT_EQ(r, 0);
    }
    viaId.Exercise(kTimes);
    // A constant-speed request: at least 0.01, infinity gives the default.
    Clip constant;
    ASSERT_EQ(constant.SetParam(QOR_PARAM_SPEED_TYPE, 1, 0, &x), 0);
    EXPECT_TRUE(std::isfinite(constant.Speed));
    EXPECT_GE(constant.Speed, 0.01);
    if (std::isinf(speed) && speed > 0) {
      EXPECT_DOUBLE_EQ(constant.Speed, 1.0);
    }
    constant.Exercise(kTimes);
  }
}

// A speed table whose records hold extreme times, as a curve built from a
// crafted file's points could.
TEST(ItemFileRanges, ExtremeSpeedTable) {
  Clip item;
  item.spdTimeList.Append(qorSpdTime{kMin, kMax, 0});
  item.spdTimeList.Append(qorSpdTime{0, kMax, 40000});
  item.spdTimeList.Append(qorSpdTime{kMax, kMax, 80000});
  item.spdTimeList.Append(qorSpdTime{kMax, kMin, kMax});
  item.Keys({kMin, 0, kMax});
  item.Exercise(kTimes);
  item.MediaPos = kMin;
  item.MediaEnd = kMax;
  item.Exercise(kTimes);
  // Laying the table out again sums durations: they saturate.
  std::vector<qorPoint> dots{{0, 0, 1}, {0.5f, 0.5f, 1}, {1, 0, 1}};
  item.SetParam(QOR_PARAM_SPEED_TYPE, 2, ((int64_t)0x7FFFFFFF << 32) | 0x7FFFFFFF, &dots);
  for (size_t i = 0; i < item.spdTimeList.GetCount(); i++) EXPECT_GE(item.spdTimeList[i].movieTime, kMin);
  item.Exercise(kTimes);
}
