// Clip speed, speed curves, repetition and reversal: the time mapping in both
// directions, including speeds of 0 or below and curves without sections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ItemTestKinds.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"

using item_test::TestItem;

namespace {

// A video clip of `durMs` ms with frames of 40 ms.
struct Clip : TestItem {
  explicit Clip(int64_t durMs = 10000, CBaseInst* inst = nullptr) : TestItem(inst, 1) {
    FileDur = MediaDur = durMs;
    MediaPos = 0;
    MediaEnd = durMs;
    frameTime = 40000;
  }
  int32_t Curve(const std::vector<qorPoint>& dots, int64_t range = 0) {
    return SetParam(QOR_PARAM_SPEED_TYPE, 2, range, const_cast<std::vector<qorPoint>*>(&dots));
  }
  std::vector<int64_t> Durations() {
    std::vector<int64_t> d;
    for (size_t i = 0; i < spdTimeList.GetCount(); ++i) d.push_back(spdTimeList[i].duration);
    return d;
  }
};

int g_notices = 0;
int32_t CountNotice(void*, qorEventItem* e, int32_t) {
  if (e->code == 0x1300000A && e->value == 1) ++g_notices;
  return 0;
}
}  // namespace

struct ConstCase {
  double speed;
  int64_t moviePos, mediaPos, T, source;
};

class ConstantSpeed : public ::testing::TestWithParam<ConstCase> {};

