/*
 * Implements the common timeline item that every concrete item builds on: id-keyed parameter
 * setting and reading, key-frame lists, media path resolution, the draw gate and the item's
 * geometry. SetParam and GetParam handle the ids they know and pass every other id to CItemSpeed.
 * Most plain properties (angle, alpha, value, colours, position, scale, volume) are written
 * directly while their key list is empty and become a key at time `arg` once keys exist.
 * Track-level work goes through `trackServices` and is skipped when it is null. Draw checks the
 * frame and the time window, takes the item lock, applies a queued media replacement and only then
 * calls Render.
 */
#include "item/ItemBase.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "item/ItemTrackServices.h"
#include "item/ItemUtil.h"
#include "media/TextureSource.h"

using namespace qor_item;

namespace {

// Sent to the engine once a replacement path has been queued, so the change is picked up.
constexpr int32_t kNotifyItemsChanged = 0x12000003;

// Default quad (points 1..4, the handle point 5, then two zeros) and second quad.
const float kDefaultVertices[12] = {-1, -1, 1, -1, 1, 1, -1, 1, 0, 1.1f, 0, 0};
const float kDefaultSecondQuad[8] = {-1, -1, 1, -1, 1, 1, -1, 1};

// Maps an id in [first, first + kColorCount) to its colour slot, e.g. first + 2 gives 2; out of
// range answers false and leaves `index` untouched.
bool ColorIndex(int32_t id, int32_t first, int* index) {
  if (id < first || id >= first + CItemProp::kColorCount) return false;
  *index = id - first;
  return true;
}

// True when a relative path climbs out of its folder through a ".." part.
bool HasParentStep(const char* path) {
  const char* p = path;
  // Splits at each '/' or '\' and flags only a part that is exactly "..": "a/../b" is true, while
  // "a..b" and ".../x" are not.
  while (*p) {
    const char* q = p;
    while (*q && *q != '/' && *q != '\\') ++q;
    if (q - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *q ? q + 1 : q;
  }
  return false;
}

template <class K>
void SortKeys(std::vector<K>* list) {
  // Stable, so keys with equal positions keep their previous order.
  std::stable_sort(list->begin(), list->end(), [](const K& a, const K& b) { return a.pos < b.pos; });
}

// Moves the key of `list` whose source time is `src`; false when none has it.
template <class K>
bool RetimeIn(std::vector<K>* list, int64_t src, int64_t newSrc, int64_t newPos) {
  // Only the first key with a matching Src moves, and the list is re-sorted because its pos
  // changed.
  for (K& k : *list) {
    if (k.Src == src) {
      k.Src = newSrc;
      k.pos = newPos;
      SortKeys(list);
      return true;
    }
  }
  return false;
}

}  // namespace

// Geometry defaults (unit scale, default quads, identity matrices) exist before any parameter
// arrives.
CItemBase::CItemBase(CMovieTrack* trk, CBaseInst* inst) : CItemSpeed(inst), track(trk) {
  SetName("CItemBase");
  std::strcpy(itemName, "none");
  CItemBase::ResetGeometry();
}

CItemBase::~CItemBase() {
  // No source of the media pool keeps naming an item that is gone.
  ReleaseFromMediaPool(this);
  // The attached item, the sub-items, the animation items, the mask, shape and matting objects and
  // the pending path are all owned here and freed with the item.
  delete attachedItem;
  attachedItem = nullptr;
  // Each sub-item is dropped from the media pool before deletion; the animation list is deleted
  // without that step.
  while (CItemBase* sub = itemList.RemoveHead()) {
    ReleaseFromMediaPool(sub);
    delete sub;
  }
  while (CItemBase* sub = anmtList.RemoveHead()) delete sub;
  delete maskItem;
  delete shapeItem;
  delete mattingObj;
  std::free(pendingPath);
}

// ---- Timeline services ----------------------------------------------------------------

int32_t CItemBase::TrackGroupItems(int32_t value) {
  // A value below 1 ungroups; otherwise a group is formed and the group pointer it returns is
  // discarded.
  if (!trackServices) return kErrFailed;
  if (value < 1) return trackServices->UngroupItem(this);
  CItemBase* group = nullptr;
  return trackServices->GroupItems(this, &group);
}
void CItemBase::TrackReplaceTransitions() {
  if (trackServices) trackServices->ArrangeItems();
}
void CItemBase::TrackResortItems() {
  if (trackServices) trackServices->SortItems();
}
void CItemBase::TrackMarkReread() {
  if (trackServices) trackServices->InvalidateFrames(this, 0, 0);
}
void CItemBase::CountDrawnItem() {
  if (trackServices) trackServices->CountDrawnItem();
}
void CItemBase::ReleaseFromMediaPool(CItemBase* item) {
  // Does nothing when the engine has no media pool or `item` is null.
  CItemMediaPool* pool = CItemMediaPool::Of(m_pBaseInst);
  if (pool && item) pool->RemoveItem(item);
}
uint32_t CItemBase::TakeFrameTexture(int32_t width, int32_t height, uint32_t format, int32_t rowLength) {
  // Answers 0 when the item has no movie texture.
  return movieTex ? movieTex->GetTexture(width, height, format, rowLength) : 0;
}

// ---- Replaced operations of the bases ----------------------------------------------------

void CItemBase::Reset() {
  CItemSpeed::Reset();
  // The attached item is reset along with its owner.
  if (attachedItem) attachedItem->Reset();
}

int32_t CItemBase::SetMoviePos(int64_t t) {
  // Under a parent, a start is refused when the item would lie wholly outside the parent's file
  // span. Example: parent at 1000 with MediaPos 200 and FileDur 5000 accepts t up to 5800, and
  // only when t + duration reaches 800.
  if (parentItem) {
    CItemBase* p = parentItem;
    int64_t pStart = p->GetMoviePos();
    if (t > pStart + p->FileDur - p->MediaPos || t + GetDuration() < pStart - p->MediaPos) return kErrFailed;
    // OffsetPos follows the move from the unclamped `t`, before MoviePos is clamped to 0 below.
    OffsetPos += t - MoviePos;
  }
  MoviePos = std::max<int64_t>(t, 0);
  return kOk;
}

int32_t CItemBase::SetMediaPos(int64_t t) {
  // The first trim step records the media start; -1 marks that none is recorded.
  if (isTrimming && trimMediaPos < 0) trimMediaPos = MediaPos;
  int32_t r = CItemSpeed::SetMediaPos(t);
  // When trimming ends on an item without media time, keys move by the net change: recorded 1000,
  // new 1500 shifts them 500, and a negative `t` shifts them by -1000.
  if (!isTrimming && !HasMediaTime() && trimMediaPos >= 0) {
    ShiftKeys(t >= 0 ? t - trimMediaPos : -trimMediaPos);
    trimMediaPos = -1;
  }
  return r;
}

void CItemBase::StorePosition(const float* xy) {
  // Stores the position without its offset, X minus posOffsetX and Y plus posOffsetY; GetParam
  // reapplies both in reverse.
  vertexPosX = xy[0] - posOffsetX;
  vertexPosY = xy[1] + posOffsetY;
}

int32_t CItemBase::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  int ci;
  if (ColorIndex(id, QOR_PARAM_COLOR_TEMP, &ci)) {
    int32_t* v = ColorValue(ci);
    // A colour without a value slot is ignored yet still answers kOk.
    if (!v) return kOk;
    // With keys present only a key at `arg` is set and the plain value stays unchanged.
    if (keyfrmColor[ci].empty())
      *v = value;
    else
      SetValueKey(value, arg, &keyfrmColor[ci], nullptr);
    return kOk;
  }
  if (ColorIndex(id, QOR_KEYS_COLOR_TEMP, &ci)) return SetValueKey(value, arg, &keyfrmColor[ci], ColorValue(ci));

