/*
 * Holds one item's properties: source file facts, timeline and source positions, placement
 * rectangles, static values and the key lists that animate them. Keys carry two times, pos on the
 * key scale (the media position plus the offset from the movie position) and Src on the source
 * axis; SetKey creates them, the Interpolate methods read them, and ClipKeyList trims them
 * whenever the kept source range changes. ReclipKeys runs that clip over every list and hands the
 * value of a list that empties to the matching static field. Property ids reach a few fields
 * through SetParam and GetParam, and CSpdTimeTable keeps speed records with running counts of
 * backward steps.
 */
#include "item/ItemProp.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "item/ItemUtil.h"

using namespace qor_item;

namespace {

// Process-wide item counter; the first item of a run gets the calendar time + 1.
std::atomic<int32_t> g_itemCounter{1};

// Exact float comparison: only a rectangle of exactly (0, 0, 1, 1) counts as the whole area, so
// HasMovieRect and HasVideoRect return false just for that value.
bool IsUnitRect(const RECTF& r) { return r.left == 0.0f && r.top == 0.0f && r.right == 1.0f && r.bottom == 1.0f; }

// Stable, so keys with equal pos keep the order they were appended in; SetKey relies on this after
// each push_back.
template <class K>
void StableSortByPos(std::vector<K>* list) {
  std::stable_sort(list->begin(), list->end(), [](const K& a, const K& b) { return a.pos < b.pos; });
}

// Key value arithmetic: k + (n − k) × num / den with the difference in 32 bits,
// the product and quotient in 64 bits, the sum truncated to 32 bits.
int32_t LerpValue(int32_t k, int32_t n, int64_t num, int64_t den) {
  // Example: k 10, n 30, num 5, den 10 gives diff 20, q 10 and a result of 20.
  int32_t diff = WrapI32((int64_t)n - (int64_t)k);
  // The 128-bit product cannot overflow before the division; the quotient is clamped to the int64
  // range, then wrapped to 32 bits before the add.
  __int128 q = ((__int128)diff * (__int128)num) / (__int128)den;
  if (q > INT64_MAX) q = INT64_MAX;
  if (q < INT64_MIN) q = INT64_MIN;
  return WrapI32((int64_t)k + (int64_t)(int32_t)WrapI32((int64_t)q));
}

// Example: k 0, n 1, num 250, den 1000 gives 0.25.
float LerpFloat(float k, float n, int64_t num, int64_t den) { return k + ((n - k) * (float)num) / (float)den; }

// Clip keys interpolate by source time Src, not by pos: the fraction is (at − k.Src) / (n.Src −
// k.Src).
void LerpKey(qorValueKey* dst, const qorValueKey& k, const qorValueKey& n, int64_t at) {
  dst->val = LerpValue(k.val, n.val, SatSub(at, k.Src), SatSub(n.Src, k.Src));
}
void LerpKey(qorPointKey* dst, const qorPointKey& k, const qorPointKey& n, int64_t at) {
  dst->ptx = LerpFloat(k.ptx, n.ptx, SatSub(at, k.Src), SatSub(n.Src, k.Src));
  dst->pty = LerpFloat(k.pty, n.pty, SatSub(at, k.Src), SatSub(n.Src, k.Src));
}
void LerpKey(qorRectKey* dst, const qorRectKey& k, const qorRectKey& n, int64_t at) {
  int64_t num = SatSub(at, k.Src), den = SatSub(n.Src, k.Src);
  dst->rect.left = LerpFloat(k.rect.left, n.rect.left, num, den);
  dst->rect.top = LerpFloat(k.rect.top, n.rect.top, num, den);
  dst->rect.right = LerpFloat(k.rect.right, n.rect.right, num, den);
  dst->rect.bottom = LerpFloat(k.rect.bottom, n.rect.bottom, num, den);
}

// When clipping empties a list, the key nearest the kept range supplies the static value; a null
// destination drops it.
void TakeStatic(const qorValueKey& k, int32_t* s) {
  if (s) *s = k.val;
}
// A point static value is the two floats x and y.
void TakeStatic(const qorPointKey& k, float* s) {
  if (s) {
    s[0] = k.ptx;
    s[1] = k.pty;
  }
}
void TakeStatic(const qorRectKey& k, RECTF* s) {
  if (s) *s = k.rect;
}

// Moves both times of every key by −d, saturating, so a positive d moves keys earlier.
template <class K>
void ShiftList(std::vector<K>* list, int64_t d) {
  for (K& k : *list) {
    k.pos = SatSub(k.pos, d);
    k.Src = SatSub(k.Src, d);
  }
}

}  // namespace