TEST_P(ConstantSpeed, BothDirections) {
  const ConstCase& c = GetParam();
  Clip item(60000);
  item.Speed = c.speed;
  item.MoviePos = c.moviePos;
  item.MediaPos = c.mediaPos;
  item.MediaEnd = 50000;
  EXPECT_EQ(item.MovieToMedia(c.T), c.source);
  if (c.T >= c.moviePos) {
    EXPECT_EQ(item.SourceToMovie(c.source), c.T);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConstantSpeed,
                         ::testing::Values(ConstCase{2.0, 1000, 4000, 3000, 8000},
                                           ConstCase{2.0, 1000, 4000, 1000, 4000},
                                           ConstCase{2.0, 1000, 4000, 500, 4000},  // before the start
                                           ConstCase{0.5, 0, 0, 3000, 1500}, ConstCase{1.0, 2000, 300, 2500, 800},
                                           ConstCase{4.0, 0, 1000, 250, 2000}));

TEST(ItemSpeed, ConstantFactorAxes) {
  Clip item(60000);
  item.Speed = 2.0;
  item.MoviePos = 1000;
  item.MediaPos = 4000;
  item.MediaEnd = 10000;
  EXPECT_EQ(item.GetMediaPos(), 2000);
  EXPECT_EQ(item.GetMediaEnd(), 5000);
  EXPECT_EQ(item.GetDuration(), 3000);
  EXPECT_EQ(item.GetMovieEnd(), 4000);
  EXPECT_EQ(item.ScaledToSource(2500), 5000);
  // Source time to the speed-adjusted axis is source / speed.
  EXPECT_EQ(item.MediaToMovie(8000), 4000);
  item.isPicture = 1;
  EXPECT_EQ(item.MediaToMovie(8000), 8000);
}

TEST(ItemSpeed, SpeedsOfZeroOrBelowNeverDivideByZero) {
  for (double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    Clip item(10000);
    item.Speed = bad;  // as a project file could write it straight into the field
    item.MoviePos = 1000;
    item.MediaPos = 2000;
    item.MediaEnd = 6000;
    EXPECT_EQ(item.GetMediaPos(), 2000) << bad;
    EXPECT_EQ(item.GetDuration(), 4000) << bad;
    int64_t src = item.MovieToMedia(3000);
    EXPECT_GE(src, 0);
    EXPECT_LE(src, 10000);
    EXPECT_EQ(item.SourceToMovie(4000), 3000) << bad;
  }
}

TEST(ItemSpeed, SpeedId) {
  Clip item(10000);
  double tiny = 0.0000005, two = 2.0, neg = -2.0, nan = std::nan("");
  EXPECT_EQ(item.SetParam(QOR_PARAM_SPEED, 0, 0, &tiny), 0);
  EXPECT_DOUBLE_EQ(item.Speed, 1.0);
  EXPECT_EQ(item.speedType, 0);
  EXPECT_EQ(item.SetParam(QOR_PARAM_SPEED, 0, 0, &neg), qor::kErrArg);
  EXPECT_EQ(item.SetParam(QOR_PARAM_SPEED, 0, 0, &nan), qor::kErrArg);
  EXPECT_EQ(item.SetParam(QOR_PARAM_SPEED, 0, 0, nullptr), qor::kErrArg);
  EXPECT_DOUBLE_EQ(item.Speed, 1.0);
  EXPECT_EQ(item.lengthRequests, 0);
  EXPECT_EQ(item.SetParam(QOR_PARAM_SPEED, 0, 0, &two), 0);
  EXPECT_DOUBLE_EQ(item.Speed, 2.0);
  EXPECT_EQ(item.speedType, 1);
  EXPECT_EQ(item.MediaDur, 5000);
  EXPECT_EQ(item.lengthRequests, 1);
  double out = 0;
  int32_t type = -1;
  item.GetParam(QOR_PARAM_SPEED_TYPE, &type, nullptr, &out);
  EXPECT_EQ(type, 1);
  EXPECT_DOUBLE_EQ(out, 2.0);
}

TEST(ItemSpeed, ConstantTypeRequests) {
  struct {
    bool hasData;
    double factor;
    double expect;
  } rows[] = {{true, 0.001, 0.01}, {true, -5, 0.01}, {true, std::nan(""), 0.01}, {false, 0, 1.0}, {true, 4.0, 4.0}};
  for (auto& r : rows) {
    Clip item(10000);
    double f = r.factor;
    ASSERT_EQ(item.SetParam(QOR_PARAM_SPEED_TYPE, 1, 0, r.hasData ? &f : nullptr), 0);
    EXPECT_DOUBLE_EQ(item.Speed, r.expect) << r.factor;
    EXPECT_EQ(item.MediaDur, (int64_t)(10000 / r.expect));
  }
  Clip item(10000);
  double f = 2.0;
  item.SetParam(QOR_PARAM_SPEED_TYPE, 1, 7000, &f);
  EXPECT_EQ(item.MoviePos, 7000);  // a range above 0 is a new start
  item.SetParam(QOR_PARAM_SPEED_TYPE, 0, 0, nullptr);
  EXPECT_DOUBLE_EQ(item.Speed, 1.0);
  EXPECT_EQ(item.MediaDur, 10000);
  item.isPicture = 1;
  EXPECT_EQ(item.SetParam(QOR_PARAM_SPEED_TYPE, 1, 0, &f), qor::kErrState);
}

TEST(ItemSpeed, RepeatFoldsIntoOnePlay) {
  Clip item(10000);
  item.Repeat = 1;
  item.RepeatPlay = 3.0;
  item.MoviePos = 1000;
  item.MediaPos = 0;
  item.MediaEnd = 2000;
  EXPECT_EQ(item.MovieToMedia(1000 + 4500), 500);
  EXPECT_EQ(item.GetMovieEnd(), 7000);
  // Every instant of the repeated span maps inside the kept media range.
  for (int64_t T = 1000; T <= 7000; T += 37) {
    int64_t s = item.MovieToMedia(T);
    EXPECT_GE(s, 0);
    EXPECT_LT(s, 2000);
  }
  // With no duration there is nothing to fold by.
  item.MediaEnd = 0;
  EXPECT_EQ(item.MovieToMedia(1000 + 4500), 4500);
}

TEST(ItemSpeed, TrimSettersTakeSpeedAdjustedTimes) {
  Clip item(20000);
  item.Speed = 2.0;
  item.MediaDur = 10000;
  item.MediaEnd = 16000;
  EXPECT_EQ(item.SetMediaPos(1000), 0);
  EXPECT_EQ(item.MediaPos, 2000);
  EXPECT_EQ(item.SetMediaPos(-1), qor::kErrArg);
  EXPECT_EQ(item.SetMediaPos(8000), qor::kErrArg);  // not before the out-point
  EXPECT_EQ(item.MediaPos, 2000);
  EXPECT_EQ(item.SetMediaEnd(10001), qor::kErrArg);  // above MediaDur
  EXPECT_EQ(item.SetMediaEnd(1000), qor::kErrArg);   // not after the in-point
  EXPECT_EQ(item.MediaEnd, 16000);
  EXPECT_EQ(item.SetMediaEnd(6000), 0);
  EXPECT_EQ(item.MediaEnd, 12000);

  // An out-point that would end the item no later than its previous neighbour.
  Clip prev(20000), next(20000);
  prev.MoviePos = 0;
  prev.MediaEnd = 5000;
  next.MoviePos = 3000;
  next.itemPrev = &prev;
  EXPECT_EQ(next.SetMediaEnd(2000), qor::kErrState);
  EXPECT_EQ(next.SetMediaEnd(2001), 0);
  next.itemPrev = nullptr;
}

TEST(ItemSpeed, ReversalMirrorsInsideTheMedia) {
  CBaseInst inst;
  inst.hostNotify = CountNotice;
  g_notices = 0;
  Clip item(10000, &inst);
  item.MediaPos = 1000;
  item.MediaEnd = 4000;
  ASSERT_EQ(item.SetParam(QOR_PARAM_UPEND, 1, 0, const_cast<char*>("/d/rev.mp4")), 0);
  EXPECT_EQ(item.MediaPos, 6000);
  EXPECT_EQ(item.MediaEnd, 9000);
  EXPECT_EQ(g_notices, 1);
  // The same value again only replaces the path and still notifies.
  ASSERT_EQ(item.SetParam(QOR_PARAM_UPEND, 1, 0, const_cast<char*>("/d/rev2.mp4")), 0);
  EXPECT_EQ(item.MediaPos, 6000);
  EXPECT_STREQ(item.upendPath, "/d/rev2.mp4");
  EXPECT_EQ(g_notices, 2);
  item.SetParam(QOR_PARAM_UPEND, 0, 0, nullptr);
  EXPECT_EQ(item.MediaPos, 1000);
  EXPECT_EQ(item.MediaEnd, 4000);

  // An out-point beyond the media (set before the media was measured) does
  // not mirror to a negative in-point; the mapping stays inside the media.
  Clip wide(3000);
  wide.MediaPos = 500;
  wide.MediaEnd = 5000;
  wide.SetParam(QOR_PARAM_UPEND, 1, 0, nullptr);
  EXPECT_EQ(wide.MediaPos, 0);
  EXPECT_EQ(wide.MediaEnd, 2500);
  for (int64_t T = -100; T < 9000; T += 101) {
    int64_t s = wide.MovieToMedia(T);
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 3000);
  }
  // Other kinds keep their points.
  TestItem image(nullptr, 3);
  image.FileDur = 10000;
  image.MediaPos = 100;
  image.SetParam(QOR_PARAM_UPEND, 1, 0, nullptr);
  EXPECT_EQ(image.MediaPos, 100);
}

