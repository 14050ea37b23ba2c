#include "item/ItemSpeed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/MutexLock.h"
#include "item/ItemBase.h"
#include "item/ItemTrackServices.h"
#include "item/ItemUtil.h"

using namespace qor_item;

namespace {

inline int64_t Ms(int64_t us) { return us / 1000; }

// Sample comparison: x values less than 0.0001 apart compare equal.
inline int32_t CompareSamples(const qorPoint* a, const qorPoint* b) {
  return TruncToI32((double)(a->x * 10000.0f - b->x * 10000.0f));
}

}  // namespace

CItemSpeed::CItemSpeed(CBaseInst* inst) : CItemProp(inst) { SetName("CItemSpeed"); }

CItemSpeed::~CItemSpeed() {
  ClearCurveSamples();
  speedDots.clear();
}

void CItemSpeed::ClearCurveSamples() {
  while (qorPoint* p = curveSamples.RemoveHead()) delete p;
}

int64_t CItemSpeed::FileDurAtSpeed(int64_t fileDur) const {
  return speedType == 1 ? TruncToI64((double)fileDur / SafeSpeed()) : fileDur;
}

double CItemSpeed::SafeSpeed() const {
  // A speed of 0 or below (or not a number) would divide by zero or run time
  // backwards; such a value only arrives written straight into the field.
  if (!(Speed > 1e-6) || !std::isfinite(Speed)) return 1.0;
  return Speed;
}

int64_t CItemSpeed::FoldRepeat(int64_t d) {
  if (Repeat > 0 && RepeatPlay > 1.0) {
    int32_t dur = WrapI32(GetDuration());
    if (dur > 0) d %= dur;
  }
  return d;
}

void CItemSpeed::RequestMovieLength() {
  if (trackServices) trackServices->UpdateDuration();
}

namespace {
std::atomic<CItemMediaPool::LookupFn> g_mediaPoolLookup{nullptr};
}  // namespace

void CItemMediaPool::SetLookup(LookupFn fn) { g_mediaPoolLookup.store(fn); }
CItemMediaPool* CItemMediaPool::Of(CBaseInst* inst) {
  LookupFn fn = g_mediaPoolLookup.load();
  return fn && inst ? fn(inst) : nullptr;
}

int32_t CItemSpeed::QueryMediaFrameTime() {
  CItemMediaPool* pool = CItemMediaPool::Of(m_pBaseInst);
  CItemBase* self = dynamic_cast<CItemBase*>(this);
  return pool && self ? pool->GetFrameTime(self) : 0;
}

// ---- Conversions ------------------------------------------------------------------

// Index of the first record whose source time, in ms, is at least `ms`.
size_t CItemSpeed::FirstSourceAtLeast(int64_t ms) const {
  return spdTimeList.FindFirst(0, CSpdTimeTable::kSrc, [ms](const qorSpdTime& r) { return Ms(r.srcTime) >= ms; });
}

// Index of the first record whose speed-adjusted time, in ms, is at least `ms`.
size_t CItemSpeed::FirstMovieAtLeast(int64_t ms) const {
  return spdTimeList.FindFirst(0, CSpdTimeTable::kMovie, [ms](const qorSpdTime& r) { return Ms(r.movieTime) >= ms; });
}

int64_t CItemSpeed::GetMediaPos() {
  if (!SpeedTableInUse()) return TruncToI64((double)MediaPos / SafeSpeed());
  size_t i = FirstSourceAtLeast(MediaPos);
  return Ms(i < spdTimeList.GetCount() ? spdTimeList[i].movieTime : spdTimeList.Front().movieTime);
}

int64_t CItemSpeed::GetMediaEnd() {
  if (!SpeedTableInUse()) return TruncToI64((double)MediaEnd / SafeSpeed());
  size_t i = FirstSourceAtLeast(MediaEnd);
  return Ms(i < spdTimeList.GetCount() ? spdTimeList[i].movieTime : spdTimeList.Back().movieTime);
}

int64_t CItemSpeed::GetDuration() { return SatSub(GetMediaEnd(), GetMediaPos()); }

