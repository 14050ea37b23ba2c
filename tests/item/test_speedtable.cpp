// The speed-segment table's searches against a plain walk from the first
// record: a two-hour clip with a speed curve, 10,000 random times mapped in
// both directions, with in-points, repetition and a table whose speed-adjusted
// times are out of order after a partial reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "ItemTestKinds.h"
#include "core/ItemParam.h"
#include "item/ItemUtil.h"

using item_test::TestItem;

namespace {

int64_t Ms(int64_t us) { return us / 1000; }

// For each query q, the index of the first record (in table order) whose key
// is >= q, or the record count when none is: the original linear walk from
// the first record. The queries are answered in ascending order and each walk
// resumes where the previous one stopped (the records it passed are below the
// larger query too), so 10,000 queries cost one pass over the table.
std::vector<size_t> FirstAtLeast(const std::vector<int64_t>& key, const std::vector<int64_t>& q) {
  std::vector<size_t> order(q.size()), out(q.size());
  for (size_t i = 0; i < q.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return q[a] < q[b]; });
  size_t r = 0;
  for (size_t i : order) {
    while (r < key.size() && key[r] < q[i]) ++r;
    out[i] = r;
  }
  return out;
}

// Records that a walk skips never match.
const int64_t kSkipped = std::numeric_limits<int64_t>::min();

// The answers of the original linear walks, computed on a copy of the records.
struct LinearWalk {
  std::vector<qorSpdTime> t;
  int64_t mediaPos, mediaEnd, moviePos, fileDur;
  int32_t repeat;
  double repeatPlay;

  std::vector<int64_t> SrcMs() const {
    std::vector<int64_t> k;
    for (const qorSpdTime& r : t) k.push_back(Ms(r.srcTime));
    return k;
  }
  std::vector<int64_t> MovieMs() const {
    std::vector<int64_t> k;
    for (const qorSpdTime& r : t) k.push_back(Ms(r.movieTime));
    return k;
  }
  int64_t MediaPosAdj() const {
    for (const qorSpdTime& r : t)
      if (Ms(r.srcTime) >= mediaPos) return Ms(r.movieTime);
    return Ms(t.front().movieTime);
  }
  int64_t MediaEndAdj() const {
    for (const qorSpdTime& r : t)
      if (Ms(r.srcTime) >= mediaEnd) return Ms(r.movieTime);
    return Ms(t.back().movieTime);
  }
  int64_t Fold(int64_t d) const {
    if (repeat > 0 && repeatPlay > 1.0) {
      if (foldDur < 0) foldDur = qor_item::WrapI32(MediaEndAdj() - MediaPosAdj());
      if (foldDur > 0) d %= foldDur;
    }
    return d;
  }
  mutable int64_t foldDur = -1;
  // Timeline -> source: records before the in-point are skipped, the first
  // one left is the base and never the answer.
  std::vector<int64_t> MovieToMedia(const std::vector<int64_t>& T) const {
    std::vector<int64_t> key(t.size(), kSkipped), d;
    bool haveBase = false;
    int64_t base = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      if (Ms(t[i].srcTime) < mediaPos) continue;
      if (!haveBase) {
        haveBase = true;
        base = t[i].movieTime;
        continue;
      }
      key[i] = (t[i].movieTime - base) / 1000;
    }
    for (int64_t x : T) d.push_back(Fold(x - moviePos));
    std::vector<size_t> hit = FirstAtLeast(key, d);
    std::vector<int64_t> out;
    for (size_t h : hit) {
      int64_t src = Ms(h < t.size() ? t[h].srcTime : t.back().srcTime);
      if (src < 0) src = 0;
      if (fileDur > 0 && src > fileDur) src = fileDur;
      out.push_back(src);
    }
    return out;
  }
  // Source -> speed-adjusted.
  std::vector<int64_t> MediaToMovie(const std::vector<int64_t>& a) const {
    std::vector<int64_t> out;
    for (size_t h : FirstAtLeast(SrcMs(), a)) out.push_back(Ms((h < t.size() ? t[h] : t.back()).movieTime));
    return out;
  }
  // Speed-adjusted -> source.
  std::vector<int64_t> ScaledToSource(const std::vector<int64_t>& x) const {
    std::vector<int64_t> d, out;
    for (int64_t v : x) d.push_back(Fold(v));
    for (size_t h : FirstAtLeast(MovieMs(), d)) out.push_back(Ms((h < t.size() ? t[h] : t.back()).srcTime));
    return out;
  }
  // Source -> timeline.
  std::vector<int64_t> SourceToMovie(const std::vector<int64_t>& a) const {
    std::vector<int64_t> out;
    const int64_t origin = MediaPosAdj();
    for (size_t h : FirstAtLeast(SrcMs(), a))
      out.push_back(Ms((h < t.size() ? t[h] : t.back()).movieTime) - origin + moviePos);
    return out;
  }
  // Source time of a speed-adjusted trim point.
  int64_t TrimSource(int64_t a) const {
    for (const qorSpdTime& r : t)
      if (Ms(r.movieTime) >= a) return Ms(r.srcTime);
    return a;
  }
};