// Clips one key list to the item's kept source range (shared body of the
// three clip operations). `item` supplies the virtual time operations.
template <class K, class S>
static void ClipKeyList(CItemProp* item, std::vector<K>* list, S* staticValue) {
  // start is the source time at the item's movie position and end the source time one kept
  // duration (MediaEnd − MediaPos) later; keys keep their source times and get fresh timeline
  // positions.
  if (!list || list->empty()) return;
  int64_t moviePos = item->GetMoviePos();
  int64_t start = item->MovieToMedia(moviePos);
  int64_t end = item->MovieToMedia(SatAdd(moviePos, SatSub(item->GetMediaEnd(), item->GetMediaPos())));
  // Every key lies after the range: the first key's value becomes static and the list empties.
  if (list->front().Src > end) {
    TakeStatic(list->front(), staticValue);
    list->clear();
    return;
  }
  // Every key lies before the range: the last key's value becomes static.
  if (list->back().Src < start) {
    TakeStatic(list->back(), staticValue);
    list->clear();
    return;
  }
  // The loop does not advance after an erase, since the next key has moved into slot i.
  size_t i = 0;
  while (i < list->size()) {
    K& k = (*list)[i];
    bool hasNext = i + 1 < list->size();
    // A key before start survives only when its successor lies inside (start, end]; it is then
    // moved to start with the value interpolated there. Example: keys at Src 0 (value 0) and 100
    // (value 100) with start 40 leave one key at Src 40 with value 40.
    if (k.Src < start) {
      if (!hasNext || (*list)[i + 1].Src <= start || (*list)[i + 1].Src > end) {
        list->erase(list->begin() + i);
        continue;
      }
      const K& n = (*list)[i + 1];
      // k is both destination and source; each LerpKey overload reads the old values it needs
      // before or while writing, and Src is replaced only afterwards.
      LerpKey(&k, k, n, start);
      k.Src = start;
      k.pos = item->MediaToMovie(start);
      ++i;
    } else if (k.Src > end) {
      list->erase(list->begin() + i);
    } else if (hasNext && (*list)[i + 1].Src > end) {
      K& n = (*list)[i + 1];
      LerpKey(&n, k, n, end);
      n.Src = end;
      n.pos = item->MediaToMovie(end);
      k.pos = item->MediaToMovie(k.Src);
      i += 2;
    } else {
      k.pos = item->MediaToMovie(k.Src);
      ++i;
    }
  }
}

// Reset is called by its qualified name, then the constructor overrides a few of its values:
// MediaEnd starts at 5000, while FileDur and MediaDur start at the largest int32 so SetMediaEnd
// does not cap at zero.
CItemProp::CItemProp(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CItemProp");
  CItemProp::Reset();
  MediaEnd = 5000;
  FileDur = MediaDur = 0x7FFFFFFF;
  ownPicture = 1;
  itemHide = 0;
  isPicture = 0;
  itemTopView = 0;
  itemAnmt = 0;
  itemMark = 0;
  mediaMissing = 0;
  // fetch_add gives each item its own counter value even when items are made on several threads.
  int32_t n = g_itemCounter.fetch_add(1);
  // The id is the current calendar time in seconds plus the counter, wrapped to 32 bits; items
  // made in the same second get rising ids.
  itemID = (int32_t)(uint32_t)((uint64_t)(int64_t)std::time(nullptr) + (uint64_t)(int64_t)n);
}

// Raises the counter so that ids made from now on (time + counter) exceed a loaded id. Example: a
// loaded id of now + 50 needs a counter of at least 51.
void CItemProp::RaiseIdCounter(int32_t loadedId) {
  const int64_t need = (int64_t)loadedId - (int64_t)std::time(nullptr) + 1;
  int32_t cur = g_itemCounter.load();
  // compare_exchange_weak reloads cur on failure; the loop ends once the counter is at least need,
  // so the counter is never lowered.
  while (need > cur && !g_itemCounter.compare_exchange_weak(cur, (int32_t)need)) {
  }
}

// The three sub-objects and the four texts are owned by the item and released here.
CItemProp::~CItemProp() {
  ClearSentences();
  ClearSpeedSegments();
  ReplaceText(&openName, nullptr);
  ReplaceText(&itemFileName, nullptr);
  ReplaceText(&upendPath, nullptr);
  ReplaceText(&speechFile, nullptr);
  delete colorProp;
  delete faceProp;
  delete switchProp;
}

// Frees the old text and stores a heap copy of the new one, or null; passing null simply clears
// the field.
void CItemProp::ReplaceText(char** field, const char* text) {
  std::free(*field);
  *field = text ? strdup(text) : nullptr;
}

// Treats the color fields as kColorCount consecutive int32 values starting at Temp; returns null
// without colorProp or for an index outside 0..kColorCount−1.
int32_t* CItemProp::ColorValue(int index) {
  if (!colorProp || index < 0 || index >= kColorCount) return nullptr;
  return &colorProp->Temp + index;
}

