/*
 * Draws and edits the time strip of the one selected vector shape on a video clip, as an attached
 * item view that shares its parent clip's engine item. OnItemUpdate rebuilds the list of the
 * clip's shapes at the play head and takes the first selected one as current. Refresh reads that
 * shape's duration, in and out points into the view's fields and turns them into a pixel span that
 * Paint and HitZone use. A move keeps a snapshot from its first step and writes the shifted in and
 * out points only on the closing step, while a trim borrows the base class's logic by pointing
 * item at the shape.
 */
#include "board/ViewItemShape.h"

#include <algorithm>

#include "board/ViewBoardTrack.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {
// Answered when no shape is current, or the view lacks its state or parent clip.
constexpr int32_t kNotAvail = (int32_t)0x80100008;
// Width in pixels of each edge's grab zone in HitZone.
constexpr int32_t kEdgeZone = 5;
}  // namespace

CViewItemShape::CViewItemShape(CViewItemBase* video, CViewInst* state)
    : CViewItemEvent(video, video ? video->GetItem() : nullptr, state) {
  // No icon is passed; the body colour comes from the image-media key, with the given default.
  SetLook("CViewItemShape", "boardMediaImage", 0xFFD58832, nullptr);
  type = kTypeShape;
}

int32_t CViewItemShape::OnItemUpdate(void*) {
  // The list and the count are rebuilt from scratch on each call, so a shape the engine dropped
  // never lingers as current.
  shapes.clear();
  current = nullptr;
  count = 0;
  CViewEngn* bridge = Bridge();
  if (bridge && item && inst) {
    int64_t at = inst->playPos;
    bridge->GetParam(item, QOR_PARAM_SHAPE_LIST, nullptr, &at, &shapes);
    for (CShapeItem* s : shapes)
      if (bridge->GetParam(s, QOR_FLAG_SELECTED, nullptr, nullptr, nullptr) == kOk) {
        // The first selected shape in list order becomes current; counting goes on past it, so two
        // or more selected shapes leave the strip unselected and unpainted.
        if (!current) current = s;
        ++count;
      }
  }
  MarkSelected(count == 1);
  return 0;
}

int32_t CViewItemShape::OnAppEvent(int32_t, int32_t) { return OnItemUpdate(nullptr); }

int32_t CViewItemShape::OnItemParam(void* of, int32_t, int64_t) {
  // Only parameter changes of the current shape repaint the strip.
  if (of && of == current) dirty = true;
  return 0;
}

// (72 - 32) / 2 = 20 pixels.
int32_t CViewItemShape::GetRowHeight() { return (kClipRowHeight - kBaseRowHeight) / 2; }

int32_t CViewItemShape::Refresh(AVFrame* rowBitmap) {
  if (!current || !inst || !parentVideo) return kNotAvail;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  int64_t length = 0, pos = start;
  bridge->GetParam(current, QOR_PARAM_MEDIA_DUR, nullptr, &length, nullptr);
  bridge->GetParam(current, QOR_TIME_MEDIA_POS, nullptr, &in, nullptr);
  bridge->GetParam(current, QOR_TIME_MEDIA_END, nullptr, &out, nullptr);
  mediaLength = length;
  // During a drag (movePos set), start keeps its dragged value instead of the engine's position.
  if (movePos < 0) bridge->GetParam(current, QOR_TIME_MOVIE_POS, nullptr, &pos, nullptr);
  start = pos;
  // The strip spans the part of the shape's range that lies on the clip,
  // cut at the visible range like any item.
  const double T = Scale();
  // Example with Scale() 1000, viewStart 0, the clip at 0..10000, start 2000 and length 5000: from
  // 2000, to 7000, x = kEdge + 2 and width 5.
  const int64_t from = std::max(start, parentVideo->GetPosition());
  const int64_t to = std::min(start + std::max<int64_t>(0, length), parentVideo->GetMovieEnd());
  const int64_t left = std::max(from, inst->viewStart);
  int64_t x = kEdge + (int64_t)((double)(left - inst->viewStart) / T);
  int64_t w = to > left ? (int64_t)((double)(to - left) / T + 0.5) : 0;
  // The width is cut so that the strip never runs past the right border of the row bitmap.
  if (rowBitmap) w = std::max<int64_t>(0, std::min<int64_t>(w, rowBitmap->width - x));
  bodyX = (int32_t)std::min<int64_t>(x, INT32_MAX);
  bodyWidth = (int32_t)std::min<int64_t>(w, INT32_MAX);
  return 0;
}

