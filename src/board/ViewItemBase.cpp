#include "board/ViewItemBase.h"

#include <algorithm>
#include <climits>

#include "board/BoardFill.h"
#include "board/BoardMath.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"

using namespace qor;

CViewItemBase::CViewItemBase(CViewBoardTrack* owner, CViewInst* state) : CViewBase(state), row(owner) {
  SetName("CViewItemBase");
}

CViewItemBase::~CViewItemBase() {
  if (inst) inst->RemoveSelected(this);
}

CViewEngn* CViewItemBase::Bridge() { return row ? row->Bridge() : nullptr; }

uint32_t CViewItemBase::KindColor(int32_t kind) {
  switch (kind) {
    case kTypeVideo:
      return 0xFF8A6A3C;
    case kTypeAudio:
      return 0xFF5A7D2E;
    case kTypeImage:
      return 0xFF9A4E7A;
    case kTypeSubtitle:
      return 0xFF2A7AB0;
    case kTypeFilter:
      return 0xFF8C8C2E;
    case kTypeEffect:
      return 0xFF3A8C8C;
    case kTypeTransition:
      return 0xFF707070;
    default:
      return 0xFF6A4A8A;
  }
}

int32_t CViewItemBase::InitFromEngine(void* engineItem) {
  if (!engineItem) return kErrArg;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  item = engineItem;
  int32_t v = 0;
  if (bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &v, nullptr, nullptr) == kOk) type = v;
  int64_t t = 0;
  if (bridge->GetParam(item, QOR_TIME_MEDIA_POS, nullptr, &t, nullptr) == kOk) mediaIn = t;
  t = 0;
  if (bridge->GetParam(item, QOR_TIME_MEDIA_END, nullptr, &t, nullptr) == kOk) mediaOut = t;
  t = 0;
  if (bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &t, nullptr) == kOk) position = t;
  t = position;
  if (bridge->GetParam(item, QOR_TIME_MOVIE_END, nullptr, &t, nullptr) == kOk) end = t;
  if (end < position) end = position;
  v = 0;
  if (bridge->GetParam(item, QOR_PARAM_ITEM_MEDIA, &v, nullptr, nullptr) == kOk) mediaKind = v;
  const char* text = nullptr;
  name.clear();
  if (bridge->GetParam(item, QOR_PARAM_ITEM_NAME, nullptr, nullptr, &text) == kOk && text && *text) {
    name = text;
  } else {
    text = nullptr;
    if (bridge->GetParam(item, QOR_PARAM_FILE_NAME, nullptr, nullptr, &text) == kOk && text) {
      const char* slash = strrchr(text, '/');
      name = slash ? slash + 1 : text;
    }
  }
  SetDirty(false);
  if (row) row->SetDirty(false);
  return kOk;
}

int32_t CViewItemBase::GetRowHeight() { return CViewBoardTrack::RowHeightForType(type); }

void CViewItemBase::UpdateBody() {
  if (!inst) return;
  int64_t from = position, to = end;
  if (trimMode == kHitStart) from += trimDelta;
  if (trimMode == kHitEnd) to += trimDelta;
  if (trimMode == kHitShift) {
    // The place stays; only the media moves.
  }
  const double scale = inst->zoom;
  const int64_t margin = inst->trackInset;
  int64_t x, w;
  if (from < inst->viewStart) {
    x = margin;
    w = board::MsToPixels(to - inst->viewStart, scale);
  } else {
    x = margin + board::MsToPixels(from - inst->viewStart, scale);
    w = board::MsToPixels(to - from, scale);
  }
  if (moving) x += moveDx;
  if (w < 0) w = 0;
  bodyX = (int32_t)board::ClampPixels(x);
  bodyWidth = (int32_t)board::ClampPixels(w);
}