struct Clip : TestItem {
  explicit Clip(int64_t durMs) : TestItem(nullptr, 1) {
    FileDur = MediaDur = durMs;
    MediaPos = 0;
    MediaEnd = durMs;
    frameTime = 40000;
  }
  LinearWalk Walk() {
    LinearWalk w;
    for (size_t i = 0; i < spdTimeList.GetCount(); ++i) w.t.push_back(spdTimeList[i]);
    w.mediaPos = MediaPos;
    w.mediaEnd = MediaEnd;
    w.moviePos = MoviePos;
    w.fileDur = FileDur;
    w.repeat = Repeat;
    w.repeatPlay = RepeatPlay;
    return w;
  }
};

const int64_t kTwoHours = 2 * 3600 * 1000;
const int kQueries = 10000;

// Maps random times each way and compares every answer.
void CompareRandomTimes(Clip& item, uint64_t seed, int queries = kQueries) {
  const LinearWalk w = item.Walk();
  ASSERT_GT(w.t.size(), 2u);
  EXPECT_EQ(item.GetMediaPos(), w.MediaPosAdj());
  EXPECT_EQ(item.GetMediaEnd(), w.MediaEndAdj());
  std::mt19937_64 rng(seed);
  const int64_t span = Ms(w.t.back().movieTime) + 20000;
  std::uniform_int_distribution<int64_t> timeline(item.MoviePos - 10000, item.MoviePos + span);
  std::uniform_int_distribution<int64_t> source(-10000, kTwoHours + 10000);
  std::uniform_int_distribution<int64_t> adjusted(-10000, span);
  std::vector<int64_t> T, a, x;
  for (int i = 0; i < queries; ++i) {
    T.push_back(timeline(rng));
    a.push_back(source(rng));
    x.push_back(adjusted(rng));
  }
  const std::vector<int64_t> want[4] = {w.MovieToMedia(T), w.MediaToMovie(a), w.ScaledToSource(x), w.SourceToMovie(a)};
  int bad = 0;
  for (int i = 0; i < queries && bad < 10; ++i) {
    const int64_t got[4] = {item.MovieToMedia(T[i]), item.MediaToMovie(a[i]), item.ScaledToSource(x[i]),
                            item.SourceToMovie(a[i])};
    for (int k = 0; k < 4; ++k) {
      if (got[k] != want[k][i]) {
        ++bad;
        ADD_FAILURE() << "conversion " << k << " T=" << T[i] << " a=" << a[i] << " x=" << x[i] << ": " << got[k]
                      << " != " << want[k][i];
      }
    }
  }
}

// A curve with fast and slow sections across the whole clip.
const std::vector<qorPoint> kDots{{0, 0, 1},       {0.1f, 0.6f, 1},  {0.3f, -0.5f, 1}, {0.5f, 0.05f, 1},
                                  {0.7f, 0.8f, 1}, {0.9f, -0.3f, 1}, {1, 0, 1}};

}  // namespace

TEST(SpeedTable, TwoHourCurveMatchesLinearWalk) {
  Clip item(kTwoHours);
  ASSERT_EQ(item.SetParam(QOR_PARAM_SPEED_TYPE, 2, 0, const_cast<std::vector<qorPoint>*>(&kDots)), 0);
  ASSERT_EQ(item.spdTimeList.GetCount(), (size_t)(kTwoHours / 40));
  // Laid out in order: both axes are searched by halving.
  EXPECT_TRUE(item.spdTimeList.Ascending(CSpdTimeTable::kSrc));
  EXPECT_TRUE(item.spdTimeList.Ascending(CSpdTimeTable::kMovie));
  CompareRandomTimes(item, 1);

  // An in-point, an out-point and a later start on the timeline.
  item.MediaPos = 1234567;
  item.MediaEnd = 6000000;
  item.MoviePos = 5000;
  CompareRandomTimes(item, 2);

  // Repetition folds the timeline into one play.
  item.Repeat = 1;
  item.RepeatPlay = 3.0;
  CompareRandomTimes(item, 3);

  // Trim points taken on the speed-adjusted axis.
  item.Repeat = 0;
  LinearWalk w = item.Walk();
  for (int64_t a : {0LL, 1LL, 777777LL, 3000000LL}) {
    Clip copy(kTwoHours);
    copy.CopyFrom(&item);
    copy.MediaPos = 0;
    copy.MediaEnd = kTwoHours;
    ASSERT_EQ(copy.SetMediaPos(a), 0) << a;
    EXPECT_EQ(copy.MediaPos, w.TrimSource(a)) << a;
  }
}

TEST(SpeedTable, OutOfOrderTableMatchesLinearWalk) {
  // Resetting the durations of a fast section lays it out longer than the
  // records after it: the speed-adjusted times are no longer ascending.
  Clip item(kTwoHours);
  ASSERT_EQ(item.SetParam(QOR_PARAM_SPEED_TYPE, 2, 0, const_cast<std::vector<qorPoint>*>(&kDots)), 0);
  ASSERT_EQ(item.ResetSegmentDurations(4800000, 5400000), 0);
  LinearWalk w = item.Walk();
  bool descending = false;
  for (size_t i = 1; i < w.t.size(); ++i) descending |= w.t[i].movieTime < w.t[i - 1].movieTime;
  ASSERT_TRUE(descending);
  EXPECT_FALSE(item.spdTimeList.Ascending(CSpdTimeTable::kMovie));
  // Such a table is walked record by record, so fewer times are mapped.
  CompareRandomTimes(item, 4, 500);
  item.MediaPos = 4000000;
  item.MoviePos = 100;
  CompareRandomTimes(item, 5, 500);
}