  switch (id) {
    // The path is only queued here; Draw applies it through ApplyPendingMedia under the same lock,
    // and any earlier queued path is freed.
    case QOR_PARAM_MEDIA_REPLACE: {
      if (!data) return kErrArg;
      {
        CAutoLock lock(&itemLock);
        std::free(pendingPath);
        pendingPath = strdup(static_cast<const char*>(data));
      }
      // The notification is sent after the lock is released.
      if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, this, 0);
      return kOk;
    }
    case QOR_PARAM_GROUP:
      if (!track) return kErrFailed;
      return TrackGroupItems(value);
    case QOR_PARAM_EDIT_MODE:
      // Any value of 1 or more becomes 1, anything else 0.
      editMode = value >= 1 ? 1 : 0;
      return kOk;
    case QOR_PARAM_VIDEO_RECT:
      if (!data) return kErrArg;
      SetVideoRect(*static_cast<const RECTF*>(data));
      // The rectangle is applied first, then keyed at `arg` only when video-position keys already
      // exist.
      if (!keyfrmVideoPosition.empty()) SetRectKey(1, arg, &rectVideo, &keyfrmVideoPosition);
      return kOk;
    case QOR_PARAM_POSITION: {
      if (!data) return kErrArg;
      StorePosition(static_cast<const float*>(data));
      float p[2] = {vertexPosX, vertexPosY};
      if (!keyfrmMoviePosition.empty()) SetPointKey(1, arg, p, &keyfrmMoviePosition);
      return kOk;
    }
    case QOR_PARAM_SCALE: {
      if (!data) return kErrArg;
      const float* s = static_cast<const float*>(data);
      vertexScaleX = s[0];
      vertexScaleY = s[1];
      float p[2] = {vertexScaleX, vertexScaleY};
      if (!keyfrmMovieScale.empty()) SetPointKey(1, arg, p, &keyfrmMovieScale);
      return kOk;
    }
    // The content ratio cannot be set.
    case QOR_PARAM_CONTENT_RATIO:
      return kErrFailed;
    case QOR_PARAM_ANGLE:
      // Angle, alpha and value follow one rule: the plain field while the list is empty, otherwise
      // a key at `arg` with the field left as it was.
      if (keyfrmAngle.empty())
        Angle = value;
      else
        SetValueKey(value, arg, &keyfrmAngle, nullptr);
      return kOk;
    case QOR_PARAM_ALPHA:
      if (keyfrmAlpha.empty())
        Alpha = value;
      else
        SetValueKey(value, arg, &keyfrmAlpha, nullptr);
      return kOk;
    case QOR_PARAM_VALUE:
      if (keyfrmValue.empty())
        Value = value;
      else
        SetValueKey(value, arg, &keyfrmValue, nullptr);
      return kOk;
    case QOR_PARAM_POS_OFFSET: {
      if (!data) return kErrArg;
      const float* o = static_cast<const float*>(data);
      SetPosOffset(o[0], o[1]);
      return kOk;
    }
    case QOR_PARAM_RESET:
      // Restores defaults and then asks for the movie length again, since MediaDur returns to
      // FileDur.
      ResetProperties();
      RequestMovieLength();
      return kOk;
    case QOR_PARAM_ITEM_PREV:
      if (!data) return kErrArg;
      itemPrev = static_cast<CItemBase*>(data);
      return kOk;
    case QOR_PARAM_ITEM_NEXT:
      if (!data) return kErrArg;
      itemNext = static_cast<CItemBase*>(data);
      return kOk;
    case QOR_PARAM_REPEAT:
      Repeat = value;
      // The play ratio changes only when a double is passed; the repeat flag is set either way.
      if (data) RepeatPlay = *static_cast<const double*>(data);
      return kOk;
    case QOR_PARAM_ENTER_TYPE:
      enterType = value;
      return kOk;
    case QOR_PARAM_ENTER_TIME:
      enterTime = value;
      return kOk;
    case QOR_PARAM_LEAVE_TYPE:
      leaveType = value;
      return kOk;
    case QOR_PARAM_LEAVE_TIME:
      leaveTime = value;
      return kOk;
    case QOR_PARAM_SPEED_CURVE: {
      int32_t r = CItemSpeed::SetParam(id, value, arg, data);
      // Frames are re-read because the speed curve changes which media time each frame shows.
      if (track) TrackMarkReread();
      return r;
    }
    case QOR_PARAM_VOLUME: {
      if (!data) return kErrArg;
      float v = *static_cast<const float*>(data);
      if (keyfrmVolume.empty()) {
        Volume = v;
      } else {
        // Volume keys are points whose second component stays 0.
        float p[2] = {v, 0.0f};
        SetPointKey(1, arg, p, &keyfrmVolume);
      }
      return kOk;
    }
    case QOR_KEYS_VIDEO_POSITION:
      // This key list is keyed from rectVCrop.
      return SetRectKey(value, arg, &rectVCrop, &keyfrmVideoPosition);
    case QOR_KEYS_ANGLE:
      return SetValueKey(value, arg, &keyfrmAngle, &Angle);
    case QOR_KEYS_ALPHA:
      return SetValueKey(value, arg, &keyfrmAlpha, &Alpha);
    case QOR_KEYS_VALUE:
      return SetValueKey(value, arg, &keyfrmValue, &Value);
    // `p` is in and out: SetPointKey may adjust it, and the adjusted scale is written back to the
    // item.
    case QOR_KEYS_SCALE: {
      if (data) {
        const float* s = static_cast<const float*>(data);
        vertexScaleX = s[0];
        vertexScaleY = s[1];
      }
      float p[2] = {vertexScaleX, vertexScaleY};
      int32_t r = SetPointKey(value, arg, p, &keyfrmMovieScale);
      vertexScaleX = p[0];
      vertexScaleY = p[1];
      return r;
    }
    case QOR_KEYS_POSITION: {
      if (data) StorePosition(static_cast<const float*>(data));
      float p[2] = {vertexPosX, vertexPosY};
      int32_t r = SetPointKey(value, arg, p, &keyfrmMoviePosition);
      vertexPosX = p[0];
      vertexPosY = p[1];
      return r;
    }
    case QOR_KEYS_VOLUME: {
      // Without data the current Volume becomes the key's value.
      float p[2] = {data ? *static_cast<const float*>(data) : Volume, 0.0f};
      return SetPointKey(value, arg, p, &keyfrmVolume);
    }
    case QOR_KEYS_RETIME:
      return RetimeKeyFrame(value, arg, data);
    case QOR_TIME_MEDIA_POS:
      // An optional timeline start in `data` is applied before the media start.
      if (data) SetMoviePos(*static_cast<const int64_t*>(data));
      return SetMediaPos(arg);
    case QOR_TIME_MEDIA_END: {
      int32_t r = SetMediaEnd(arg);
      // A value of 1 also rearranges the track's transitions, and the movie length is always
      // requested again.
      if (value == 1 && track) TrackReplaceTransitions();
      RequestMovieLength();
      return r;
    }
    case QOR_TIME_MEDIA_RANGE:
      return SetMediaRange(arg, value);
    case QOR_TIME_MOVIE_POS: {
      int64_t shift = 0;
      // The shift is taken before SetMoviePos changes MoviePos: moving from 2000 to 2500 with
      // value 1 shifts keys by 500, and only when the move succeeds.
      if (value >= 1 && !HasMediaTime()) shift = arg - MoviePos;
      int32_t r = SetMoviePos(arg);
      if (r == kOk && value >= 1 && shift != 0) ShiftKeys(shift);
      // A moved item re-sorts its track and rearranges the transitions.
      if (track) {
        TrackResortItems();
        TrackReplaceTransitions();
      }
      return r;
    }
    default:
      // Every id not handled here falls through to CItemSpeed.
      return CItemSpeed::SetParam(id, value, arg, data);
  }
}

