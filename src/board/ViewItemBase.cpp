/*
 * The common board view of an engine item. InitFromEngine and Refresh read the item's times (media
 * in and out, movie start, repeat) through the bridge, and UpdateBody turns them into body pixels
 * against the view start and zoom. Paint takes a sub-frame of the row bitmap at the body and
 * reuses a cached copy of the last picture when its geometry matches. Otherwise it calls DrawBody
 * once, or once per repeat, and saves the cache; the selection frame and key markers are drawn on
 * top either way. Selection is kept in three places: the view's flag, the instance's selected list
 * and the engine's flag. Hit tests map pixels back to the edges, key markers (remembered for
 * dragging) and canvas quads. A child view with parentVideo set is placed against its parent
 * video's position.
 */
#include "board/ViewItemBase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "board/BoardMath.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemKinds.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "item/ItemProp.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
constexpr int32_t kBadArg = (int32_t)0x80100004;
constexpr uint32_t kFlagColor = 0xFF00FFFF;
constexpr uint32_t kGuideColor = 0xFFEEEEEE;
constexpr uint32_t kTitleColor = 0xFFDDDDDD;
constexpr int32_t kMarkerWidth = 25;
}  // namespace

CViewItemBase::CViewItemBase(CViewBoardTrack* owner, CViewInst* state) : CViewBase(state), row(owner) {
  SetName("CViewItemBase");
  parent = owner;
  // own is the reused target of FrameGetSubFrame; av_frame_alloc gives it no pixel buffers of its
  // own.
  own = av_frame_alloc();
  InitKeyLists();
}

CViewItemBase::~CViewItemBase() {
  // The instance's selected list must not keep naming a destroyed view.
  if (inst) inst->RemoveSelected(this);
  av_frame_free(&own);
  ViewFreeFrame(&cache);
  ViewFreeFrame(&iconPicture);
  ViewFreeFrame(&markerPicture);
  flagMarkers.clear();
}

CViewItemBase* CViewItemBase::Create(CViewBoardTrack* row, CViewInst* inst, int32_t type) {
  return MakeItemView(row, inst, type);
}

CViewEngn* CViewItemBase::Bridge() {
  if (row) return row->Bridge();
  // A view without a row reaches the engine through its parent video.
  return parentVideo ? parentVideo->Bridge() : nullptr;
}

CViewBoardMovie* CViewItemBase::Area() { return row ? row->GetOwner() : nullptr; }

void CViewItemBase::SetTrack(CViewBoardTrack* value) {
  row = value;
  parent = value;
}

uint32_t CViewItemBase::KindColor(int32_t kind) {
  switch (kind) {
    case kTypeVideo:
      return 0xFF8A6A3C;
    case kTypeAudio:
      return 0xFF104758;
    case kTypeImage:
      return 0xFF9A4E7A;
    case kTypeSubtitle:
    case kTypeSubtitle2:
      return 0xFF2A7AB0;
    case kTypeFilter:
      return 0xFF8C8C2E;
    case kTypeEffect:
      return 0xFF3A8C8C;
    case kTypeTransition:
      return 0xFF707070;
    case kTypeColor:
      return 0xFF6A4A8A;
    default:
      return 0xFFAAAAAA;
  }
}

void CViewItemBase::Read64(int32_t id, int64_t* value) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return;
  // The current value is passed in, and on a failed read the caller's value stays as it was.
  int64_t v = *value;
  if (bridge->GetParam(item, id, nullptr, &v, nullptr) == kOk) *value = v;
}

void CViewItemBase::Read32(int32_t id, int32_t* value) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return;
  int32_t v = *value;
  if (bridge->GetParam(item, id, &v, nullptr, nullptr) == kOk) *value = v;
}

double CViewItemBase::Scale() const { return board::SafeScale(inst ? inst->zoom : 1.0); }

void CViewItemBase::InitKeyLists() {
  // HitMarker walks these lists in this order and answers the first key under the pointer. Nine
  // consecutive list ids follow the first five.
  keyLists = {QOR_KEYS_FLAG_POS, QOR_KEYS_ALPHA, QOR_KEYS_ANGLE, QOR_KEYS_VALUE, QOR_KEYS_VOLUME};
  for (int32_t id = 0x21550; id <= 0x21558; ++id) keyLists.push_back(id);
  keyLists.push_back(QOR_KEYS_SCALE);
  keyLists.push_back(QOR_KEYS_POSITION);
  keyLists.push_back(QOR_KEYS_VIDEO_POSITION);
}

int32_t CViewItemBase::InitFromEngine(void* engineItem) {
  item = engineItem;
  if (!engineItem) return 0;
  Read32(QOR_PARAM_ITEM_TYPE, &type);
  Read64(QOR_PARAM_MEDIA_DUR, &mediaLength);
  Read64(QOR_TIME_MEDIA_POS, &in);
  Read64(QOR_TIME_MEDIA_END, &out);
  // While memoStart holds a remembered start (0 or more), the view's own start is kept instead of
  // the engine's.
  if (memoStart < 0) Read64(QOR_TIME_MOVIE_POS, &start);
  int32_t rate = 0;
  Read32(QOR_PARAM_SAMPLE_RATE, &rate);
  hasSound = rate > 0;
  Read32(QOR_PARAM_IS_PICTURE, &isPicture);
  Read32(QOR_PARAM_ITEM_MEDIA, &mediaKind);
  // Engines that keep no separate media length: the used range stands for it.
  if (mediaLength <= 0) mediaLength = out;
  Refresh(nullptr);
  rowHeight = GetRowHeight();
  flagsRead = false;
  SetDirty(false);
  if (row) row->SetDirty(false);
  return 0;
}