// Value and point keys are looked up relative to this origin: a movie time T maps to T − MoviePos
// + KeyOrigin().
int64_t CItemProp::KeyOrigin() { return GetMediaPos(); }

// ---- Whole-store operations --------------------------------------------------------

void CItemProp::Reset() {
  // Returns every scalar to its default; key lists, subtitles and the speed table are left
  // untouched (ClearKeyLists and the Clear methods handle those).
  itemType = 0;
  itemAnmt = 0;
  itemMedia = 0;
  ownPicture = 1;
  itemName[0] = 0;
  ReplaceText(&openName, nullptr);
  ReplaceText(&itemFileName, nullptr);
  ReplaceText(&upendPath, nullptr);
  ReplaceText(&speechFile, nullptr);

  FileSize = 0;
  FileDur = 0;
  videoWidth = videoHeight = 0;
  frameTime = 0;
  videoRotate = 0;
  ratioNum = ratioDen = 1;
  SampleRate = Channels = 0;
  audioTrackNum = 0;
  audioTrackSel = -1;
  UseAudio = 1;
  isPicture = 0;
  mediaMissing = 0;

  MoviePos = OffsetPos = MediaPos = 0;
  MediaEnd = 0;
  MediaDur = 0;
  movieEnd = 0;

  vertexPosX = vertexPosY = 0;
  vertexScaleX = vertexScaleY = 1;
  contentScaleX = contentScaleY = 1;
  contentRatioX = contentRatioY = 1;
  posOffsetX = posOffsetY = 0;
  rectMovie = RECTF();
  rectVideo = RECTF();
  rectVCrop = RECTF();

  Angle = 0;
  FlipX = FlipY = 0;
  Alpha = 100;
  Value = 100;
  effectInside = 1;
  // The color block is kept allocated but zeroed, with only on set to 1; the face and switch
  // blocks are dropped entirely.
  if (!colorProp) colorProp = new qorColorProp;
  std::memset(colorProp, 0, sizeof(*colorProp));
  colorProp->on = 1;
  delete faceProp;
  faceProp = nullptr;
  delete switchProp;
  switchProp = nullptr;

  audioNoise = 0;
  Volume = 0.0f;
  FadeIn = FadeOut = 0;
  Speed = 1.0;
  Upend = 0;
  Repeat = 0;
  RepeatPlay = 1.0;
  audioDetach = 0;
  audioMute = 0;

  itemHide = 0;
  itemTopView = 0;
  showItems = 0;
  frameNumber = 0;
  showTime = 0;
  speechType = 0;
  itemMark = 0;
}

// Copies media facts, times, geometry, static values and key lists; names, file paths other than
// upendPath, audio track counts, itemID and the switch block stay as they were.
int32_t CItemProp::CopyFrom(CItemProp* src) {
  if (!src || src == this) return kOk;
  itemType = src->itemType;
  isPicture = src->isPicture;
  itemHide = src->itemHide;
  itemTopView = src->itemTopView;

  FileSize = src->FileSize;
  FileDur = src->FileDur;
  videoWidth = src->videoWidth;
  videoHeight = src->videoHeight;
  frameTime = src->frameTime;
  videoRotate = src->videoRotate;
  ratioNum = src->ratioNum;
  ratioDen = src->ratioDen;
  SampleRate = src->SampleRate;
  Channels = src->Channels;
  UseAudio = src->UseAudio;
  // A source without an upend path leaves this item's path in place.
  if (src->upendPath) ReplaceText(&upendPath, src->upendPath);

  MoviePos = src->MoviePos;
  OffsetPos = src->OffsetPos;
  MediaPos = src->MediaPos;
  MediaEnd = src->MediaEnd;
  MediaDur = src->MediaDur;

  vertexPosX = src->vertexPosX;
  vertexPosY = src->vertexPosY;
  vertexScaleX = src->vertexScaleX;
  vertexScaleY = src->vertexScaleY;
  contentScaleX = src->contentScaleX;
  contentScaleY = src->contentScaleY;
  contentRatioX = src->contentRatioX;
  contentRatioY = src->contentRatioY;
  posOffsetX = src->posOffsetX;
  posOffsetY = src->posOffsetY;
  rectMovie = src->rectMovie;
  rectVideo = src->rectVideo;
  rectVCrop = src->rectVCrop;

  Angle = src->Angle;
  FlipX = src->FlipX;
  FlipY = src->FlipY;
  Alpha = src->Alpha;
  Value = src->Value;
  Speed = src->Speed;
  audioNoise = src->audioNoise;
  Upend = src->Upend;
  Volume = src->Volume;
  FadeIn = src->FadeIn;
  FadeOut = src->FadeOut;
  Repeat = src->Repeat;
  RepeatPlay = src->RepeatPlay;
  audioDetach = src->audioDetach;
  audioMute = src->audioMute;
  itemMedia = src->itemMedia;
  frameNumber = src->frameNumber;
  showTime = src->showTime;

  keyfrmFlagPos = src->keyfrmFlagPos;
  keyfrmVideoPosition = src->keyfrmVideoPosition;
  keyfrmAlpha = src->keyfrmAlpha;
  keyfrmAngle = src->keyfrmAngle;
  keyfrmValue = src->keyfrmValue;
  keyfrmMovieScale = src->keyfrmMovieScale;
  keyfrmMoviePosition = src->keyfrmMoviePosition;
  keyfrmVolume = src->keyfrmVolume;
  for (int i = 0; i < kColorCount; ++i) keyfrmColor[i] = src->keyfrmColor[i];
  // Sub-blocks are copied only when both items already have them; a missing faceProp is not
  // created here.
  if (colorProp && src->colorProp) *colorProp = *src->colorProp;
  if (faceProp && src->faceProp) *faceProp = *src->faceProp;

  spdTimeList = src->spdTimeList;
  return kOk;
}