int64_t CItemSpeed::MovieToMedia(int64_t T) {
  int64_t src;
  if (!SpeedTableInUse()) {
    if (T < MoviePos) return MediaPos;
    int64_t d = FoldRepeat(SatSub(T, MoviePos));
    src = TruncToI64((double)d * SafeSpeed() + (double)MediaPos);
  } else {
    const CSpdTimeTable& t = spdTimeList;
    const size_t n = t.GetCount();
    const int64_t d = FoldRepeat(SatSub(T, GetMoviePos()));
    src = Ms(t.Back().srcTime);
    // Records before the in-point are skipped; the first one left only fixes
    // the base and is never the answer itself.
    size_t first = FirstSourceAtLeast(MediaPos);
    if (first < n) {
      const int64_t base = t[first].movieTime;
      auto reached = [base, d](const qorSpdTime& r) { return SatSub(r.movieTime, base) / 1000 >= d; };
      size_t hit = n;
      if (t.Ascending(CSpdTimeTable::kSrc)) {
        hit = t.FindFirst(first + 1, CSpdTimeTable::kMovie, reached);
      } else {
        for (size_t i = first + 1; i < n; ++i) {
          if (Ms(t[i].srcTime) < MediaPos) continue;
          if (reached(t[i])) {
            hit = i;
            break;
          }
        }
      }
      if (hit < n) src = Ms(t[hit].srcTime);
    }
  }
  // The source time never leaves the media, whatever the timeline time.
  if (src < 0) src = 0;
  if (FileDur > 0 && src > FileDur) src = FileDur;
  return src;
}

int64_t CItemSpeed::MediaToMovie(int64_t a) {
  if (isPicture) return a;
  if (spdTimeList.IsEmpty()) return TruncToI64((double)a / SafeSpeed());
  size_t i = FirstSourceAtLeast(a);
  return Ms(i < spdTimeList.GetCount() ? spdTimeList[i].movieTime : spdTimeList.Back().movieTime);
}

int64_t CItemSpeed::ScaledToSource(int64_t t) {
  int64_t d = FoldRepeat(t);
  if (!SpeedTableInUse()) return TruncToI64((double)d * SafeSpeed());
  size_t i = FirstMovieAtLeast(d);
  return Ms(i < spdTimeList.GetCount() ? spdTimeList[i].srcTime : spdTimeList.Back().srcTime);
}

int64_t CItemSpeed::SourceToMovie(int64_t a) {
  if (!SpeedTableInUse()) return TruncToI64((double)SatSub(a, MediaPos) / SafeSpeed() + (double)MoviePos);
  size_t i = FirstSourceAtLeast(a);
  const qorSpdTime& hit = i < spdTimeList.GetCount() ? spdTimeList[i] : spdTimeList.Back();
  return SatAdd(SatSub(Ms(hit.movieTime), GetMediaPos()), MoviePos);
}

int64_t CItemSpeed::TrimSource(int64_t a) {
  int64_t src = TruncToI64((double)a * SafeSpeed());
  if (SpeedTableInUse()) {
    size_t i = FirstMovieAtLeast(a);
    if (i < spdTimeList.GetCount()) return Ms(spdTimeList[i].srcTime);
  }
  return src;
}

int32_t CItemSpeed::SetMediaPos(int64_t a) {
  if (a < 0) return kErrArg;
  int64_t src = TrimSource(a);
  if (src >= MediaEnd) return kErrArg;
  MediaPos = std::max<int64_t>(src, 0);
  ReclipKeys();
  return kOk;
}

int32_t CItemSpeed::SetMediaEnd(int64_t a) {
  if (a > MediaDur) return kErrArg;
  if (itemPrev) {
    int64_t newEnd = SatAdd(GetMoviePos(), SatSub(a, GetMediaPos()));
    if (newEnd <= itemPrev->GetMovieEnd()) return kErrState;
  }
  int64_t src = TrimSource(a);
  if (src <= MediaPos) return kErrArg;
  MediaEnd = src;
  ReclipKeys();
  return kOk;
}

// ---- Speed types and the segment table ----------------------------------------------

