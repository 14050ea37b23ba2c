// The property store at the root of every timeline item: identity, media
// description, times, geometry, appearance, sound values, display flags, the
// key-frame lists that animate some of those values, the speed segment table
// and the sentence list of subtitle items.
//
// Items are read and written by numeric property id; CItemProp answers the
// few ids that belong to the store itself and ignores the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/QorRecords.h"

// Key-frame lists: growable arrays of the key records (core/QorRecords.h),
// kept in ascending `pos` order.
typedef std::vector<qorValueKey> qorValueKeyList;
typedef std::vector<qorPointKey> qorPointKeyList;
typedef std::vector<qorRectKey> qorRectKeyList;

// ---- Speed records ----------------------------------------------------------------
// One record per source frame of a clip with a speed curve; all times in µs.
struct qorSpdTime {
  int64_t movieTime;  // start of the frame on the speed-adjusted axis
  int64_t duration;   // how long the frame lasts at its speed
  int64_t srcTime;    // start of the frame in the source
};
static_assert(sizeof(qorSpdTime) == 24, "qorSpdTime layout");
static_assert(offsetof(qorSpdTime, duration) == 8 && offsetof(qorSpdTime, srcTime) == 16, "qorSpdTime layout");

// The segment table: the records of a clip in one contiguous array, in
// source-frame order. Every search answers "the first record, in table order,
// whose key meets the test", as a walk from the first record would. While the
// key's axis is ascending (the normal case: source times always, speed-adjusted
// times after every layout) the answer is found by binary search; a table made
// out of order (a partial reset of durations) is walked.
class CSpdTimeTable {
 public:
  size_t GetCount() const { return m_recs.size(); }
  bool IsEmpty() const { return m_recs.empty(); }
  const qorSpdTime& operator[](size_t i) const { return m_recs[i]; }
  const qorSpdTime& Front() const { return m_recs.front(); }
  const qorSpdTime& Back() const { return m_recs.back(); }

  void Reserve(size_t n) { m_recs.reserve(n); }
  void Append(const qorSpdTime& r);
  void Clear();
  void SetDuration(size_t i, int64_t duration) { m_recs[i].duration = duration; }
  void SetMovieTime(size_t i, int64_t movieTime);

  // Axes a search runs on.
  enum Axis { kSrc, kMovie };
  bool Ascending(Axis axis) const { return (axis == kSrc ? m_srcDescents : m_movieDescents) == 0; }

  // Index of the first record at or after `from` for which `test` holds, or
  // GetCount() when none does. `test` must turn from false to true at most once
  // as the axis' value grows (a "value >= x" test).
  template <class Test>
  size_t FindFirst(size_t from, Axis axis, Test test) const {
    if (from >= m_recs.size()) return m_recs.size();
    if (Ascending(axis)) {
      size_t lo = from, hi = m_recs.size();
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (test(m_recs[mid]))
          hi = mid;
        else
          lo = mid + 1;
      }
      return lo;
    }
    for (size_t i = from; i < m_recs.size(); ++i)
      if (test(m_recs[i])) return i;
    return m_recs.size();
  }

 private:
  // 1 when record i's movie time is below record i-1's (i >= 1).
  int MovieDescent(size_t i) const { return i > 0 && m_recs[i].movieTime < m_recs[i - 1].movieTime ? 1 : 0; }

  std::vector<qorSpdTime> m_recs;
  size_t m_srcDescents = 0;    // neighbouring pairs out of order, by source time
  size_t m_movieDescents = 0;  // the same by speed-adjusted time
};

// A dot of a speed curve: x 0..1 across the curve range, y the speed level.
struct qorPoint {
  float x;
  float y;
  uint8_t active;
};
static_assert(sizeof(qorPoint) == 12, "qorPoint layout");
static_assert(offsetof(qorPoint, y) == 4 && offsetof(qorPoint, active) == 8, "qorPoint layout");

// ---- Blocks held by the store -----------------------------------------------------
// Colour correction values (QOR_PARAM_COLOR, 40 bytes): qorColorProp, an
// alias of the colour module's qorColorParam (core/QorRecords.h); each of
// the nine values has its own key list.

// Face values (QOR_PARAM_FACE, 20 bytes): a header int, then the four values.
struct qorFaceProp {
  int32_t on;
  int32_t Thin;
  int32_t Eyes;
  int32_t Smooth;
  int32_t Whiter;
};
static_assert(sizeof(qorFaceProp) == 20, "qorFaceProp layout");