TEST(ItemSpeed, CurveBuildsOneSegmentPerFrame) {
  Clip item(2000);
  std::vector<qorPoint> flat{{0, 0, 1}, {0.5f, 0.05f, 1}, {1, -0.05f, 1}};
  ASSERT_EQ(item.Curve(flat), 0);
  EXPECT_EQ(item.speedType, 2);
  EXPECT_EQ(item.spdTimeList.GetCount(), 50u);
  for (int64_t d : item.Durations()) EXPECT_EQ(d, 40000);
  // Levels within +-0.1 keep the media's length.
  EXPECT_EQ(item.MediaDur, 1960);
  EXPECT_EQ(item.GetMediaPos(), 0);
  EXPECT_EQ(item.GetMediaEnd(), 1960);
  // The start of the item maps to the frame after the in-point's frame.
  EXPECT_EQ(item.MovieToMedia(item.MoviePos), 40);
  std::vector<qorPoint>* dots = nullptr;
  int64_t any = 1;
  item.GetParam(QOR_PARAM_SPEED_TYPE, nullptr, &any, &dots);
  ASSERT_EQ(dots, &item.speedDots);
  EXPECT_EQ(dots->size(), 3u);
  CSpdTimeTable* table = nullptr;
  item.GetParam(QOR_PARAM_SPEED_TYPE, nullptr, nullptr, &table);
  EXPECT_EQ(table, &item.spdTimeList);
}