const char* CViewItemBase::GetItemName() {
  nameText[0] = 0;
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return nameText;
  const char* text = nullptr;
  // Without an item name, the file name after its last '/' is used: "/a/b/clip.mp4" gives
  // "clip.mp4".
  if (bridge->GetParam(item, QOR_PARAM_ITEM_NAME, nullptr, nullptr, &text) != kOk || !text || !*text) {
    text = nullptr;
    if (bridge->GetParam(item, QOR_PARAM_FILE_NAME, nullptr, nullptr, &text) == kOk && text) {
      const char* slash = strrchr(text, '/');
      if (slash) text = slash + 1;
    }
  }
  if (!text) return nameText;
  // A name from a draft can be of any length: copy whole characters only
  // while they fit.
  size_t n = strnlen(text, kNameCapacity);
  if (n >= (size_t)kNameCapacity) {
    // n backs over UTF-8 continuation bytes (10xxxxxx). For example, if a three-byte character
    // starts at C−2, the copy stops at C−2 instead of cutting it.
    n = kNameCapacity - 1;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  }
  memcpy(nameText, text, n);
  nameText[n] = 0;
  return nameText;
}

int32_t CViewItemBase::SetMoviePos(int64_t time) {
  start = time;
  return 0;
}

// The row height follows the item type, with 32 for kinds not listed.
int32_t CViewItemBase::GetRowHeight() {
  switch (type) {
    case kTypeVideo:
    case kTypeTransition:
      return 72;
    case kTypeAudio:
      return 48;
    case kTypeSubtitle:
      return 40;
    default:
      return 32;
  }
}

int64_t CViewItemBase::GetMovieDuration() const {
  const int64_t d = out - in;
  // Repeats stretch the used range by the factor, and only when the count is positive and the
  // factor is above 1: in 0, out 4000 and factor 2.5 give 10000.
  if (repeatCount > 0 && repeatFactor > 1.0) return (int64_t)((double)d * repeatFactor);
  return d;
}

int32_t CViewItemBase::Refresh(AVFrame* rowBitmap) {
  if (item) {
    Read64(QOR_PARAM_MEDIA_DUR, &mediaLength);
    Read64(QOR_TIME_MEDIA_POS, &in);
    Read64(QOR_TIME_MEDIA_END, &out);
    if (CViewEngn* bridge = Bridge()) {
      int32_t count = repeatCount;
      double factor = repeatFactor;
      // The count comes back in the 32-bit value and the factor through the pointer. A failed read
      // keeps the previous pair; a negative count becomes 0, and a non-finite or non-positive
      // factor becomes 1.
      if (bridge->GetParam(item, QOR_PARAM_REPEAT, &count, nullptr, &factor) == kOk) {
        repeatCount = std::max(0, count);
        repeatFactor = std::isfinite(factor) && factor > 0 ? factor : 1.0;
      }
    }
    if (memoStart < 0) Read64(QOR_TIME_MOVIE_POS, &start);
  }
  // -1 tells UpdateBody not to clip to a bitmap.
  UpdateBody(rowBitmap ? rowBitmap->width : -1);
  return 0;
}

void CViewItemBase::UpdateBody(int32_t bitmapWidth) {
  if (!inst) return;
  const double T = Scale();
  const int64_t S = inst->viewStart;
  int64_t D = GetMovieDuration();
  int64_t x = kEdge, w = 0;
  // A view is laid out on the row's own axis when it has no parent video, or when it is selected
  // during a move; otherwise it is placed against its parent's body.
  const bool asRow = !parentVideo || (selected && inst->boardGesture == kHitMove);
  if (asRow) {
    if (start < S) {
      // An item starting before the view is drawn from kEdge with only its visible part: T = 10, S
      // = 5000 and an end at 8000 give 300 pixels.
      w = (int64_t)((double)(GetMovieEnd() - S) / T + 0.5);
    } else {
      // With start = 6000, S = 5000 and T = 10, the body begins 100 pixels after kEdge.
      x = (int64_t)((double)(start - S) / T) + kEdge;
      w = (int64_t)((double)D / T + 0.5);
    }
  } else {
    // The engine answers the offset in the 32-bit value; with the 64-bit
    // argument given, against the clip's media start (its body's left end).
    int64_t o = 0;
    if (CViewEngn* bridge = Bridge()) {
      int32_t offset = 0;
      int64_t againstMediaStart = 1;
      if (item && bridge->GetParam(item, QOR_TIME_OFFSET_POS, &offset, &againstMediaStart, nullptr) == kOk) o = offset;
    }
    // A selected child being moved is shifted by the distance dragged from its remembered start.
    if (memoStart >= 0 && selected) o += start - memoStart;
    const int64_t ps = parentVideo->GetPosition();
    // A parent starting left of the view pulls the child's offset back by the hidden part.
    if (ps < S) o += ps - S;
    // An offset below 1 cuts that much from the duration and leaves the body at kEdge: o = −2000
    // turns 5000 into 3000.
    if (o < 1)
      D = std::max<int64_t>(0, D + o);
    else
      x = kEdge + (int64_t)((double)o / T);
    w = (int64_t)((double)D / T + 0.5);
  }
  x = board::ClampPixels(x);
  w = board::ClampPixels(std::max<int64_t>(0, w));
  // Painting clips the body to the row's bitmap; the board's own geometry
  // (drops, snapping, the rubber band) uses the whole span.
  if (bitmapWidth > 0) {
    // Row items subtract kEdge from the limit as well; children do not.
    const int64_t limit = parentVideo ? bitmapWidth - x : bitmapWidth - kEdge - x;
    w = std::max<int64_t>(0, std::min(w, limit));
  }
  bodyX = (int32_t)x;
  bodyWidth = (int32_t)w;
  // bodyTop lies above the row's top by the bands' height.
  bodyTop = (row ? row->GetRect().top : 0) - GetBandsHeight();
}