int32_t CItemSpeed::SetSpeedType(int32_t type, int64_t range, void* data, uint8_t flag) {
  (void)flag;
  // The media pool is asked before the track's lock is taken (its lock comes
  // after the track's in the lock order).
  if (type != 0 && type != 1 && frameTime <= 0) frameTime = QueryMediaFrameTime();
  int64_t movePos = -1;
  bool lengthChanged = false;
  int32_t r;
  {
    // The track's media worker reads the speed, the segment table and the
    // times that follow from them under the track's lock.
    CAutoLock guard(trackServices ? trackServices->TimesLock() : nullptr);
    r = ApplySpeedType(type, range, data, &movePos, &lengthChanged);
  }
  // Outside the track's lock: moving the item and the movie length take the
  // timeline's list lock, which comes before it.
  if (movePos > 0) SetMoviePos(movePos);
  if (lengthChanged) RequestMovieLength();
  return r;
}

int32_t CItemSpeed::ApplySpeedType(int32_t type, int64_t range, void* data, int64_t* movePos, bool* lengthChanged) {
  double oldSpeed = Speed;
  int32_t oldType = speedType;
  speedType = type;

  if (type == 0 || type == 1) {
    if (type == 0) {
      Speed = 1.0;
      MediaDur = FileDur;
    } else {
      Speed = data ? *static_cast<const double*>(data) : 1.0;
      if (std::isinf(Speed)) Speed = 1.0;  // an infinite factor: the default
      if (!(Speed >= 0.01)) Speed = 0.01;  // also a factor that is not a number
      MediaDur = TruncToI64((double)FileDur / Speed);
    }
    speedDots.clear();
    curveType = 0;
    ClearSpeedSegments();
    if (range > 0) *movePos = range;
    if (attachedItem) attachedItem->Speed = Speed;
    return kOk;
  }

  if (spdTimeList.IsEmpty() && BuildSpeedSegments() != kOk) return kErrFailed;
  if (spdTimeList.GetCount() <= 2) return kOk;

  if (!data) {
    for (size_t i = 0; i < spdTimeList.GetCount(); ++i) spdTimeList.SetDuration(i, frameTime);
    speedDots.clear();
    curveType = 0;
    Speed = 1.0;
    if (attachedItem) attachedItem->Speed = 1.0;
  } else {
    if (range == 0) {
      curveStart = MediaPos;
      curveLength = WrapI32(SatSub(MediaEnd, MediaPos));
    } else {
      curveStart = (int64_t)(uint32_t)((uint64_t)range >> 32);
      curveLength = (int32_t)(uint32_t)((uint64_t)range & 0xFFFFFFFFu);
    }
    Speed = 1.0;
    if (type == 2) {
      const std::vector<qorPoint>* dots = static_cast<const std::vector<qorPoint>*>(data);
      curveStep = 10.0 / spdTimeList.GetCount();
      speedDots = *dots;
      for (size_t i = 1; i + 1 < speedDots.size(); ++i) {
        if (!speedDots[i].active) continue;
        SampleCurveSections(&speedDots[i - 1], &speedDots[i], &speedDots[i + 1]);
        ApplyCurveSamples(&speedDots[i - 1], &speedDots[i], &speedDots[i + 1]);
      }
    }
  }

  // Lay the table out again from its first record.
  for (size_t i = 1; i < spdTimeList.GetCount(); ++i)
    spdTimeList.SetMovieTime(i, SatAdd(spdTimeList[i - 1].movieTime, spdTimeList[i - 1].duration));
  MediaDur = Ms(spdTimeList.Back().movieTime);
  *lengthChanged = true;
  if (oldType != 1 || std::fabs(oldSpeed - Speed) > 1e-6) ReclipKeys();
  return kOk;
}

int32_t CItemSpeed::BuildSpeedSegments() {
  if (frameTime <= 0) frameTime = QueryMediaFrameTime();
  // FileDur 0x7FFFFFFF is the value of an item whose media length is unknown.
  if (FileDur <= 0 || FileDur >= 0x7FFFFFFF || frameTime <= 0) return kErrState;
  int64_t limit = FileDur * 1000;
  if ((limit + frameTime - 1) / frameTime > kMaxSpeedSegments) return kErrState;
  spdTimeList.Reserve((size_t)((limit + frameTime - 1) / frameTime));
  for (int64_t t = 0; t < limit; t += frameTime) spdTimeList.Append(qorSpdTime{t, frameTime, t});
  return kOk;
}