int32_t CItemBase::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  int ci;
  if (ColorIndex(id, QOR_PARAM_COLOR_TEMP, &ci)) {
    int32_t* v = ColorValue(ci);
    // With `arg` the colour is interpolated from its keys at *arg, starting from the plain value.
    if (v && value) *value = arg ? InterpolateValue(&keyfrmColor[ci], *arg, *v) : *v;
    return kOk;
  }
  if (ColorIndex(id, QOR_KEYS_COLOR_TEMP, &ci))
    return GetValueKeys(value, arg, static_cast<qorValueKeyList**>(data), &keyfrmColor[ci]);

  // Shared by every case that answers floats through `data`.
  float* f = static_cast<float*>(data);
  switch (id) {
    case QOR_PARAM_ITEM_NAME:
      if (!data) return kErrArg;
      *static_cast<const char**>(data) = itemName;
      return kOk;
    case QOR_PARAM_VIDEO_WIDTH:
      if (value) *value = videoWidth;
      return kOk;
    case QOR_PARAM_VIDEO_HEIGHT:
      if (value) *value = videoHeight;
      return kOk;
    case QOR_PARAM_FRAME_TIME:
      if (value) *value = frameTime;
      // `arg` always receives 1000 alongside frameTime.
      if (arg) *arg = 1000;
      return kOk;
    case QOR_PARAM_ITEM_ID:
      if (value) *value = itemID;
      return kOk;
    case QOR_PARAM_SAMPLE_RATE:
      if (value) *value = GetSampleRate();
      return kOk;
    case QOR_PARAM_CHANNELS:
      if (value) *value = GetChannels();
      return kOk;
    case QOR_PARAM_GROUP:
    // Both ids succeed without writing anything.
    case 0x10036:
      return kOk;
    case QOR_PARAM_HAS_SUBITEMS:
      // Counts direct sub-items of the same type only.
      if (value) *value = CountSameTypeSubItems() >= 1 ? 1 : 0;
      return kOk;
    case QOR_PARAM_EDIT_MODE:
      if (value) *value = editMode;
      return kOk;
    case QOR_PARAM_MEDIA_MISSING:
      if (value) *value = mediaMissing;
      return kOk;
    case QOR_PARAM_USE_AUDIO:
      if (value) *value = UseAudio;
      return kOk;
    case QOR_PARAM_VIDEO_RECT:
      if (!data) return kErrArg;
      *static_cast<RECTF*>(data) = rectVideo;
      if (arg) InterpolateRect(&keyfrmVideoPosition, *arg, static_cast<RECTF*>(data));
      return kOk;
    case QOR_PARAM_VERTICES: {
      if (!data) return kErrArg;
      // The count the caller asks for never reaches past the vertex array: up
      // to 128 is accepted as the interface's limit, above it or at 0 or below
      // the default 12 applies, and at most the array's 40 floats are copied.
      int64_t n = arg ? *arg : 12;
      if (n > 128 || n <= 0) n = 12;
      if (n > kVertexFloats) n = kVertexFloats;
      std::memcpy(data, vertices, (size_t)n * sizeof(float));
      return kOk;
    }
    case QOR_PARAM_POSITION: {
      if (!data) return kErrArg;
      f[0] = vertexPosX;
      f[1] = vertexPosY;
      // With a time the keyed position is interpolated, then the offset is reapplied as the
      // inverse of StorePosition.
      if (arg) InterpolatePoint(&keyfrmMoviePosition, *arg, f);
      f[0] += posOffsetX;
      f[1] -= posOffsetY;
      return kOk;
    }
    case QOR_PARAM_SCALE:
      if (!data) return kErrArg;
      f[0] = vertexScaleX;
      f[1] = vertexScaleY;
      if (arg) InterpolatePoint(&keyfrmMovieScale, *arg, f);
      return kOk;
    case QOR_PARAM_CONTENT_RATIO:
      // The ratio is written when asked for, but the answer is still kErrFailed.
      if (data) {
        f[0] = contentRatioX;
        f[1] = contentRatioY;
      }
      return kErrFailed;
    case QOR_PARAM_MATRIX:
      if (!data) return kErrArg;
      // Sixty-four bytes are the 16 floats of the 4x4 transform.
      std::memcpy(data, &matTransvs[0][0], 64);
      return kOk;
    case QOR_PARAM_CONTENT_SCALE:
      if (!data) return kErrArg;
      f[0] = contentScaleX;
      f[1] = contentScaleY;
      return kOk;
    case QOR_PARAM_QUAD:
      if (!data) return kErrArg;
      // The second quad is the 8 floats stored from kSecondQuad on.
      std::memcpy(data, vertices + kSecondQuad, 8 * sizeof(float));
      return kOk;
    case QOR_PARAM_ANGLE:
      if (value) *value = arg ? GetAngleAt(*arg) : Angle;
      return kOk;
    case QOR_PARAM_ALPHA:
      if (value) *value = arg ? GetAlphaAt(*arg) : Alpha;
      return kOk;
    case QOR_PARAM_VALUE:
      if (value) *value = arg ? GetValueAt(*arg) : Value;
      return kOk;
    case QOR_PARAM_FLIP_X:
      if (value) *value = FlipX;
      return kOk;
    case QOR_PARAM_FLIP_Y:
      if (value) *value = FlipY;
      return kOk;
    case QOR_PARAM_POS_OFFSET:
      if (!data) return kErrArg;
      f[0] = posOffsetX;
      f[1] = posOffsetY;
      return kOk;
    case QOR_PARAM_ITEM_PREV:
      if (!data) return kErrArg;
      *static_cast<CItemBase**>(data) = itemPrev;
      return kOk;
    case QOR_PARAM_ITEM_NEXT:
      if (!data) return kErrArg;
      *static_cast<CItemBase**>(data) = itemNext;
      return kOk;
    case QOR_PARAM_REPEAT:
      if (value) *value = Repeat;
      if (data) *static_cast<double*>(data) = RepeatPlay;
      return kOk;
    case QOR_PARAM_ENTER_TYPE:
      if (value) *value = enterType;
      return kOk;
    case QOR_PARAM_ENTER_TIME:
      if (value) *value = enterTime;
      return kOk;
    case QOR_PARAM_LEAVE_TYPE:
      if (value) *value = leaveType;
      return kOk;
    case QOR_PARAM_LEAVE_TIME:
      if (value) *value = leaveTime;
      return kOk;
    case QOR_PARAM_VOLUME: {
      if (!data) return kErrArg;
      float p[2] = {Volume, 0.0f};
      // Only the first component of the interpolated volume point is answered.
      if (arg) InterpolatePoint(&keyfrmVolume, *arg, p);
      f[0] = p[0];
      return kOk;
    }
    case QOR_KEYS_FLAG_POS:
      return GetValueKeys(value, arg, static_cast<qorValueKeyList**>(data), &keyfrmFlagPos);
    case QOR_KEYS_ANGLE:
      return GetValueKeys(value, arg, static_cast<qorValueKeyList**>(data), &keyfrmAngle);
    case QOR_KEYS_ALPHA:
      return GetValueKeys(value, arg, static_cast<qorValueKeyList**>(data), &keyfrmAlpha);
    case QOR_KEYS_VALUE:
      return GetValueKeys(value, arg, static_cast<qorValueKeyList**>(data), &keyfrmValue);
    case QOR_KEYS_VIDEO_POSITION:
      // These answer the live lists, so a caller writing through them changes the item's keys
      // directly.
      if (data) *static_cast<qorRectKeyList**>(data) = &keyfrmVideoPosition;
      return kOk;
    case QOR_KEYS_SCALE:
      if (data) *static_cast<qorPointKeyList**>(data) = &keyfrmMovieScale;
      return kOk;
    case QOR_KEYS_POSITION:
      if (data) *static_cast<qorPointKeyList**>(data) = &keyfrmMoviePosition;
      return kOk;
    case QOR_KEYS_VOLUME:
      if (data) *static_cast<qorPointKeyList**>(data) = &keyfrmVolume;
      return kOk;
    case QOR_TIME_MOVIE_POS:
      if (!arg) return kErrArg;
      *arg = GetMoviePos();
      return kOk;
    case QOR_TIME_MOVIE_END:
      if (!arg) return kErrArg;
      *arg = GetMovieEnd();
      return kOk;
    case QOR_TIME_MOVIE_DUR: {
      if (!arg) return kErrArg;
      int64_t d = GetDuration();
      // Repetition extends the duration: 4000 ms with RepeatPlay 2.5 answers 10000, while a ratio
      // of 1 or below leaves it alone.
      if (Repeat > 0 && RepeatPlay > 1.0) d = TruncToI64((double)d * RepeatPlay);
      *arg = d;
      return kOk;
    }
    case QOR_TIME_OFFSET_POS:
      if (value) {
        *value = WrapI32(OffsetPos);
        // Wrapped to 32 bits; with `arg` and a parent it becomes relative to the parent's media
        // start.
        if (arg && parentItem) *value = WrapI32(OffsetPos - parentItem->MediaPos);
      }
      return kOk;
    default:
      return CItemSpeed::GetParam(id, value, arg, data);
  }
}