int32_t CViewItemBase::SetSelected(bool on) {
  // A locked row refuses selection and leaves every state unchanged.
  if (on && row && row->IsLocked()) return kErrState;
  selected = on;
  // Selecting a child also marks its parent video selected.
  if (parentVideo && on) parentVideo->MarkSelected(true);
  if (on && inst) inst->SetCurrentItem(item, 0, 0);
  // A view drawn without its selection leaves the list of selected items:
  // the canvas and the property pane work on that list.
  if (!on && inst) inst->RemoveSelected(this);
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->SetParam(item, QOR_FLAG_SELECTED, on ? 1 : 0, 0, nullptr, true);
  dirty = true;
  if (row) row->SetDirty(false);
  return kOk;
}

int32_t CViewItemBase::OnSelectItem(void* engineItem) {
  // Only the view of the new current item counts as selected; every other view is deselected, both
  // here and in the instance's list.
  const bool now = engineItem != nullptr && engineItem == item;
  // A new current item is the one item selected: the list of selected
  // items follows what the board draws, or a later canvas drag or property
  // change would also reach items drawn unselected.
  if (inst) {
    if (now)
      inst->AddSelected(this);
    else
      inst->RemoveSelected(this);
  }
  if (now != selected) {
    selected = now;
    dirty = true;
    if (CViewEngn* bridge = Bridge())
      if (item) bridge->SetParam(item, QOR_FLAG_SELECTED, now ? 1 : 0, 0, nullptr, true);
    if (row) row->SetDirty(false);
  }
  if (now && parentVideo) parentVideo->MarkSelected(true);
  return 0;
}

int32_t CViewItemBase::OnItemParam(void* engineItem, int32_t id, int64_t) {
  // A cleared key list forgets any grabbed marker, whichever item the notice is for.
  if (id == QOR_PARAM_KEYS_CLEARED) {
    markerList = 0;
    markerTime = 0;
    markerIdentity = 0;
    markerGrabbed = 0;
  }
  if (engineItem && engineItem == item) {
    dirty = true;
    // flagsRead is cleared so DrawFlags fetches the flag list again.
    flagsRead = false;
  }
  return 0;
}

int32_t CViewItemBase::SetDirty(bool all) {
  dirty = true;
  // A zero cacheWidth makes DrawCached refuse, so the next Paint draws in full.
  cacheWidth = 0;
  if (attachedShapeView) attachedShapeView->OnItemUpdate(item);
  return CViewBase::SetDirty(all);
}

bool CViewItemBase::IsVisibleNow() {
  if (!dirty || !viewShow || !inst) return false;
  // Only views that are dirty and shown count, and only when start to start + mediaLength overlaps
  // the view.
  return start + mediaLength >= inst->viewStart && start <= inst->viewEnd;
}

int32_t CViewItemBase::InvalidateCache() {
  cacheWidth = 0;
  dirty = true;
  return 0;
}

AVFrame* CViewItemBase::LoadPicture(AVFrame** slot, bool* tried, const char* path) {
  // Each picture is decoded at most once: tried stays set even when decoding fails.
  if (!*slot && !*tried && inst && path && *path) {
    *tried = true;
    *slot = ViewDecodeResource(inst, path, 0, 0);
  }
  return *slot;
}

// ---- Painting ----

bool CViewItemBase::NeedsPaint(AVFrame*) {
  // The board draws moved items in their rows (it keeps no separate drag
  // layer), so every item paints itself.
  return true;
}

int32_t CViewItemBase::DrawOnRow(AVFrame* rowBitmap, bool full) {
  if (!rowBitmap) return kErrArg;
  if (full) return Paint(rowBitmap, true);
  // A partial draw only refreshes the frame of a selected, non-empty body.
  if (!selected || bodyWidth <= 0) return 0;
  if (FrameGetSubFrame(rowBitmap, std::min(bodyX, rowBitmap->width), 0, std::min(bodyWidth, rowBitmap->width),
                       rowBitmap->height, own) != kOk)
    return kErrArg;
  return DrawSelection(own, true, rowHeight);
}