const char* CItemProp::GetName() { return itemName; }

// With Upend > 0 the upend path is returned, which may be null when none was set.
const char* CItemProp::GetFileName() { return Upend > 0 ? upendPath : itemFileName; }

// ---- Time axes -------------------------------------------------------------------------

int64_t CItemProp::MovieToMedia(int64_t t) { return t; }

// Here both axes coincide; ClipKeyList, SetKey and ReclipKeys go through MovieToMedia and
// MediaToMovie, so a different mapping changes how keys are placed and clipped.
int64_t CItemProp::MediaToMovie(int64_t t) { return t; }

// The flag and volume lists are not shifted. The reclip runs even for a zero delta, so this also
// re-validates every list against the current range.
int32_t CItemProp::ShiftKeys(int64_t delta) {
  if (delta != 0) {
    ShiftList(&keyfrmVideoPosition, delta);
    ShiftList(&keyfrmMovieScale, delta);
    ShiftList(&keyfrmMoviePosition, delta);
    ShiftList(&keyfrmAngle, delta);
    ShiftList(&keyfrmAlpha, delta);
    ShiftList(&keyfrmValue, delta);
    for (int i = 0; i < kColorCount; ++i) ShiftList(&keyfrmColor[i], delta);
  }
  ReclipKeys();
  return kOk;
}

// Each clip takes a temporary copy of the static value so a list that empties can hand its
// boundary value back; position rectangles and flags have no static field.
void CItemProp::ReclipKeys() {
  ClipRectKeys(&keyfrmVideoPosition, nullptr);
  float scale[2] = {vertexScaleX, vertexScaleY};
  ClipPointKeys(&keyfrmMovieScale, scale);
  vertexScaleX = scale[0];
  vertexScaleY = scale[1];
  float position[2] = {vertexPosX, vertexPosY};
  ClipPointKeys(&keyfrmMoviePosition, position);
  vertexPosX = position[0];
  vertexPosY = position[1];
  // Point clipping writes two floats, so volume gets a two-float buffer whose second value is
  // discarded.
  float volume[2] = {Volume, 0.0f};
  ClipPointKeys(&keyfrmVolume, volume);
  Volume = volume[0];
  ClipValueKeys(&keyfrmFlagPos, nullptr);
  ClipValueKeys(&keyfrmAlpha, &Alpha);
  ClipValueKeys(&keyfrmAngle, &Angle);
  ClipValueKeys(&keyfrmValue, &Value);
  // Without colorProp ColorValue is null and any handed-over value is dropped.
  for (int i = 0; i < kColorCount; ++i) ClipValueKeys(&keyfrmColor[i], ColorValue(i));
}

// ---- Geometry -------------------------------------------------------------------------

void CItemProp::SetMovieRect(const RECTF& r) { rectMovie = r; }

void CItemProp::SetVideoRect(const RECTF& r) { rectVideo = r; }

// The offset is the crop centre's distance from the middle, doubled and scaled: left 0.2 and right
// 0.6 give (0.8 − 1) × contentScaleX = −0.2 × contentScaleX, and a centred crop gives 0.
void CItemProp::SetCropRect(const RECTF& r) {
  rectVCrop = r;
  SetPosOffset((r.right + r.left - 1.0f) * contentScaleX, (r.bottom + r.top - 1.0f) * contentScaleY);
}

void CItemProp::SetPosOffset(float x, float y) {
  posOffsetX = x;
  posOffsetY = y;
}

// Sizes that are zero or negative are ignored and the previous size kept.
void CItemProp::SetVideoSize(int32_t width, int32_t height) {
  if (width > 0 && height > 0) {
    videoWidth = width;
    videoHeight = height;
  }
}