// ---- Operations of the common item ---------------------------------------------------------

int32_t CItemBase::Open(const char* path, int32_t flags) {
  (void)flags;
  if (!path) return kErrArg;
  // Item types 1 and 2, and any path containing ':', are taken exactly as given.
  bool asGiven = itemType == 1 || itemType == 2 || std::strchr(path, ':') != nullptr;
  const char* folder = m_pBaseInst ? m_pBaseInst->materialFolder : "";
  std::string full;
  if (asGiven) {
    full = path;
  } else if (path[0] == '/' && FileExists(path)) {
    // A user's own file or folder, named by an absolute path that exists; any
    // other name starting with '/' ("/sticker/dog") is a material name.
    if (HasParentStep(path)) return kErrArg;
    full = path;
  } else if (folder[0] && std::strstr(path, folder)) {
    full = path;
  } else {
    // A material name drops one leading slash and is appended to the folder text as it stands:
    // folder "F/" with "/sticker/dog" gives "F/sticker/dog".
    const char* rel = (path[0] == '/' || path[0] == '\\') ? path + 1 : path;
    // A material name stays inside the material folder.
    if (HasParentStep(rel)) return kErrArg;
    full = std::string(folder) + rel;
  }
  // openName keeps the name as given and itemFileName the resolved path.
  ReplaceText(&openName, path);
  ReplaceText(&itemFileName, full.c_str());

  // The display name is the type label, two spaces and the file name without its last extension,
  // so "clips/a.b.mp4" yields "a.b", truncated to fit itemName.
  const char* base = std::strrchr(path, '/');
  if (!base) base = std::strrchr(path, '\\');
  base = base ? base + 1 : path;
  std::string stem(base);
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.resize(dot);
  std::snprintf(itemName, sizeof(itemName), "%s  %s", typeLabel, stem.c_str());
  return kOk;
}