int32_t CViewItemBase::Paint(AVFrame* rowBitmap, bool full) {
  // Recordings may paint without an engine item.
  if (!item && mediaKind != kMediaRecording) return kNotAvail;
  if (!rowBitmap || !inst) return kErrArg;
  dirty = false;
  Refresh(rowBitmap);
  rowHeight = GetRowHeight();
  if (!NeedsPaint(rowBitmap)) return 0;
  segments.clear();
  const int64_t S = inst->viewStart, V = inst->viewEnd;
  // Items wholly before or after the view paint nothing.
  if (start >= V || GetMovieEnd() <= S) return 0;
  if (mediaLength <= 0 && mediaKind != kMediaRecording) return kNotAvail;
  const int32_t W = rowBitmap->width, H = rowBitmap->height;
  if (bodyWidth <= 0 || bodyX >= W) return 0;
  const int32_t width = std::min(bodyWidth, W - bodyX);
  if (FrameGetSubFrame(rowBitmap, bodyX, 0, width, H, own) != kOk) return kErrArg;
  // A cached picture is reused and only the selection is drawn again over it.
  if (DrawCached(true) == 0) {
    DrawSelection(own, true, rowHeight);
    return 0;
  }
  const double T = Scale();
  if (full) {
    const int64_t D = GetMovieDuration();
    if (repeatCount <= 0) {
      const int32_t saved = own->width;
      // own is narrowed to the duration's pixels while DrawBody runs and then restored. segments
      // records the span drawn.
      own->width = (int32_t)std::min<int64_t>(own->width, (int64_t)((double)D / T));
      paintSegment = 0;
      if (own->width > 0) DrawBody(own);
      segments.push_back({bodyX, own->width, 0});
      own->width = saved;
    } else {
      const int64_t L = GetMediaDurationMs();
      const int64_t endAll = std::min(GetMovieEnd(), V);
      int64_t xOffset = 0;
      AVFrame* part = av_frame_alloc();
      int32_t index = 0;
      // Each repeat of length L is painted in turn. For example, with L = 4000, start 0, S = 5000,
      // T = 10 and an end of 12000: the first repeat ends before the view and is skipped, the
      // second fills 300 pixels at 0, and the third fills 400 pixels at 300 behind a separator.
      for (int64_t segStart = start; L > 0 && segStart < endAll; segStart += L, ++index) {
        const int64_t segEnd = std::min(segStart + L, GetMovieEnd());
        if (segEnd <= S) continue;
        const int64_t from = std::max(segStart, S);
        const int64_t px = (int64_t)((double)(segEnd - from) / T);
        if (px <= 0) continue;
        if (xOffset >= own->width) break;
        const int32_t pw = (int32_t)std::min<int64_t>(px, own->width - xOffset);
        // A separator is drawn only where a later repeat starts inside the view.
        if (index > 0 && segStart > S) {
          // A white separator before every repeat but the first.
          const int32_t top = type == kTypeVideo ? rowHeight - 52 : (H - 32) / 2;
          const int32_t bottom = type == kTypeVideo ? rowHeight - 20 : top + 32;
          qorRect sep = {(int32_t)xOffset, std::max(0, top + (H - rowHeight)), (int32_t)xOffset + 1,
                         std::min(H, bottom + (H - rowHeight))};
          if (type != kTypeVideo) sep = {(int32_t)xOffset, std::max(0, top), (int32_t)xOffset + 1, std::min(H, bottom)};
          if (FrameGetSubFrame(own, (int32_t)xOffset, 0, pw, H, part) == kOk) {
            // paintSegment tells DrawBody which repeat it draws; it is reset to 0 after the loop.
            paintSegment = index;
            DrawBody(part);
          }
          FrameFillRect(own, 0xFFFFFFFF, &sep);
        } else if (FrameGetSubFrame(own, (int32_t)xOffset, 0, pw, H, part) == kOk) {
          paintSegment = index;
          DrawBody(part);
        }
        segments.push_back({bodyX + (int32_t)xOffset, pw, index});
        xOffset += px;
      }
      av_frame_free(&part);
      paintSegment = 0;
    }
  }
  // The cache is saved before the selection is drawn, so it never holds the frame.
  SaveCache();
  DrawSelection(own, true, rowHeight);
  return 0;
}

int32_t CViewItemBase::DrawBody(AVFrame* bitmap) {
  if (!bitmap) return kErrArg;
  const int32_t w = bitmap->width, h = bitmap->height;
  // Bodies of 4 pixels or less are a plain fill with no icon or title.
  if (w <= 4) {
    FrameFillRect(bitmap, bodyColor, nullptr);
    return 0;
  }
  // The body band takes the bitmap's lower rowHeight pixels, inset 4 at top and bottom.
  qorRect body = {0, std::max(0, h - rowHeight + 4), w, h - 4};
  FrameFillRoundRect(bitmap, bodyColor, &body, radius);
  DrawSpeechWave(bitmap);
  int32_t titleX = 8;
  if (AVFrame* icon = LoadPicture(&iconPicture, &iconTried, iconPath)) {
    qorRect at = {4, 0, 4 + icon->width, 0};
    // The icon is centred vertically in the row's band.
    at.top = std::max(0, (h - rowHeight) + (rowHeight - icon->height) / 2);
    at.bottom = at.top + icon->height;
    if (at.right <= w && at.bottom <= h) FrameBlend(bitmap, icon, &at);
    titleX = icon->width + 8;
  }
  qorRect title = {titleX, body.top, w, body.bottom};
  DrawTitle(bitmap, &title);
  return 0;
}