// Non-positive parts are ignored, so the ratio never becomes zero or negative.
void CItemProp::SetVideoRatio(int32_t num, int32_t den) {
  if (num > 0 && den > 0) {
    ratioNum = num;
    ratioDen = den;
  }
}

void CItemProp::GetMovieRect(RECTF* out) {
  if (out) *out = rectMovie;
}

void CItemProp::GetVideoRect(RECTF* out) {
  if (out) *out = rectVideo;
}

void CItemProp::GetCropRect(RECTF* out) {
  if (out) *out = rectVCrop;
}

void CItemProp::SetItemMark(uint8_t mark) { itemMark = mark; }

uint8_t CItemProp::GetItemMark() { return itemMark; }

bool CItemProp::HasMovieRect() { return !IsUnitRect(rectMovie); }

bool CItemProp::HasVideoRect() { return !IsUnitRect(rectVideo); }

// Pixel width of the video rectangle, truncated: 0.25..0.75 of a 1920-wide video gives 960.
int32_t CItemProp::GetVideoRectWidth() { return TruncToI32((rectVideo.right - rectVideo.left) * (float)videoWidth); }

int32_t CItemProp::GetVideoRectHeight() { return TruncToI32((rectVideo.bottom - rectVideo.top) * (float)videoHeight); }

// Measured against the canvas size; without an instance the result is 0.
int32_t CItemProp::GetMovieRectWidth() {
  int32_t w = m_pBaseInst ? m_pBaseInst->canvasWidth : 0;
  return TruncToI32((rectMovie.right - rectMovie.left) * (float)w);
}

int32_t CItemProp::GetMovieRectHeight() {
  int32_t h = m_pBaseInst ? m_pBaseInst->canvasHeight : 0;
  return TruncToI32((rectMovie.bottom - rectMovie.top) * (float)h);
}

// ---- Times ----------------------------------------------------------------------------

int32_t CItemProp::SetMoviePos(int64_t t) {
  // Negative times are clamped to 0; unlike the media setters this does not reclip keys.
  MoviePos = std::max<int64_t>(t, 0);
  return kOk;
}

int32_t CItemProp::SetMediaPos(int64_t t) {
  MediaPos = std::max<int64_t>(t, 0);
  ReclipKeys();
  return kOk;
}

int32_t CItemProp::SetMediaEnd(int64_t t) {
  // Capped at MediaDur but not held above MediaPos.
  MediaEnd = std::min<int64_t>(t, MediaDur);
  ReclipKeys();
  return kOk;
}

// The end is set from pos plus length after the start, so the cap and each reclip see the new
// start.
int32_t CItemProp::SetMediaRange(int64_t pos, int32_t length) {
  SetMediaPos(pos);
  SetMediaEnd(SatAdd(pos, length));
  ReclipKeys();
  return kOk;
}

// Only items that are not pictures and have type 1 or 2 report a media time.
bool CItemProp::HasMediaTime() { return isPicture == 0 && (itemType == 1 || itemType == 2); }

int64_t CItemProp::GetDuration() { return SatSub(MediaEnd, MediaPos); }

int64_t CItemProp::GetMediaPos() { return MediaPos; }

int64_t CItemProp::GetMediaEnd() { return MediaEnd; }

int64_t CItemProp::GetMoviePos() { return MoviePos; }

int64_t CItemProp::GetMovieEnd() {
  // Computed without storing: media workers ask for it while the engine
  // thread draws the item.
  int32_t d = WrapI32(GetDuration());
  // The 1.0001 threshold keeps a RepeatPlay of 1 from counting as a repeat. Example: MoviePos
  // 1000, duration 2000 and RepeatPlay 2.5 give 6000; without repeat 3000.
  if (Repeat != 0 && RepeatPlay > 1.0001) return TruncToI64((double)MoviePos + (double)d * RepeatPlay);
  return SatAdd(MoviePos, d);
}

int64_t CItemProp::GetEndTime() { return GetMovieEnd(); }

// ---- Key frames ----------------------------------------------------------------------------