TEST(ItemSpeed, CurveLevelsSetFrameDurations) {
  Clip item(4000);
  // A plateau at 0.5 in the middle: those frames last frameTime / 5.
  std::vector<qorPoint> dots{{0, 0, 1}, {0.25f, 0.5f, 1}, {0.5f, 0.5f, 1}, {0.75f, 0.5f, 1}, {1, 0, 1}};
  ASSERT_EQ(item.Curve(dots), 0);
  std::vector<int64_t> d = item.Durations();
  ASSERT_EQ(d.size(), 100u);
  EXPECT_EQ(d[50], 8000);  // source 2000 ms, level 0.5: five times faster
  int64_t shortest = *std::min_element(d.begin(), d.end());
  EXPECT_GE(shortest, 40000 / 9);  // the level never exceeds 0.9
  EXPECT_LT(item.MediaDur, 4000);
  // The mapping stays monotonic and inside the media in both directions.
  int64_t last = -1;
  for (int64_t T = 0; T <= item.GetMovieEnd(); T += 13) {
    int64_t s = item.MovieToMedia(T);
    EXPECT_GE(s, last);
    EXPECT_LE(s, 4000);
    last = s;
    int64_t back = item.SourceToMovie(s);
    EXPECT_LE(std::llabs(back - T), 41) << T;
  }
  // A slow section: levels below -0.1 stretch the frames.
  Clip slow(4000);
  std::vector<qorPoint> down{{0, 0, 1}, {0.5f, -0.5f, 1}, {1, 0, 1}};
  slow.Curve(down);
  std::vector<int64_t> ds = slow.Durations();
  EXPECT_GT(*std::max_element(ds.begin(), ds.end()), 40000);
  EXPECT_GT(slow.MediaDur, 4000);
}

TEST(ItemSpeed, CurvesWithoutSectionsOrTable) {
  // Empty and one-dot curves sample nothing and change no duration.
  for (size_t n : {0u, 1u, 2u}) {
    Clip item(2000);
    std::vector<qorPoint> dots(n, qorPoint{0.5f, 0.8f, 1});
    EXPECT_EQ(item.Curve(dots), 0);
    for (int64_t d : item.Durations()) EXPECT_EQ(d, 40000);
    EXPECT_EQ(item.curveSamples.GetCount(), 0);
  }
  // Inactive dots produce no section.
  Clip off(2000);
  std::vector<qorPoint> inactive{{0, 0, 0}, {0.5f, 0.8f, 0}, {1, 0, 0}};
  off.Curve(inactive);
  for (int64_t d : off.Durations()) EXPECT_EQ(d, 40000);
  // Dots that are not numbers never loop or make a duration of nothing.
  Clip bad(2000);
  float nan = std::nanf("");
  std::vector<qorPoint> nans{{0, 0, 1}, {nan, nan, 1}, {1, nan, 1}};
  EXPECT_EQ(bad.Curve(nans), 0);
  for (int64_t d : bad.Durations()) EXPECT_GT(d, 0);

  // A clip of two frames: only the type and the new table change.
  Clip two(80);
  EXPECT_EQ(two.Curve({{0, 0, 1}, {0.5f, 0.9f, 1}, {1, 0, 1}}), 0);
  EXPECT_EQ(two.speedType, 2);
  EXPECT_EQ(two.spdTimeList.GetCount(), 2u);
  EXPECT_DOUBLE_EQ(two.Speed, 1.0);

  // No media length, an unknown one, or too many frames: the table cannot be built.
  Clip none(0);
  EXPECT_EQ(none.Curve({}), qor::kErrFailed);
  EXPECT_EQ(none.speedType, 2);
  Clip unknown(0x7FFFFFFF);
  EXPECT_EQ(unknown.Curve({}), qor::kErrFailed);
  Clip tiny(1000000);
  tiny.frameTime = 1;
  EXPECT_EQ(tiny.Curve({}), qor::kErrFailed);
  EXPECT_EQ(tiny.spdTimeList.GetCount(), 0u);
  // A frame time of 0 is asked of the media pool.
  Clip ask(400);
  ask.frameTime = 0;
  ask.mediaFrameTime = 20000;
  EXPECT_EQ(ask.Curve({}), 0);
  EXPECT_EQ(ask.frameTime, 20000);
  EXPECT_EQ(ask.spdTimeList.GetCount(), 20u);
}