int32_t CViewItemBase::DrawTitle(AVFrame* bitmap, const qorRect* rect) {
  if (!bitmap || !rect || !inst || !inst->painter) return 0;
  const char* name = GetItemName();
  if (!*name) return 0;
  qorRect r = *rect;
  r.top += titleOffset;
  // The title box is textSize + 8 tall; the title is skipped when the box is no wider than
  // textSize.
  r.bottom = std::min(r.bottom, r.top + textSize + 8);
  if (r.right - r.left <= textSize || r.bottom <= r.top) return 0;
  inst->painter->DrawTextRaw(bitmap, name, &r, kTitleColor, textSize, 1, nullptr, true);
  return 0;
}

int32_t CViewItemBase::SaveCache() {
  // Nothing is copied while the cache already matches.
  if (DrawCached(false) == 0) return 0;
  if (!own || own->width <= 0 || own->height <= 0 || !own->data[0]) return 0;
  if (!cache || cache->width != own->width || cache->height != own->height) {
    ViewFreeFrame(&cache);
    cache = FrameCreate(own->width, own->height, AV_PIX_FMT_RGBA, 32);
    if (!cache) return kErrFailed;
  }
  for (int32_t y = 0; y < own->height; ++y)
    memcpy(cache->data[0] + (size_t)y * cache->linesize[0], own->data[0] + (size_t)y * own->linesize[0],
           (size_t)own->width * 4);
  // The cache is keyed by the body's x, its width and the media in-point.
  cacheX = bodyX;
  cacheWidth = bodyWidth;
  cacheIn = in;
  return 0;
}

int32_t CViewItemBase::DrawCached(bool apply) {
  // No cache is used while selected or after an invalidation sets cacheWidth to 0.
  if (!cache || cacheWidth == 0 || selected || !own || !own->data[0]) return kNotAvail;
  // During a move only the size has to match, as long as the remembered start is not left of the
  // view.
  if (inst && inst->boardGesture == kHitMove) {
    const int64_t s = memoStart >= 0 ? memoStart : start;
    if (s < inst->viewStart) return kNotAvail;
    if (cache->width != own->width || cache->height != own->height) return kNotAvail;
  } else if (cache->width != own->width || cache->height != own->height || cacheX != bodyX || cacheWidth != bodyWidth ||
             cacheIn != in) {
    return kNotAvail;
  }
  if (!apply) return 0;
  for (int32_t y = 0; y < own->height; ++y) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(cache->data[0] + (size_t)y * cache->linesize[0]);
    uint32_t* dst = reinterpret_cast<uint32_t*>(own->data[0] + (size_t)y * own->linesize[0]);
    for (int32_t x = 0; x < own->width; ++x)
      if (src[x] != CViewBoardTrack::kColorActive && src[x] != CViewBoardTrack::kColorNormal) dst[x] = src[x];
  }
  return 0;
}

int32_t CViewItemBase::DrawSelection(AVFrame* bitmap, bool force, int32_t height) {
  if (!selected) return kNotAvail;
  if (!bitmap || !bitmap->data[0] || !inst) return kErrArg;
  const int32_t h = bitmap->height;
  const int32_t top = std::max(0, h - height + 4), bottom = h - 4;
  // The side bars lie left and right of the body's sub-frame, inside the row.
  const int32_t ls = bitmap->linesize[0];
  auto fillColumns = [&](int32_t fromX, int32_t count) {
    for (int32_t y = std::max(0, top - kLine); y <= std::min(h - 1, bottom + kLine - 1); ++y) {
      uint32_t* p = reinterpret_cast<uint32_t*>(bitmap->data[0] + (ptrdiff_t)y * ls);
      for (int32_t x = fromX; x < fromX + count; ++x) p[x] = frameColor;
    }
  };
  const int32_t rowWidth = row && row->GetBitmap() ? row->GetBitmap()->width : INT_MAX;
  // The left bar is written at negative x, into the row bitmap left of the sub-frame. It is drawn
  // only when bodyX leaves kEdge pixels for it, and the right bar only when it fits inside the
  // row's width.
  if ((start >= inst->viewStart || force) && bodyX >= kEdge) fillColumns(-kEdge, kEdge);
  if ((GetMovieEnd() <= inst->viewEnd || force) && (int64_t)bodyX + bitmap->width + kEdge <= rowWidth)
    fillColumns(bitmap->width, kEdge);
  qorRect above = {0, std::max(0, top - kLine), bitmap->width, top};
  qorRect below = {0, bottom, bitmap->width, std::min(h, bottom + kLine)};
  FrameFillRect(bitmap, frameColor, &above);
  FrameFillRect(bitmap, frameColor, &below);
  // Key markers are drawn as part of the selection, so only selected items show them.
  DrawKeyFrames(bitmap);
  return 0;
}

// ---- Markers ----

int64_t CViewItemBase::KeyShift() const { return inst ? std::max<int64_t>(0, inst->viewStart - start) : 0; }