int32_t CItemSpeed::ResetSegmentDurations(int64_t a, int64_t b) {
  bool started = false;
  int64_t running = 0;
  const size_t n = spdTimeList.GetCount();
  // In source order the records before the range are found by search.
  size_t i = 0;
  if (a >= 0)
    i = spdTimeList.FindFirst(0, CSpdTimeTable::kSrc,
                              [a](const qorSpdTime& r) { return r.srcTime >= SatMul(a, 1000); });
  if (!spdTimeList.Ascending(CSpdTimeTable::kSrc)) i = 0;
  for (; i < n; ++i) {
    const qorSpdTime& r = spdTimeList[i];
    if (a >= 0 && r.srcTime < SatMul(a, 1000)) continue;
    if (b > 0 && r.srcTime >= SatMul(b, 1000)) break;
    if (!started) {
      started = true;
      running = r.movieTime;
    } else {
      spdTimeList.SetMovieTime(i, running);
    }
    spdTimeList.SetDuration(i, frameTime);
    running = SatAdd(running, frameTime);
  }
  return kOk;
}

void CItemSpeed::SampleCurveSections(const qorPoint* p, const qorPoint* c, const qorPoint* n) {
  if (!c) return;
  auto section = [this](const qorPoint& a, const qorPoint& b) {
    float hx = (b.x - a.x) / 2, hy = (b.y - a.y) / 2;
    qorPoint m{a.x + hx, a.y + hy, 0};
    qorPoint k1{(float)(a.x + 0.75 * hx), (float)(a.y + 0.15 * hy), 0};
    SampleBezier(a, k1, m);
    qorPoint k2{(float)(m.x + 0.25 * hx), (float)(m.y + 0.85 * hy), 0};
    SampleBezier(m, k2, b);
  };
  if (p) section(*p, *c);
  if (n) section(*c, *n);
}

void CItemSpeed::SampleBezier(const qorPoint& S, const qorPoint& K, const qorPoint& E) {
  // A step that is not positive would never reach 1; a step so small that the
  // sum stops growing in single precision ends the walk as well.
  if (!(curveStep > 0) || !std::isfinite(curveStep)) return;
  float s = 0.0f;
  while (s <= 1.0f) {
    float r = 1.0f - s;
    float ax = S.x * s + K.x * r, ay = S.y * s + K.y * r;
    float bx = K.x * s + E.x * r, by = K.y * s + E.y * r;
    float px = ax * s + bx * r, py = ay * s + by * r;
    if (py < -0.9f) py = -0.9f;
    if (py > 0.9f) py = 0.9f;
    curveSamples.AddTail(new qorPoint{px, py, 0});
    float next = (float)((double)s + curveStep);
    if (!(next > s)) break;
    s = next;
  }
}

int32_t CItemSpeed::SortCurveSamples() {
  if (curveSamples.GetCount() < 3 || !SpeedTableInUse()) return kErrState;
  std::vector<qorPoint*> all;
  all.reserve(curveSamples.GetCount());
  while (qorPoint* p = curveSamples.RemoveHead()) all.push_back(p);
  // A merge sort: the comparison treats close values as equal, which is not
  // a strict ordering, and an introsort may then run past the array.
  std::stable_sort(all.begin(), all.end(),
                   [](const qorPoint* a, const qorPoint* b) { return CompareSamples(a, b) < 0; });
  delete all.front();
  for (size_t i = 1; i < all.size(); ++i) curveSamples.AddTail(all[i]);
  return kOk;
}