// Transition block read and written as the project file's "switchProp".
struct qorSwitchProp {
  int32_t intensity;
};

class CItemProp : public CBaseObject {
 public:
  // Number of colour values and their key lists.
  static constexpr int kColorCount = 9;

  explicit CItemProp(CBaseInst* inst);
  ~CItemProp() override;
  CItemProp(const CItemProp&) = delete;
  CItemProp& operator=(const CItemProp&) = delete;

  // ---- Key frames --------------------------------------------------------------
  // Adds, replaces or removes (value -1) the key at timeline time `t`.
  virtual int32_t SetValueKey(int32_t value, int64_t t, qorValueKeyList* list, int32_t* out);
  // Hands out the list; with a time, `*value` becomes the list's value there.
  virtual int32_t GetValueKeys(int32_t* value, const int64_t* time, qorValueKeyList** listOut, qorValueKeyList* list);
  // mode -1 removes; `pt` is two floats (read on adding, written on removal).
  virtual int32_t SetPointKey(int32_t mode, int64_t t, float* pt, qorPointKeyList* list);
  virtual int32_t GetPointKeys(int64_t time, float* pt, qorPointKeyList** listOut, qorPointKeyList* list);
  virtual int32_t SetRectKey(int32_t mode, int64_t t, RECTF* rect, qorRectKeyList* list);
  virtual int32_t GetRectKeys(int64_t time, RECTF* rect, qorRectKeyList** listOut, qorRectKeyList* list);

  // ---- Whole-store operations ----------------------------------------------------
  virtual int32_t CopyFrom(CItemProp* src);
  virtual void Reset();
  virtual const char* GetName();
  virtual const char* GetFileName();

  // ---- Time axes (identity here; the speed level replaces them) -----------------------
  virtual int64_t MovieToMedia(int64_t t);
  virtual int64_t MediaToMovie(int64_t t);
  virtual int32_t ShiftKeys(int64_t delta);
  virtual void ReclipKeys();

  // ---- Geometry ---------------------------------------------------------------------
  virtual void SetMovieRect(const RECTF& r);
  virtual void SetVideoRect(const RECTF& r);
  virtual void SetCropRect(const RECTF& r);
  virtual void SetPosOffset(float x, float y);
  virtual void SetVideoSize(int32_t width, int32_t height);
  virtual void SetVideoRatio(int32_t num, int32_t den);
  virtual void GetMovieRect(RECTF* out);
  virtual void GetVideoRect(RECTF* out);
  virtual void GetCropRect(RECTF* out);
  virtual void SetItemMark(uint8_t mark);
  virtual uint8_t GetItemMark();
  virtual bool HasMovieRect();
  virtual bool HasVideoRect();
  virtual int32_t GetVideoRectWidth();
  virtual int32_t GetVideoRectHeight();
  virtual int32_t GetMovieRectWidth();
  virtual int32_t GetMovieRectHeight();

  // ---- Times ------------------------------------------------------------------------
  virtual int32_t SetMoviePos(int64_t t);
  virtual int32_t SetMediaPos(int64_t t);
  virtual int32_t SetMediaEnd(int64_t t);
  virtual int32_t SetMediaRange(int64_t pos, int32_t length);
  virtual bool HasMediaTime();
  virtual int64_t GetDuration();
  virtual int64_t GetMediaPos();
  virtual int64_t GetMediaEnd();
  virtual int64_t GetMoviePos();
  virtual int64_t GetMovieEnd();
  virtual int64_t GetEndTime();

  // ---- Animated values at a timeline time -----------------------------------------------
  virtual int32_t GetAngleAt(int64_t t);
  virtual int32_t GetAlphaAt(int64_t t);
  virtual int32_t GetValueAt(int64_t t);
  virtual int32_t UpdatePositionAt(int64_t t);
  virtual int32_t UpdateScaleAt(int64_t t);
  virtual int32_t PrepareFrame(int64_t t);
  virtual int32_t UpdateColorAt(int64_t t);

