// Clip speed and the mapping between the three time axes of an item:
//   timeline time  - the movie clock; the item runs from MoviePos to its end;
//   source time    - the instant in the media file (MediaPos, MediaEnd);
//   speed-adjusted - the media's axis after the speed: source / Speed with a
//                    constant factor, the segment table's movieTime with a curve.
// A speed curve is a row of dots that is sampled into one segment record per
// source frame; the table is "in use" once it holds more than two records.
#pragma once
#include <cstdint>
#include <vector>

#include "item/ItemProp.h"

class CItemBase;
class CItemTrackServices;

class CItemSpeed : public CItemProp {
 public:
  explicit CItemSpeed(CBaseInst* inst);
  ~CItemSpeed() override;

  // ---- Replaced operations of the store --------------------------------------
  int32_t CopyFrom(CItemProp* src) override;
  int64_t MovieToMedia(int64_t t) override;  // timeline -> source
  int64_t MediaToMovie(int64_t t) override;  // source -> speed-adjusted
  int32_t SetMediaPos(int64_t t) override;   // speed-adjusted in-point
  int32_t SetMediaEnd(int64_t t) override;   // speed-adjusted out-point
  int64_t GetDuration() override;
  int64_t GetMediaPos() override;
  int64_t GetMediaEnd() override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;

  // ---- Own operations -------------------------------------------------------
  virtual int64_t ScaledToSource(int64_t t);  // speed-adjusted -> source
  virtual int64_t SourceToMovie(int64_t t);   // source -> timeline
  // type 0 normal, 1 constant factor (data: double), 2 curve (data:
  // const std::vector<qorPoint>*); range: new start (types 0/1) or the curve
  // range (start << 32 | length, 0 = in- to out-point).
  virtual int32_t SetSpeedType(int32_t type, int64_t range, void* data, uint8_t flag);
  // The media length `fileDur` on the timeline at the item's constant speed
  // (a speed curve's table gives its own length).
  int64_t FileDurAtSpeed(int64_t fileDur) const;
  virtual int32_t BuildSpeedSegments();
  virtual int32_t ResetSegmentDurations(int64_t start, int64_t end);
  virtual void SampleCurveSections(const qorPoint* prev, const qorPoint* cur, const qorPoint* next);
  virtual void SampleBezier(const qorPoint& s, const qorPoint& k, const qorPoint& e);
  virtual void ApplyCurveSamples(const qorPoint* prev, const qorPoint* cur, const qorPoint* next);
  virtual int32_t SortCurveSamples();

  // True when the segment table holds more than two records.
  bool SpeedTableInUse() const { return spdTimeList.GetCount() > 2; }
  // First record whose source (or speed-adjusted) time in ms is at least
  // `ms`; the record count when none is.
  size_t FirstSourceAtLeast(int64_t ms) const;
  size_t FirstMovieAtLeast(int64_t ms) const;

  // Most records a segment table may hold (46 hours at 60 frames per second);
  // a longer table is refused instead of exhausting memory.
  static constexpr int64_t kMaxSpeedSegments = 10000000;

  int32_t speedType = 0;
  int32_t curveType = 0;
  std::vector<qorPoint> speedDots;
  double curveStep = 0.001;
  CObjectList<qorPoint> curveSamples;  // owned, only during a curve change
  int64_t curveStart = 0;
  int32_t curveLength = 0;
  CItemBase* itemPrev = nullptr;
  CItemBase* itemNext = nullptr;
  CItemBase* attachedItem = nullptr;  // carries a video item's sound
  // The track's (or timeline's) services; set by whoever places the item.
  CItemTrackServices* trackServices = nullptr;

 protected:
  // SetSpeedType's changes, made under the track's lock; says where the item
  // moves (> 0) and whether the movie length must be asked again.
  int32_t ApplySpeedType(int32_t type, int64_t range, void* data, int64_t* movePos, bool* lengthChanged);
  // Services of the timeline that the speed level calls. Until the media-source
  // pool exists the frame time lookup finds nothing.
  // Asks the timeline manager to recompute the movie length (through the
  // services of the item's track; nothing without them).
  void RequestMovieLength();
  // Asks the media-source pool for the frame time (µs) of the item's media; 0 = unknown.
  virtual int32_t QueryMediaFrameTime();

  // Speed factor used in divisions: Speed, or 1.0 when it is not a usable factor.
  double SafeSpeed() const;
  // Folds a time into one play of a repeated item.
  int64_t FoldRepeat(int64_t d);
  void ClearCurveSamples();
  // Source time of a speed-adjusted time, as the trim setters take it.
  int64_t TrimSource(int64_t a);
};