// kMarkerWidth stands in until the marker picture has been loaded.
int32_t CViewItemBase::KeyMarkerWidth() { return markerPicture ? markerPicture->width : kMarkerWidth; }

int32_t CViewItemBase::DrawKeyFrames(AVFrame* bitmap) {
  DrawFlags(bitmap);
  for (int32_t id : {QOR_KEYS_ALPHA, QOR_KEYS_ANGLE, QOR_KEYS_VALUE}) DrawValueKeys(bitmap, item, id);
  for (int32_t id = 0x21550; id <= 0x21558; ++id) DrawValueKeys(bitmap, item, id);
  for (int32_t id : {QOR_KEYS_VOLUME, QOR_KEYS_SCALE, QOR_KEYS_POSITION}) DrawPointKeys(bitmap, item, id);
  DrawRectKeys(bitmap, item, QOR_KEYS_VIDEO_POSITION);
  CViewEngn* bridge = Bridge();
  void* mask = nullptr;
  // The mask's angle, scale and position keys are drawn on the same body.
  if (bridge && item && bridge->GetParam(item, QOR_PARAM_MASK, nullptr, nullptr, &mask) == kOk && mask) {
    DrawValueKeys(bitmap, mask, QOR_KEYS_ANGLE);
    DrawPointKeys(bitmap, mask, QOR_KEYS_SCALE);
    DrawPointKeys(bitmap, mask, QOR_KEYS_POSITION);
  }
  return 0;
}

namespace {
// Reads one key list of an item; null when it has none.
template <typename List>
List* ReadKeys(CViewEngn* bridge, void* item, int32_t id) {
  if (!bridge || !item) return nullptr;
  List* list = nullptr;
  if (bridge->GetParam(item, id, nullptr, nullptr, &list) != kOk) return nullptr;
  // An empty list counts as none, so callers skip it.
  return list && !list->empty() ? list : nullptr;
}
}  // namespace

// Keys outside in..out are ignored. The offset is measured from the body's left end and lessened
// by the part of the item scrolled out of view; a grabbed key is drawn at markerTime instead.
template <typename List>
static void DrawKeysOf(CViewItemBase* view, AVFrame* bitmap, List* list, int64_t in, int64_t out, int64_t shift,
                       int64_t markerIdentity, int64_t markerTime, int32_t markerList, int32_t listId) {
  for (const auto& key : *list) {
    if (key.pos < in || key.pos > out) continue;
    int64_t offset = key.pos - in - shift;
    if (markerList == listId && markerTime != 0 && key.Src == markerIdentity) offset = markerTime - in - shift;
    view->DrawKeyFrameTrack(bitmap, offset);
  }
}

int32_t CViewItemBase::DrawValueKeys(AVFrame* bitmap, void* of, int32_t listId) {
  auto* list = ReadKeys<qorValueKeyList>(Bridge(), of, listId);
  if (list) DrawKeysOf(this, bitmap, list, in, out, KeyShift(), markerIdentity, markerTime, markerList, listId);
  return 0;
}

int32_t CViewItemBase::DrawPointKeys(AVFrame* bitmap, void* of, int32_t listId) {
  auto* list = ReadKeys<qorPointKeyList>(Bridge(), of, listId);
  if (list) DrawKeysOf(this, bitmap, list, in, out, KeyShift(), markerIdentity, markerTime, markerList, listId);
  return 0;
}

int32_t CViewItemBase::DrawRectKeys(AVFrame* bitmap, void* of, int32_t listId) {
  auto* list = ReadKeys<qorRectKeyList>(Bridge(), of, listId);
  if (list) DrawKeysOf(this, bitmap, list, in, out, KeyShift(), markerIdentity, markerTime, markerList, listId);
  return 0;
}

int32_t CViewItemBase::DrawKeyFrameTrack(AVFrame* bitmap, int64_t offset) {
  AVFrame* pic = LoadPicture(&markerPicture, &markerTried, "ui/common/qorKeyFrameTrack.png");
  if (!pic || !bitmap || !inst) return kNotAvail;
  // Offsets below 0 or at viewEnd and beyond are not drawn.
  if (offset < 0 || offset >= inst->viewEnd) return kNotAvail;
  const int32_t h = bitmap->height;
  // The marker is centred on the offset's pixel and clamped at the left edge; one that would pass
  // the right edge or the top is skipped.
  const int32_t x = std::max<int32_t>(0, (int32_t)((double)offset / Scale()) - pic->width / 2);
  qorRect at = {x, (h - pic->height) / 2, x + pic->width, (h - pic->height) / 2 + pic->height};
  if (at.right > bitmap->width || at.top < 0) return 0;
  FrameBlend(bitmap, pic, &at);
  if (type == kTypeVideo) {
    qorRect guide = {x + pic->width / 2, 6, x + pic->width / 2 + 1, h - 6};
    FrameFillRect(bitmap, kGuideColor, &guide);
  }
  return 0;
}