// Default hooks: nothing to prepare, render or mix, no frames to hand out and no text input;
// subclasses such as the audio item replace them.
int32_t CItemBase::PrepareRenderer() { return kOk; }
int32_t CItemBase::Reserved3() { return kOk; }
int32_t CItemBase::LoadSubtitleData(const void* data, int32_t flag) {
  (void)data;
  (void)flag;
  return kOk;
}
bool CItemBase::IsMediaReady() { return false; }
int32_t CItemBase::FillAudio(qorMixBlock* block) {
  (void)block;
  return kOk;
}
int32_t CItemBase::ReadRawAudio(qorMixBlock* block) {
  (void)block;
  return kOk;
}
AVFrame* CItemBase::GetFramePicture(int64_t time, int32_t mode) {
  (void)time;
  (void)mode;
  return nullptr;
}
int32_t CItemBase::KeepFramePicture(AVFrame* frame) {
  (void)frame;
  return kErrFailed;
}
AVFrame* CItemBase::GetFirstFrame() { return nullptr; }
CItemBase* CItemBase::GetPrevItem() { return itemPrev; }
CItemBase* CItemBase::GetNextItem() { return itemNext; }

// Counts only direct sub-items whose type equals this item's type.
int32_t CItemBase::CountSameTypeSubItems() {
  int32_t n = 0;
  POSITION pos = itemList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = itemList.GetNext(pos);
    if (sub && sub->itemType == itemType) ++n;
  }
  return n;
}