// Setting a key: shared by the three list kinds. `apply` writes the new value
// into a key, `give` hands a removed single key's value to the caller.
template <class K, class Apply, class Give>
static int32_t SetKey(CItemProp* item, std::vector<K>* list, bool remove, int64_t T, Apply apply, Give give) {
  // t is the key-scale time stored as pos, src the source time, and w a tolerance of frameTime /
  // 1000. Example: frameTime 40000 gives w 40, so a key at pos 1000 matches t from 960 to 1040.
  int64_t t = SatAdd(item->GetMediaPos(), SatSub(T, item->GetMoviePos()));
  int64_t src = item->MovieToMedia(T);
  int64_t w = item->frameTime / 1000;
  if (remove) {
    // The stored position is what callers read from the list; a time that
    // matches no stored position removes the key lying at that timeline time
    // (within one frame), so that marks at the play head can be removed too.
    auto it = std::find_if(list->begin(), list->end(), [&](const K& k) { return k.pos == T; });
    if (it == list->end())
      it = std::find_if(list->begin(), list->end(),
                        [&](const K& k) { return SatSub(k.pos, w) <= t && t <= SatAdd(k.pos, w); });
    if (it != list->end()) {
      // Only the last remaining key hands its value to the caller, so the static value takes over
      // once the list empties; just the first match is removed.
      if (list->size() == 1) give(*it);
      list->erase(it);
    }
    return kOk;
  }
  // A key within the tolerance gets the new value in place, keeping its pos and Src, so repeated
  // sets near one frame do not pile up keys.
  for (K& k : *list) {
    if (SatSub(k.pos, w) <= t && t <= SatAdd(k.pos, w)) {
      apply(&k);
      return kOk;
    }
  }
  // A new key is appended, then the stable sort restores pos order.
  K key{};
  key.pos = t;
  key.Src = src;
  apply(&key);
  list->push_back(key);
  StableSortByPos(list);
  return kOk;
}

// A value of −1 means removal, so −1 itself can never be stored as a key value.
int32_t CItemProp::SetValueKey(int32_t value, int64_t t, qorValueKeyList* list, int32_t* out) {
  if (!list) return kErrArg;
  return SetKey(
      this, list, value == -1, t, [&](qorValueKey* k) { k->val = value; },
      [&](const qorValueKey& k) {
        if (out) *out = k.val;
      });
}

// *value acts as the default and is replaced by the interpolated value at *time.
int32_t CItemProp::GetValueKeys(int32_t* value, const int64_t* time, qorValueKeyList** listOut, qorValueKeyList* list) {
  if (listOut) *listOut = list;
  if (time && value) *value = InterpolateValue(list, *time, *value);
  return kOk;
}

// Any mode other than −1 stores the point; only −1 removes.
int32_t CItemProp::SetPointKey(int32_t mode, int64_t t, float* pt, qorPointKeyList* list) {
  if (!list || !pt) return kErrArg;
  return SetKey(
      this, list, mode == -1, t,
      [&](qorPointKey* k) {
        k->ptx = pt[0];
        k->pty = pt[1];
      },
      [&](const qorPointKey& k) {
        pt[0] = k.ptx;
        pt[1] = k.pty;
      });
}

int32_t CItemProp::GetPointKeys(int64_t time, float* pt, qorPointKeyList** listOut, qorPointKeyList* list) {
  if (listOut) *listOut = list;
  return InterpolatePoint(list, time, pt);
}

int32_t CItemProp::SetRectKey(int32_t mode, int64_t t, RECTF* rect, qorRectKeyList* list) {
  if (!list || !rect) return kErrArg;
  return SetKey(
      this, list, mode == -1, t, [&](qorRectKey* k) { k->rect = *rect; }, [&](const qorRectKey& k) { *rect = k.rect; });
}

int32_t CItemProp::GetRectKeys(int64_t time, RECTF* rect, qorRectKeyList** listOut, qorRectKeyList* list) {
  if (listOut) *listOut = list;
  return InterpolateRect(list, time, rect);
}

// Before MoviePos or with no keys the default is returned; one key is a constant. Example:
// MoviePos 1000, KeyOrigin 200, T 1500 give t 700; keys at 600 (value 10) and 800 (value 30) give
// 10 + 20 × 100 / 200 = 20. Past the last key its value holds.
int32_t CItemProp::InterpolateValue(const qorValueKeyList* list, int64_t T, int32_t def) {
  if (!list || T < MoviePos || list->empty()) return def;
  if (list->size() == 1) return list->front().val;
  int64_t t = SatAdd(SatSub(T, MoviePos), KeyOrigin());
  if (t <= list->front().pos) return list->front().val;
  for (size_t i = 0; i + 1 < list->size(); ++i) {
    const qorValueKey& k = (*list)[i];
    const qorValueKey& n = (*list)[i + 1];
    if (k.pos <= t && t < n.pos) return LerpValue(k.val, n.val, SatSub(t, k.pos), SatSub(n.pos, k.pos));
  }
  return list->back().val;
}