int32_t CViewItemShape::Paint(AVFrame* rowBitmap, bool) {
  // Nothing is drawn unless exactly one shape is selected and the parent clip is selected too.
  if (count != 1 || !current || !parentVideo || !parentVideo->IsSelected()) return 0;
  if (!rowBitmap || !rowBitmap->data[0]) return kErrArg;
  Refresh(rowBitmap);
  const int32_t strip = GetRowHeight();
  if (bodyWidth <= 0 || strip <= 2 || rowBitmap->height < strip) return 0;
  AVFrame* band = av_frame_alloc();
  if (!band) return kErrFailed;
  // The band starts strip pixels above the row's bottom and is two pixels shorter, leaving a
  // two-pixel gap at the bottom edge.
  if (FrameGetSubFrame(rowBitmap, bodyX, rowBitmap->height - strip, bodyWidth, strip - 2, band) == kOk) {
    qorRect all = {0, 0, band->width, band->height};
    FrameFillRect(band, bodyColor, &all);
    DrawValueKeys(band, current, QOR_KEYS_ALPHA);
    DrawValueKeys(band, current, QOR_KEYS_ANGLE);
    DrawPointKeys(band, current, QOR_KEYS_SCALE);
    DrawPointKeys(band, current, QOR_KEYS_POSITION);
    DrawSelection(band, true, strip - 2);
  }
  av_frame_free(&band);
  dirty = false;
  return 0;
}

int32_t CViewItemShape::HitZone(int32_t x, int32_t y) {
  if (count != 1 || !current) return 0;
  Refresh(nullptr);
  if (x >= bodyX && x < bodyX + kEdgeZone) return kHitStart;
  const int32_t right = bodyX + bodyWidth;
  // The end zone is shifted three pixels left: it covers x from right - 8 up to right - 4.
  if (x + 3 >= right - kEdgeZone && x + 3 < right) return kHitEnd;
  (void)y;
  return kHitMove;
}

int32_t CViewItemShape::OnTrim(int32_t code, int64_t d, int32_t zone) {
  if (!current) return kNotAvail;
  // The common trim works on the view's engine item: the shape, for the
  // time of the call.
  void* clip = item;
  item = current;
  const int32_t r = CViewItemBase::OnTrim(code, d, zone);
  item = clip;
  return r;
}

int32_t CViewItemShape::OnMove(AVFrame*, int32_t, int32_t dx, int32_t) {
  if (!current || !inst) return kNotAvail;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  // kEndStep as dx closes the drag. For example, movePos 2000, in 500, out 3000 and a final start
  // of 3000 write in 1500 and out 4000.
  if (dx == (int32_t)kEndStep) {
    if (movePos >= 0) {
      // The shape's in and out points move by the distance dragged.
      bridge->SetParam(current, QOR_TIME_MEDIA_POS, 0, start + moveIn - movePos, nullptr, true);
      bridge->SetParam(current, QOR_TIME_MEDIA_END, 0, start + moveOut - movePos, nullptr, true);
    }
    // The snapshot is cleared even when no move step came, so the next drag takes a fresh one.
    movePos = moveIn = moveOut = -1;
    dirty = true;
    return 0;
  }
  // The first step reads the shape's times afresh and keeps them as the base that every later step
  // measures dx from.
  if (movePos < 0) {
    Refresh(nullptr);
    movePos = start;
    moveIn = in;
    moveOut = out;
  }
  // Each step places start at the base plus dx pixels turned into time, clamped at zero.
  start = std::max<int64_t>(0, movePos + (int64_t)((double)dx * Scale()));
  dirty = true;
  return 0;
}