int32_t CItemBase::Reserved14() { return kOk; }

int32_t CItemBase::Draw(qorRenderFrame* frame) {
  // A frame needs an input texture unless the item has its own picture, and a hidden item succeeds
  // without drawing.
  if (!frame || frame->time < 0) return kErrArg;
  if (frame->inTexture == 0 && !ownPicture) return kErrArg;
  if (itemHide) return kOk;
  CAutoLock lock(&itemLock);
  // The window is clipped to the parent's span and accepts frames up to 5 ms before the start;
  // media preview (for types other than 1) and live editing skip the window.
  int64_t start = GetMoviePos(), end = GetMovieEnd();
  if (parentItem) {
    start = std::max(start, parentItem->GetMoviePos());
    end = std::min(end, parentItem->GetMovieEnd());
  }
  int64_t t = frame->time;
  bool preview = itemType != 1 && m_pBaseInst && m_pBaseInst->mediaPreview;
  if (!preview && !IsLiveEditing() && !(start - 5 <= t && t <= end)) return kOk;
  // A queued replacement is applied under the lock, before this frame renders.
  if (pendingPath) ApplyPendingMedia();
  int32_t r = Render(frame);
  // Only a successful render is counted as drawn.
  if (r == kOk) CountDrawnItem();
  return r;
}