int32_t CViewItemBase::DrawOnRow(AVFrame* rowBitmap, bool full) {
  if (!rowBitmap) return kErrArg;
  UpdateBody();
  const int32_t W = rowBitmap->width, H = rowBitmap->height;
  int64_t left = bodyX, right = (int64_t)bodyX + bodyWidth;
  if (right <= 0 || left >= W || H < 8) return 0;
  const int32_t top = 2, bottom = std::min(H - 3, GetRowHeight() - 3);
  qorRect r = {(int32_t)std::max<int64_t>(left, 0), top, (int32_t)std::min<int64_t>(right, W), bottom};
  if (r.right - r.left < 1 || r.bottom <= r.top) return 0;
  if (full) {
    const int32_t radius = r.right - r.left >= 8 ? 4 : 0;
    const uint32_t color = KindColor(type);
    if (radius > 0 && (color >> 24) == 0xFF) {
      // Only the rounded ends need the per-pixel edge; the opaque middle is a
      // plain fill (the same pixels, several times cheaper on long bodies).
      qorRect end = {r.left, r.top, r.left + 2 * radius, r.bottom};
      FrameFillRoundRect(rowBitmap, color, &end, radius);
      end = {r.right - 2 * radius, r.top, r.right, r.bottom};
      FrameFillRoundRect(rowBitmap, color, &end, radius);
      const qorRect middle = {r.left + radius, r.top, r.right - radius, r.bottom};
      board::FillRect(rowBitmap, color, &middle);
    } else {
      FrameFillRoundRect(rowBitmap, color, &r, radius);
    }
    if (r.right - r.left > 24 && !name.empty() && inst && inst->painter) {
      qorRect textRect = {r.left + 6, r.top + 2, r.right - 4, std::min(r.top + 22, r.bottom)};
      inst->painter->DrawTextRaw(rowBitmap, name.c_str(), &textRect, 0xFFEEEEEE, 12, 1 | 0x20, nullptr, true);
    }
  }
  if (selected && r.right - r.left >= 4) FrameDrawRoundRect(rowBitmap, 0xFFFFFFFF, &r, 4, 2);
  dirty = false;
  return 0;
}

int32_t CViewItemBase::HitTestItem(int32_t x, int32_t) {
  UpdateBody();
  const int32_t left = bodyX, right = bodyX + bodyWidth;
  const int32_t toStart = x - left, toEnd = right - x;
  if (toStart < kEdgeGrab || toEnd < kEdgeGrab) return toStart <= toEnd ? kHitStart : kHitEnd;
  if (type == kTypeVideo && inst && inst->controlDown) return kHitShift;
  return kHitMove;
}

CViewItemBase* CViewItemBase::HitChild(int32_t, int32_t) { return this; }

int32_t CViewItemBase::SetSelected(bool value) {
  if (value && row && row->IsLocked()) return kErrState;
  selected = value;
  if (value && inst) inst->SetCurrentItem(item, 0, 0);
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->SetParam(item, QOR_FLAG_SELECTED, value ? 1 : 0, 0, nullptr, true);
  dirty = true;
  if (row) row->SetDirty(false);
  return kOk;
}

int32_t CViewItemBase::OnTrim(int32_t code, int64_t value, int32_t mode, int32_t, int32_t) {
  CViewEngn* bridge = Bridge();
  if (code == kMouseLDown) {
    trimDelta = 0;
    trimMode = mode;
    if (bridge && item) bridge->SetParam(item, QOR_TIME_TRIMMING, 1, 0, nullptr, false);
    return 0;
  }
  if (trimMode == 0) return 0;
  if (value != INT_MAX) {
    // Keep at least one frame (a millisecond without a frame grid) and
    // never trim before the media's or the timeline's start.
    const int64_t frame = inst && inst->frameDuration >= 1000 ? inst->frameDuration / 1000 : 1;
    int64_t d = value;
    if (trimMode == kHitStart) {
      d = std::max(d, -mediaIn);
      d = std::max(d, -position);
      d = std::min(d, (end - position) - frame);
    } else if (trimMode == kHitEnd) {
      d = std::max(d, -((end - position) - frame));
    } else if (trimMode == kHitShift) {
      d = std::max(d, -mediaIn);
    }
    trimDelta = d;
    dirty = true;
    if (row) row->SetDirty(false);
    return 0;
  }
  // The end of the drag: write the result.
  const int32_t mode0 = trimMode;
  const int64_t d = trimDelta;
  trimMode = 0;
  trimDelta = 0;
  int32_t changed = 0;
  if (bridge && item && d != 0) {
    if (mode0 == kHitStart) {
      int64_t start = position + d;
      changed = bridge->SetParam(item, QOR_TIME_MEDIA_POS, 1, mediaIn + d, &start, true) == kOk ? 1 : 0;
    } else if (mode0 == kHitEnd) {
      changed = bridge->SetParam(item, QOR_TIME_MEDIA_END, 1, mediaOut + d, nullptr, true) == kOk ? 1 : 0;
    } else if (mode0 == kHitShift) {
      changed =
          bridge->SetParam(item, QOR_TIME_MEDIA_RANGE, (int32_t)(mediaOut - mediaIn), mediaIn + d, nullptr, true) == kOk
              ? 1
              : 0;
    }
  }
  if (bridge && item) bridge->SetParam(item, QOR_TIME_TRIMMING, 0, 0, nullptr, false);
  if (item) InitFromEngine(item);
  return changed;
}

int32_t CViewItemBase::OnMove(CViewItemBase*, int32_t, int32_t dx, int32_t) {
  moveDx = dx == INT_MAX ? 0 : dx;
  dirty = true;
  return 0;
}