void CItemSpeed::ApplyCurveSamples(const qorPoint* p, const qorPoint* c, const qorPoint* n) {
  if (!c) return;
  SortCurveSamples();
  const float len = (float)curveLength, start = (float)curveStart;
  int64_t lo = TruncToI64((double)((p ? p : c)->x * len + start));
  int64_t hi = TruncToI64((double)((n ? n : c)->x * len + start));
  const size_t count = spdTimeList.GetCount();
  // In source order the records before the section are found by search.
  size_t i = spdTimeList.Ascending(CSpdTimeTable::kSrc) ? FirstSourceAtLeast(lo) : 0;
  for (; i < count; ++i) {
    const qorSpdTime& r = spdTimeList[i];
    if (Ms(r.srcTime) < lo) continue;
    if (Ms(r.srcTime) > hi) break;
    while (qorPoint* smp = curveSamples.GetHead()) {
      int64_t at = TruncToI64((double)((smp->x * len + start) * 1000.0f));
      if (at < r.srcTime) {
        delete curveSamples.RemoveHead();
        continue;
      }
      float y = smp->y;
      int64_t dur;
      if (y < -0.1f)
        dur = TruncToI64((double)frameTime / std::max(1.0 + (double)y, 0.1));
      else if (y > 0.1f)
        dur = TruncToI64((double)((float)frameTime / (10.0f * y)));
      else
        dur = frameTime;  // also a level that is not a number
      spdTimeList.SetDuration(i, dur);
      break;
    }
  }
  ClearCurveSamples();
}

// ---- Property ids ---------------------------------------------------------------------------

int32_t CItemSpeed::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  switch (id) {
    case QOR_PARAM_SPEED: {
      if (!data) return kErrArg;
      double x = *static_cast<const double*>(data);
      if (!std::isfinite(x) || x < -1e-6) return kErrArg;  // a speed below 0 or not finite is refused
      if (std::fabs(x) <= 1e-6) return kOk;
      {
        // The track's media worker reads the speed and the times that follow
        // from it under the track's lock.
        CAutoLock guard(trackServices ? trackServices->TimesLock() : nullptr);
        Speed = x;
        speedType = 1;
        MediaDur = TruncToI64((double)FileDur / x);
        ReclipKeys();
      }
      // Outside the track's lock: the movie length is computed under the
      // timeline's list lock, which comes before it.
      RequestMovieLength();
      return kOk;
    }
    case QOR_PARAM_UPEND: {
      if (data) ReplaceText(&upendPath, static_cast<const char*>(data));
      if (value != Upend) {
        Upend = value;
        if (itemType == 1) {
          // Mirror the in- and out-points within the media, kept inside it.
          int64_t newPos = SatSub(FileDur, MediaEnd), newEnd = SatSub(FileDur, MediaPos);
          MediaPos = std::clamp<int64_t>(newPos, 0, std::max<int64_t>(FileDur, 0));
          MediaEnd = std::clamp<int64_t>(newEnd, 0, std::max<int64_t>(FileDur, 0));
        }
        if (attachedItem) attachedItem->Open(GetFileName(), 0);
      }
      if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, 0x1300000A, 1, 0, this, 0);
      return kOk;
    }
    case QOR_PARAM_SPEED_CURVE:
      if (isPicture) return kErrState;
      return SetSpeedType(value, arg, data, 1);
    case QOR_PARAM_CURVE_TYPE:
      curveType = value;
      return kOk;
    default:
      return CItemProp::SetParam(id, value, arg, data);
  }
}

int32_t CItemSpeed::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  switch (id) {
    case QOR_PARAM_UPEND:
      if (value) *value = Upend;
      if (data) *static_cast<const char**>(data) = upendPath;
      return kOk;
    case QOR_PARAM_SPEED_CURVE:
      if (value) *value = speedType;
      if (data) {
        if (speedType == 1)
          *static_cast<double*>(data) = Speed;
        else if (!arg)
          *static_cast<CSpdTimeTable**>(data) = &spdTimeList;
        else
          *static_cast<std::vector<qorPoint>**>(data) = &speedDots;
      }
      return kOk;
    case QOR_PARAM_CURVE_TYPE:
      if (value) *value = curveType;
      return kOk;
    default:
      return CItemProp::GetParam(id, value, arg, data);
  }
}

int32_t CItemSpeed::CopyFrom(CItemProp* src) {
  CItemProp::CopyFrom(src);
  if (CItemSpeed* s = dynamic_cast<CItemSpeed*>(src)) speedType = s->speedType;
  return kOk;
}