int32_t CItemBase::ReleaseIdle(int64_t time) {
  (void)time;
  return kOk;
}
int32_t CItemBase::OnTextKey(int32_t key, int64_t arg) {
  (void)key;
  (void)arg;
  return kErrFailed;
}
int32_t CItemBase::OnTextClick(int32_t x, int64_t y) {
  (void)x;
  (void)y;
  return kErrFailed;
}
int32_t CItemBase::OnTextChar(int32_t ch) {
  (void)ch;
  return kErrFailed;
}
int32_t CItemBase::SeekTo(int64_t time) {
  (void)time;
  return kOk;
}
int32_t CItemBase::Reserved21() { return kOk; }

void CItemBase::GetRectInParent(RECTF* out) {
  if (!out) return;
  if (!parentItem) {
    *out = rectMovie;
    return;
  }
  const RECTF& P = parentItem->rectMovie;
  const RECTF& r = rectMovie;
  // The child's rectangle is read as fractions of the parent's: parent (0,0,200,100) with child
  // (0.25,0.5,0.75,1) gives (50,50,150,100).
  float pw = P.right - P.left, ph = P.bottom - P.top;
  out->left = P.left + r.left * pw;
  out->top = P.top + r.top * ph;
  out->right = out->left + (r.right - r.left) * pw;
  out->bottom = out->top + (r.bottom - r.top) * ph;
}

int32_t CItemBase::GetSampleRate() { return SampleRate; }
int32_t CItemBase::GetChannels() { return Channels; }
bool CItemBase::IsOverlap() { return isOverlap != 0; }

// Live editing needs all three together: trimming, an engine in editing mode and a selected item.
bool CItemBase::IsLiveEditing() { return isTrimming && CBaseInst::IsEditing(m_pBaseInst) && itemSelected; }

void* CItemBase::GetKeyList(int32_t id, int32_t kind) {
  // Kind 0 answers value lists, 1 point lists and 2 the rectangle list, and a mismatch answers
  // null; RetimeKeyFrame tries the kinds in that order.
  int ci;
  if (kind == 0) {
    if (ColorIndex(id, QOR_KEYS_COLOR_TEMP, &ci)) return &keyfrmColor[ci];
    switch (id) {
      case QOR_KEYS_FLAG_POS:
        return &keyfrmFlagPos;
      case QOR_KEYS_ANGLE:
        return &keyfrmAngle;
      case QOR_KEYS_ALPHA:
        return &keyfrmAlpha;
      case QOR_KEYS_VALUE:
        return &keyfrmValue;
    }
  } else if (kind == 1) {
    switch (id) {
      case QOR_KEYS_SCALE:
        return &keyfrmMovieScale;
      case QOR_KEYS_POSITION:
        return &keyfrmMoviePosition;
      case QOR_KEYS_VOLUME:
        return &keyfrmVolume;
    }
  } else if (kind == 2 && id == QOR_KEYS_VIDEO_POSITION) {
    return &keyfrmVideoPosition;
  }
  return nullptr;
}

int32_t CItemBase::Reserved28() { return kOk; }

int32_t CItemBase::LoadMaterialConfig() {
  // Reads config.json inside the item's folder; "title" wins over "name", texts of 255 chars or
  // more are skipped, and with neither the name is kept and kOk still returned.
  if (!itemFileName) return kErrState;
  std::string path = std::string(itemFileName) + "/config.json";
  CRellJson json;
  if (json.Load(path.c_str()) != 0) return kErrFailed;
  for (const char* key : {"title", "name"}) {
    const char* text = json.GetValue(nullptr, key);
    if (text && std::strlen(text) < 255) {
      std::snprintf(itemName, sizeof(itemName), "%s", text);
      break;
    }
  }
  return kOk;
}

int32_t CItemBase::ApplyPendingMedia() { return kOk; }

int32_t CItemBase::Render(qorRenderFrame* frame) {
  (void)frame;
  return kOk;
}

void CItemBase::UpdateVertices() {
  const RECTF& r = rectMovie;
  float l = r.left, t = r.top, rt = r.right, b = r.bottom;
  // Maps the 0..1 rectangle to -1..1 by 2x - 1 (left 0.25 becomes -0.5); the handle sits at the
  // horizontal centre, 0.1 past the bottom, and the second quad is left untouched.
  const float v[12] = {2 * l - 1, 2 * t - 1, 2 * rt - 1, 2 * t - 1,          2 * rt - 1, 2 * b - 1,
                       2 * l - 1, 2 * b - 1, l + rt - 1, (2 * b - 1) + 0.1f, 0.0f,       0.0f};
  std::memcpy(vertices, v, sizeof(v));
}