TEST(ItemSpeed, CurveResetAndConstantSpeedAfterCurve) {
  Clip item(2000);
  item.Curve({{0, 0, 1}, {0.5f, 0.9f, 1}, {1, 0, 1}});
  EXPECT_LT(item.MediaDur, 1960);
  // Type 2 without data: one frame each again.
  ASSERT_EQ(item.SetParam(QOR_PARAM_SPEED_TYPE, 2, 0, nullptr), 0);
  for (int64_t d : item.Durations()) EXPECT_EQ(d, 40000);
  EXPECT_EQ(item.MediaDur, 1960);
  EXPECT_TRUE(item.speedDots.empty());
  // A constant factor after a curve empties the table: conversions use the factor.
  double f = 2.0;
  ASSERT_EQ(item.SetParam(QOR_PARAM_SPEED_TYPE, 1, 0, &f), 0);
  EXPECT_EQ(item.spdTimeList.GetCount(), 0u);
  EXPECT_EQ(item.MovieToMedia(500), 1000);
}

TEST(ItemSpeed, CurveOverAGivenRange) {
  Clip item(4000);
  // Range: start 1000 ms, length 1000 ms, packed as (start << 32) | length.
  int64_t range = ((int64_t)1000 << 32) | 1000;
  item.Curve({{0, 0.5f, 1}, {0.5f, 0.5f, 1}, {1, 0.5f, 1}}, range);
  EXPECT_EQ(item.curveStart, 1000);
  EXPECT_EQ(item.curveLength, 1000);
  std::vector<int64_t> d = item.Durations();
  EXPECT_EQ(d[10], 40000);  // 400 ms: outside the range
  EXPECT_EQ(d[37], 8000);   // 1480 ms: inside
  EXPECT_EQ(d[80], 40000);  // 3200 ms: outside
  // Giving a source range one frame each again.
  item.ResetSegmentDurations(1000, 2040);  // the end is exclusive
  for (int64_t x : item.Durations()) EXPECT_EQ(x, 40000);
}

TEST(ItemSpeed, SortingSamples) {
  Clip item(2000);
  item.Curve({});
  item.curveSamples.AddTail(new qorPoint{0.5f, 0, 0});
  EXPECT_EQ(item.SortCurveSamples(), qor::kErrState);  // fewer than three
  item.curveSamples.AddTail(new qorPoint{0.1f, 0, 0});
  item.curveSamples.AddTail(new qorPoint{0.9f, 0, 0});
  item.curveSamples.AddTail(new qorPoint{0.3f, 0, 0});
  ASSERT_EQ(item.SortCurveSamples(), 0);
  // Sorted by x, the smallest dropped.
  ASSERT_EQ(item.curveSamples.GetCount(), 3);
  EXPECT_FLOAT_EQ(item.curveSamples.GetHead()->x, 0.3f);
  EXPECT_FLOAT_EQ(item.curveSamples.GetTail()->x, 0.9f);
}