int32_t CViewItemBase::DrawFlags(AVFrame* bitmap) {
  CViewEngn* bridge = Bridge();
  // The flag list is read once, until flagsRead is cleared again.
  if (!flagsRead && bridge && item) {
    flagsRead = true;
    flagList = nullptr;
    bridge->GetParam(item, QOR_PARAM_FLAGS, nullptr, nullptr, &flagList);
  }
  // flagMarkers is rebuilt on each draw with the rectangle and identity of every flag drawn.
  flagMarkers.clear();
  auto* list = static_cast<qorValueKeyList*>(flagList);
  if (!list || list->empty() || !bitmap || !inst) return 0;
  const int32_t h = bitmap->height;
  for (const qorValueKey& key : *list) {
    if (key.pos < in || key.pos > out) continue;
    int64_t offset = key.pos - in - KeyShift();
    if (markerList == QOR_KEYS_FLAG_POS && markerTime != 0 && key.Src == markerIdentity)
      offset = markerTime - in - KeyShift();
    if (offset < 0) continue;
    // The loop ends at the first offset past viewEnd, so later flags in the list are not drawn.
    if (offset >= inst->viewEnd) break;
    SFlagPos p;
    // Each flag is 6 pixels wide around its offset and 12 tall, starting 17 pixels above the
    // bitmap's bottom.
    p.left = std::max<int32_t>(0, (int32_t)((double)offset / Scale()) - 3);
    p.top = h - 17;
    p.right = p.left + 6;
    p.bottom = p.top + 12;
    p.identity = key.Src;
    flagMarkers.push_back(p);
    qorRect r = {p.left, std::max(0, p.top), std::min(p.right, bitmap->width), std::min(p.bottom, h)};
    if (r.right > r.left && r.bottom > r.top) FrameFillRect(bitmap, kFlagColor, &r);
  }
  return 0;
}

int32_t CViewItemBase::DrawSpeedMark(AVFrame* bitmap, int32_t height, const RECTF* r, uint32_t color) {
  if (!bitmap || !r || height == 0 || bitmap->height < height) return kBadArg;
  const int32_t W = bitmap->width;
  auto fill = [&](int32_t l, int32_t t, int32_t rr, int32_t b) {
    qorRect q = {std::max(0, l), std::max(0, t), std::min(W, rr), std::min(height, b)};
    if (q.right > q.left && q.bottom > q.top) FrameFillRect(bitmap, color, &q);
  };
  // r is given in fractions of the width and of the height. Two 2-pixel bars with 1-pixel serifs
  // and a 10×8 centre block are drawn; when the middle is off 0.5, a line at the middle and two
  // lines reaching half the height follow. For example, top 0.2 and bottom 0.4 at height 50 put
  // the line at y 15.
  const int32_t lx = (int32_t)(r->left * W), rx = (int32_t)(r->right * W);
  const int32_t ty = (int32_t)(r->top * height), by = (int32_t)(r->bottom * height);
  fill(lx, ty, lx + 2, by);
  fill(lx + 2, ty, lx + 3, ty + 1);
  fill(lx + 2, by - 1, lx + 3, by);
  fill(rx, ty, rx + 2, by);
  fill(rx - 1, ty, rx, ty + 1);
  fill(rx - 1, by - 1, rx, by);
  const int32_t cx = (int32_t)((r->left + r->right) / 2 * W), cy = (int32_t)((r->top + r->bottom) / 2 * height);
  fill(cx - 5, cy - 4, cx + 5, cy + 4);
  const float m = (r->top + r->bottom) / 2;
  if (m > 0.49f && m < 0.51f) return 0;
  const int32_t my = (int32_t)(m * height);
  fill(lx, my, rx, my + 1);
  fill(lx, std::min(ty, height / 2), lx + 1, std::max(by, height / 2));
  fill(rx, std::min(ty, height / 2), rx + 1, std::max(by, height / 2));
  return 0;
}

// ---- Hit tests ----

int32_t CViewItemBase::HitZone(int32_t x, int32_t y) {
  // An unselected item is moved as a whole wherever it is hit.
  if (!selected) return kHitMove;
  UpdateBody();
  int32_t left = bodyX;
  // A child is shifted by the visible part of its parent's start.
  if (parentVideo && inst)
    left += (int32_t)((double)std::max<int64_t>(0, parentVideo->GetPosition() - inst->viewStart) / Scale());
  // At or left of the body's left end is the start edge; within kEdge of its right end is the end
  // edge.
  if (x <= left) return kHitStart;
  if (x + kEdge >= left + bodyWidth) return kHitEnd;
  // Markers are tested only once their picture has been loaded by drawing; the mask's markers are
  // tested after the item's own.
  if (markerPicture) {
    const int32_t r = HitMarker(item, x, y);
    if (r != kHitMove) return r;
    CViewEngn* bridge = Bridge();
    void* mask = nullptr;
    if (bridge && item && bridge->GetParam(item, QOR_PARAM_MASK, nullptr, nullptr, &mask) == kOk && mask)
      return HitMarker(mask, x, y);
  }
  if (inst && inst->controlDown && type == kTypeVideo) return kHitShift;
  return kHitMove;
}