  // ---- Property ids of the store ------------------------------------------------------
  virtual int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data);
  virtual int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data);

  // ---- Interpolation and clipping -------------------------------------------------------
  virtual int32_t InterpolateValue(const qorValueKeyList* list, int64_t t, int32_t def);
  virtual int32_t InterpolatePoint(const qorPointKeyList* list, int64_t t, float* out);
  virtual int32_t InterpolateRect(const qorRectKeyList* list, int64_t t, RECTF* out);
  virtual void ClipValueKeys(qorValueKeyList* list, int32_t* staticValue);
  virtual void ClipPointKeys(qorPointKeyList* list, float* staticPoint);
  virtual void ClipRectKeys(qorRectKeyList* list, RECTF* staticRect);

  virtual void ClearSentences();
  virtual void ClearSpeedSegments();
  virtual void ClearKeyLists();

  // Item ids are the time in seconds plus a running counter: after a
  // project load the counter is raised so that no id made from now on can
  // equal `loadedId` or any id below it.
  static void RaiseIdCounter(int32_t loadedId);

  // Value of the colour block at index 0..8 (Temp .. Color9); null without a block.
  int32_t* ColorValue(int index);

  // ---- Identity and kind ----------------------------------------------------------------
  int32_t itemType = 0;
  int32_t itemID = 0;
  int32_t itemAnmt = 0;
  int32_t itemMedia = 0;
  int32_t groupIndex = 0;  // index of the item's group; 0 for none
  uint8_t ownPicture = 1;
  char itemName[256] = {};

  // Texts owned by the item, null until set.
  char* openName = nullptr;
  char* itemFileName = nullptr;
  char* upendPath = nullptr;
  char* speechFile = nullptr;

  // ---- Media description ------------------------------------------------------------------
  int64_t FileSize = 0;
  int64_t FileDur = 0x7FFFFFFF;
  int32_t videoWidth = 0;
  int32_t videoHeight = 0;
  int32_t frameTime = 0;  // µs
  int32_t videoRotate = 0;
  int32_t ratioNum = 1;
  int32_t ratioDen = 1;
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  int32_t audioTrackNum = 0;
  int32_t audioTrackSel = -1;
  int32_t UseAudio = 1;
  uint8_t isPicture = 0;
  uint8_t mediaMissing = 0;

  // ---- Times (ms) ---------------------------------------------------------------------------
  int64_t MoviePos = 0;
  int64_t OffsetPos = 0;
  int64_t MediaPos = 0;
  int64_t MediaEnd = 5000;
  int64_t MediaDur = 0x7FFFFFFF;
  int64_t movieEnd = 0;

  // ---- Geometry -------------------------------------------------------------------------------
  float vertexPosX = 0, vertexPosY = 0;
  float vertexScaleX = 1, vertexScaleY = 1;
  float contentScaleX = 1, contentScaleY = 1;
  float contentRatioX = 1, contentRatioY = 1;
  float posOffsetX = 0, posOffsetY = 0;
  RECTF rectMovie;
  RECTF rectVideo;
  RECTF rectVCrop;

  // ---- Appearance -----------------------------------------------------------------------------
  int32_t Angle = 0;
  int32_t FlipX = 0, FlipY = 0;
  int32_t Alpha = 100;
  int32_t Value = 100;
  int32_t effectInside = 1;
  qorColorProp* colorProp = nullptr;
  qorFaceProp* faceProp = nullptr;
  qorSwitchProp* switchProp = nullptr;

  // ---- Sound and playback -------------------------------------------------------------------------
  int32_t audioNoise = 0;
  float Volume = 0.0f;
  int32_t FadeIn = 0, FadeOut = 0;
  double Speed = 1.0;
  int32_t Upend = 0;
  int32_t Repeat = 0;
  double RepeatPlay = 1.0;
  int32_t audioDetach = 0;  // video kind: its sound was moved to an audio item of its own
  int32_t audioMute = 0;    // audio kind: sound off

  // ---- Display values -------------------------------------------------------------------------------
  uint8_t itemHide = 0;
  int32_t itemTopView = 0;
  int32_t showItems = 0;
  int32_t frameNumber = 0;
  int32_t showTime = 0;
  int32_t speechType = 0;
  uint8_t itemMark = 0;

  // ---- Lists ----------------------------------------------------------------------------------------
  qorValueKeyList keyfrmFlagPos;
  qorRectKeyList keyfrmVideoPosition;
  qorValueKeyList keyfrmAngle;
  qorValueKeyList keyfrmAlpha;
  qorValueKeyList keyfrmValue;
  qorPointKeyList keyfrmMovieScale;
  qorPointKeyList keyfrmMoviePosition;
  qorValueKeyList keyfrmColor[kColorCount];
  qorPointKeyList keyfrmVolume;

  CSpdTimeTable spdTimeList;              // speed segments of a curve
  CObjectList<qorSubttText> subTextList;  // owned records

 protected:
  // Speed-adjusted in-point as the key-frame code sees it (virtual GetMediaPos).
  int64_t KeyOrigin();
  static void ReplaceText(char** field, const char* text);
};