void CItemBase::CentreRectOnPosition(int64_t time) {
  UpdatePositionAt(time);
  UpdateScaleAt(time);
  float w = rectMovie.right - rectMovie.left, h = rectMovie.bottom - rectMovie.top;
  // Keeps the current size and centres it on the position mapped from -1..1 to 0..1: a position of
  // 0.5 puts the centre at 0.75.
  float cx = 0.5f + vertexPosX / 2, cy = 0.5f + vertexPosY / 2;
  rectMovie = RECTF(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
}

void CItemBase::SizeRectFromScale(int64_t time) {
  UpdatePositionAt(time);
  UpdateScaleAt(time);
  float cx = 0.5f + vertexPosX / 2, cy = 0.5f + vertexPosY / 2;
  // The scale becomes the size directly, so scale 1 spans the whole unit width around the centre.
  float hw = vertexScaleX / 2, hh = vertexScaleY / 2;
  rectMovie = RECTF(cx - hw, cy - hh, cx + hw, cy + hh);
}

int32_t CItemBase::RetimeKeyFrame(int32_t listId, int64_t t, const void* key) {
  if (!key) return kErrArg;
  // Every key record starts with pos and Src.
  int64_t src;
  // Src is read at its qorValueKey offset whatever the list kind, relying on the shared record
  // layout.
  std::memcpy(&src, static_cast<const char*>(key) + offsetof(qorValueKey, Src), sizeof(src));
  int64_t in = GetMediaPos();
  // `t` is relative to the media start; it goes to timeline time, through the speed mapping to a
  // source time, and back to a media-relative position for the key.
  int64_t tl = GetMoviePos() + (t - in);
  int64_t newSrc = MovieToMedia(tl);
  int64_t newPos = in + (SourceToMovie(newSrc) - GetMoviePos());
  if (auto* l = static_cast<qorValueKeyList*>(GetKeyList(listId, 0)))
    if (RetimeIn(l, src, newSrc, newPos)) return kOk;
  if (auto* l = static_cast<qorPointKeyList*>(GetKeyList(listId, 1)))
    if (RetimeIn(l, src, newSrc, newPos)) return kOk;
  if (auto* l = static_cast<qorRectKeyList*>(GetKeyList(listId, 2)))
    if (RetimeIn(l, src, newSrc, newPos)) return kOk;
  // Fails when no list of the id holds a key with that source time.
  return kErrFailed;
}

void CItemBase::TransformVerticesToParent() {
  if (!parentItem) return;
  glm::mat4 m = parentItem->matTransvs;
  float w = parentItem->rectVideo.right - parentItem->rectVideo.left;
  float h = parentItem->rectVideo.bottom - parentItem->rectVideo.top;
  // When both parent extents are positive and one is below 1, the vertices are first scaled by 1/w
  // and 1/h, then transformed by the parent's matrix.
  if ((w < 1 || h < 1) && w > 0 && h > 0) m = glm::scale(m, glm::vec3(1.0f / w, 1.0f / h, 1.0f));
  // Fourteen points, the first 28 floats, are transformed with z 0 and w 1.
  for (int i = 0; i < 14; ++i) {
    glm::vec4 p = m * glm::vec4(vertices[2 * i], vertices[2 * i + 1], 0.0f, 1.0f);
    vertices[2 * i] = p.x;
    vertices[2 * i + 1] = p.y;
  }
}

void CItemBase::ResetGeometry() {
  vertexPosX = vertexPosY = 0;
  vertexScaleX = vertexScaleY = 1;
  contentScaleX = contentScaleY = 1;
  rectMovie = RECTF();
  rectVideo = RECTF();
  rectVCrop = RECTF();
  Angle = 0;
  std::memcpy(vertices, kDefaultVertices, sizeof(kDefaultVertices));
  std::memcpy(vertices + kSecondQuad, kDefaultSecondQuad, sizeof(kDefaultSecondQuad));
  matTransvs = glm::mat4(1.0f);
  matSecond = glm::mat4(1.0f);
}

void CItemBase::ResetProperties() {
  // Besides the defaults, the attached item's sound settings are cleared, mask and matting are
  // freed, and MediaDur returns to the full file length.
  Alpha = 100;
  Angle = FlipX = FlipY = 0;
  Value = 100;
  Volume = 0;
  FadeIn = FadeOut = 0;
  Repeat = 0;
  RepeatPlay = 1.0;
  audioMute = 0;
  Speed = 1.0;
  audioNoise = 0;
  ResetGeometry();
  ClearKeyLists();
  if (attachedItem) {
    attachedItem->Volume = 0;
    attachedItem->FadeIn = attachedItem->FadeOut = 0;
    attachedItem->Repeat = 0;
    attachedItem->audioMute = 0;
    attachedItem->RepeatPlay = 1.0;
  }
  delete maskItem;
  maskItem = nullptr;
  delete mattingObj;
  mattingObj = nullptr;
  if (colorProp) std::memset(colorProp, 0, sizeof(*colorProp));
  MediaDur = FileDur;
  curveType = 0;
  speedType = 0;
  ClearSpeedSegments();
  speedDots.clear();
  // Copied last, after Speed has been reset to 1.0 above.
  if (attachedItem) attachedItem->Speed = Speed;
}

void CItemBase::SetSelected(bool on) {
  itemSelected = on ? 1 : 0;
  // Deselecting also leaves edit mode.
  if (!on) editMode = 0;
}