int32_t CItemProp::InterpolatePoint(const qorPointKeyList* list, int64_t T, float* out) {
  if (!list || !out) return kErrArg;
  // Unlike values, points also fail past the movie end; out is then left unchanged, so callers
  // keep their current values.
  if (T < MoviePos || T > GetMovieEnd() || list->empty()) return kErrState;
  const qorPointKey* hit = nullptr;
  if (list->size() == 1) {
    hit = &list->front();
  } else {
    int64_t t = SatAdd(SatSub(T, MoviePos), KeyOrigin());
    if (t <= list->front().pos) hit = &list->front();
    for (size_t i = 0; !hit && i + 1 < list->size(); ++i) {
      const qorPointKey& k = (*list)[i];
      const qorPointKey& n = (*list)[i + 1];
      // The search stops at the first pair with k.pos ≤ t < n.pos, so interpolation uses pos, not
      // Src.
      if (k.pos <= t && t < n.pos) {
        out[0] = LerpFloat(k.ptx, n.ptx, SatSub(t, k.pos), SatSub(n.pos, k.pos));
        out[1] = LerpFloat(k.pty, n.pty, SatSub(t, k.pos), SatSub(n.pos, k.pos));
        return kOk;
      }
    }
    if (!hit) hit = &list->back();
  }
  out[0] = hit->ptx;
  out[1] = hit->pty;
  return kOk;
}

// Same rules as points, except that t is based on MediaPos directly rather than on KeyOrigin.
int32_t CItemProp::InterpolateRect(const qorRectKeyList* list, int64_t T, RECTF* out) {
  if (!list || !out) return kErrArg;
  if (T < MoviePos || T > GetMovieEnd() || list->empty()) return kErrState;
  if (list->size() == 1) {
    *out = list->front().rect;
    return kOk;
  }
  // Rectangle keys are looked up from the stored source in-point.
  int64_t t = SatAdd(SatSub(T, MoviePos), MediaPos);
  if (t <= list->front().pos) {
    *out = list->front().rect;
    return kOk;
  }
  for (size_t i = 0; i + 1 < list->size(); ++i) {
    const qorRectKey& k = (*list)[i];
    const qorRectKey& n = (*list)[i + 1];
    if (k.pos <= t && t < n.pos) {
      int64_t num = SatSub(t, k.pos), den = SatSub(n.pos, k.pos);
      out->left = LerpFloat(k.rect.left, n.rect.left, num, den);
      out->top = LerpFloat(k.rect.top, n.rect.top, num, den);
      out->right = LerpFloat(k.rect.right, n.rect.right, num, den);
      out->bottom = LerpFloat(k.rect.bottom, n.rect.bottom, num, den);
      return kOk;
    }
  }
  *out = list->back().rect;
  return kOk;
}

// The three clip methods are thin entry points into the shared ClipKeyList template.
void CItemProp::ClipValueKeys(qorValueKeyList* list, int32_t* staticValue) { ClipKeyList(this, list, staticValue); }

void CItemProp::ClipPointKeys(qorPointKeyList* list, float* staticPoint) { ClipKeyList(this, list, staticPoint); }

void CItemProp::ClipRectKeys(qorRectKeyList* list, RECTF* staticRect) { ClipKeyList(this, list, staticRect); }

// ---- Animated values ----------------------------------------------------------------------

int32_t CItemProp::GetAngleAt(int64_t t) { return InterpolateValue(&keyfrmAngle, t, Angle); }

// Falls back to the static Alpha without keys or before the item's start.
int32_t CItemProp::GetAlphaAt(int64_t t) { return InterpolateValue(&keyfrmAlpha, t, Alpha); }

int32_t CItemProp::GetValueAt(int64_t t) { return InterpolateValue(&keyfrmValue, t, Value); }

// The interpolated position replaces the static position; on kErrState the old values stay and the
// error is passed back.
int32_t CItemProp::UpdatePositionAt(int64_t t) {
  float p[2] = {vertexPosX, vertexPosY};
  int32_t r = InterpolatePoint(&keyfrmMoviePosition, t, p);
  vertexPosX = p[0];
  vertexPosY = p[1];
  return r;
}

// The lookup's result is ignored and kOk always returned; on failure the scale is simply left as
// it was.
int32_t CItemProp::UpdateScaleAt(int64_t t) {
  float s[2] = {vertexScaleX, vertexScaleY};
  InterpolatePoint(&keyfrmMovieScale, t, s);
  vertexScaleX = s[0];
  vertexScaleY = s[1];
  return kOk;
}

// Nothing to prepare at this level.
int32_t CItemProp::PrepareFrame(int64_t t) {
  (void)t;
  return kOk;
}

// Each color's stored value is replaced by its interpolation (unchanged when its list is empty);
// returns kErrState when colorProp is missing or every value ends up zero.
int32_t CItemProp::UpdateColorAt(int64_t t) {
  if (!colorProp) return kErrState;
  bool any = false;
  for (int i = 0; i < kColorCount; ++i) {
    int32_t* v = ColorValue(i);
    *v = InterpolateValue(&keyfrmColor[i], t, *v);
    if (*v != 0) any = true;
  }
  return any ? kOk : kErrState;
}

// ---- Property ids -----------------------------------------------------------------------------