int32_t CViewItemBase::HitMarker(void* of, int32_t x, int32_t) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !of || !inst) return kHitMove;
  const int32_t mw = KeyMarkerWidth();
  const double T = Scale();
  auto test = [&](int64_t pos, int64_t identity, int32_t listId) {
    if (pos < in || pos > out) return false;
    // Same placement as DrawKeyFrameTrack plus bodyX; the pointer must lie strictly inside the
    // marker's width.
    const int32_t left = std::max<int32_t>(0, (int32_t)((double)(pos - in - KeyShift()) / T) - mw / 2) + bodyX;
    if (left < x && x < left + mw) {
      // The marker fields keep the grabbed key so that drawing shows it at markerTime while it is
      // dragged.
      markerTime = pos;
      markerGrabbed = pos;
      markerIdentity = identity;
      markerList = listId;
      return true;
    }
    return false;
  };
  for (int32_t id : keyLists) {
    if (id == QOR_KEYS_VOLUME || id == QOR_KEYS_SCALE || id == QOR_KEYS_POSITION) {
      if (auto* l = ReadKeys<qorPointKeyList>(bridge, of, id))
        for (const auto& k : *l)
          if (test(k.pos, k.Src, id)) return kHitMarker;
    } else if (id == QOR_KEYS_VIDEO_POSITION) {
      if (auto* l = ReadKeys<qorRectKeyList>(bridge, of, id))
        for (const auto& k : *l)
          if (test(k.pos, k.Src, id)) return kHitMarker;
    } else {
      if (auto* l = ReadKeys<qorValueKeyList>(bridge, of, id))
        for (const auto& k : *l)
          if (test(k.pos, k.Src, id)) return kHitMarker;
    }
  }
  return kHitMove;
}

int64_t CViewItemBase::NearestKeyTime(int64_t time) {
  // INT64_MAX means no key: the view is unselected, has no item or has no keys in range.
  if (!selected) return INT64_MAX;
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return INT64_MAX;
  int64_t best = INT64_MAX;
  uint64_t bestDistance = UINT64_MAX;
  auto consider = [&](int64_t pos) {
    if (pos < in || pos > out) return;
    // A media position becomes movie time: start 10000, in 2000 and pos 3500 give 11500.
    const int64_t t = pos + start - in;
    const uint64_t d = t > time ? (uint64_t)(t - time) : (uint64_t)(time - t);
    // The nearest key by absolute distance wins; on a tie the first one found is kept.
    if (d < bestDistance) {
      bestDistance = d;
      best = t;
    }
  };
  void* mask = nullptr;
  bridge->GetParam(item, QOR_PARAM_MASK, nullptr, nullptr, &mask);
  for (void* of : {item, mask}) {
    if (!of) continue;
    for (int32_t id : keyLists) {
      if (id == QOR_KEYS_VOLUME || id == QOR_KEYS_SCALE || id == QOR_KEYS_POSITION) {
        if (auto* l = ReadKeys<qorPointKeyList>(bridge, of, id))
          for (const auto& k : *l) consider(k.pos);
      } else if (id == QOR_KEYS_VIDEO_POSITION) {
        if (auto* l = ReadKeys<qorRectKeyList>(bridge, of, id))
          for (const auto& k : *l) consider(k.pos);
      } else if (auto* l = ReadKeys<qorValueKeyList>(bridge, of, id)) {
        for (const auto& k : *l) consider(k.pos);
      }
    }
  }
  return best;
}

double CViewItemBase::TriangleArea(double ax, double ay, double bx, double by, double cx, double cy) {
  const double a = std::hypot(bx - cx, by - cy), b = std::hypot(ax - cx, ay - cy), c = std::hypot(ax - bx, ay - by);
  // Heron's formula in the form 16·area²; a non-positive product (a flat triangle) gives 0.
  const double p = (a + b + c) * (a + b - c) * (a + c - b) * (b + c - a);
  return p > 0 ? std::sqrt(p) / 4 : 0.0;
}

bool CViewItemBase::PointInTriangle(float x, float y, const float* t) {
  if (!t) return false;
  const double A = TriangleArea(t[0], t[1], t[2], t[3], t[4], t[5]);
  const double a1 = TriangleArea(x, y, t[2], t[3], t[4], t[5]);
  const double a2 = TriangleArea(t[0], t[1], x, y, t[4], t[5]);
  const double a3 = TriangleArea(t[0], t[1], t[2], t[3], x, y);
  const double sum = a1 + a2 + a3;
  // The point is inside when the three part areas add up to the whole within 0.5%; a sum of 0
  // counts as outside.
  return sum > 0 && A * 1.005 >= sum;
}

CViewItemBase* CViewItemBase::HitTestCanvas(float x, float y) {
  if (type == kTypeAudio || type == kTypeTransition || !item) return nullptr;
  CViewEngn* bridge = Bridge();
  if (!bridge) return nullptr;
  float v[12] = {0};
  // Twelve floats may be written, but only the first eight (four corners) are used.
  int64_t count = 12;
  int32_t mode = type;
  if (bridge->GetParam(item, QOR_PARAM_VERTICES, &mode, &count, v) != kOk) return nullptr;
  // The y of each corner changes sign before the test.
  for (int32_t i = 1; i < 8; i += 2) v[i] = -v[i];
  // The quad is split along the diagonal from its first to its third corner into two triangles.
  const float abc[6] = {v[0], v[1], v[2], v[3], v[4], v[5]};
  const float acd[6] = {v[0], v[1], v[4], v[5], v[6], v[7]};
  return PointInTriangle(x, y, abc) || PointInTriangle(x, y, acd) ? this : nullptr;
}