int32_t CItemProp::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  (void)data;
  switch (id) {
    // Only an index below the known track count is accepted.
    case QOR_PARAM_AUDIO_TRACK_SEL:
      if (value < 0 || value >= audioTrackNum) return kErrFailed;
      audioTrackSel = value;
      return kOk;
    case QOR_PARAM_FLAG:
      // A negative value with a negative time clears every flag; otherwise arg is the time, and
      // value −1 removes the flag there.
      if (value < 0 && arg < 0)
        keyfrmFlagPos.clear();
      else
        SetValueKey(value, arg, &keyfrmFlagPos, nullptr);
      return kOk;
    case QOR_PARAM_ITEM_HIDE:
      // Any positive value hides; zero or negative shows.
      itemHide = value > 0 ? 1 : 0;
      return kOk;
    case QOR_PARAM_ITEM_TOP_VIEW:
      itemTopView = value;
      return kOk;
    case QOR_PARAM_UPEND:
      Upend = value;
      return kOk;
    case QOR_PARAM_FRAME_NUMBER:
      frameNumber = value;
      return kOk;
    case QOR_PARAM_SHOW_TIME:
      showTime = value;
      return kOk;
    case QOR_PARAM_SHOW_ITEMS:
      showItems = value;
      return kOk;
    // Unknown ids are accepted silently.
    default:
      return kOk;
  }
}

// Unknown ids leave *value unchanged and still return kOk.
int32_t CItemProp::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  (void)arg;
  int32_t v;
  switch (id) {
    case QOR_PARAM_AUDIO_TRACK_NUM:
      v = audioTrackNum;
      break;
    case QOR_PARAM_AUDIO_TRACK_SEL:
      v = audioTrackSel;
      break;
    case QOR_PARAM_IS_PICTURE:
      v = isPicture ? 1 : 0;
      break;
    case QOR_PARAM_FLAG:
      // The flag list is returned by pointer through data, not through value.
      if (data) *static_cast<qorValueKeyList**>(data) = &keyfrmFlagPos;
      return kOk;
    case QOR_PARAM_ITEM_HIDE:
      v = itemHide;
      break;
    case QOR_PARAM_ITEM_TOP_VIEW:
      v = itemTopView;
      break;
    case QOR_PARAM_UPEND:
      v = Upend;
      break;
    case QOR_PARAM_FRAME_NUMBER:
      v = frameNumber;
      break;
    case QOR_PARAM_SHOW_TIME:
      v = showTime;
      break;
    case QOR_PARAM_SHOW_ITEMS:
      v = showItems;
      break;
    default:
      return kOk;
  }
  if (value) *value = v;
  return kOk;
}

// ---- Lists ----------------------------------------------------------------------------------------

void CItemProp::ClearSentences() {
  // Each sentence and its text property are deleted until RemoveHead returns null.
  while (qorSubttText* s = subTextList.RemoveHead()) {
    delete s->subttTextProp;
    delete s;
  }
}

void CItemProp::ClearSpeedSegments() { spdTimeList.Clear(); }

// ---- Segment table ----------------------------------------------------------------

void CSpdTimeTable::Append(const qorSpdTime& r) {
  // Counts adjacent pairs that step backward on either axis; both counts at zero mean the records
  // are ordered. Example: source times 0, 50, 30 give one source descent.
  if (!m_recs.empty()) {
    if (r.srcTime < m_recs.back().srcTime) ++m_srcDescents;
    if (r.movieTime < m_recs.back().movieTime) ++m_movieDescents;
  }
  m_recs.push_back(r);
}

void CSpdTimeTable::Clear() {
  // Releases the memory too: a table may hold millions of records.
  std::vector<qorSpdTime>().swap(m_recs);
  m_srcDescents = m_movieDescents = 0;
}

// The pair counts touching record i are taken out before the write and added back after it, so
// m_movieDescents stays exact without a rescan; i must be a valid index.
void CSpdTimeTable::SetMovieTime(size_t i, int64_t movieTime) {
  // Only the pairs (i-1, i) and (i, i+1) can change order.
  m_movieDescents -= MovieDescent(i) + (i + 1 < m_recs.size() ? MovieDescent(i + 1) : 0);
  m_recs[i].movieTime = movieTime;
  m_movieDescents += MovieDescent(i) + (i + 1 < m_recs.size() ? MovieDescent(i + 1) : 0);
}

// Empties the key lists named here; the static values are left as they are.
void CItemProp::ClearKeyLists() {
  keyfrmFlagPos.clear();
  keyfrmVideoPosition.clear();
  keyfrmAlpha.clear();
  keyfrmAngle.clear();
  keyfrmValue.clear();
  keyfrmMovieScale.clear();
  keyfrmMoviePosition.clear();
  for (int i = 0; i < kColorCount - 1; ++i) keyfrmColor[i].clear();
}
