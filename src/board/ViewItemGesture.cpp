// What an item view does while the user drags it, its edges, its content or
// one of its markers: the new times from the drag, snapping, clamping and
// refusals, and the engine writes (through the bridge) in their order.
#include <algorithm>
#include <climits>
#include <cmath>

#include "board/BoardMath.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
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
constexpr int32_t kNotAvail = (int32_t)0x80100008;
constexpr int32_t kRefused = (int32_t)0x80100001;
}  // namespace

// The gap in time is divided by Scale() and truncated to whole pixels before it is compared. For
// example, a gap of 450 with Scale() 100 gives 4.5, which becomes 4 and is then tested against
// kSnapPixels.
bool CViewItemBase::WithinSnap(int64_t a, int64_t b) const {
  const int64_t d = a > b ? a - b : b - a;
  return (int64_t)((double)d / Scale()) <= kSnapPixels;
}

// An attached view has no area of its own and uses its clip's area. With no area at all the answer
// is 0, which callers test with WithinSnap like any other candidate.
int64_t CViewItemBase::SnapNearest(int64_t time, int64_t extra, bool withPlayHead) {
  CViewBoardMovie* area = Area();
  if (!area && parentVideo) area = parentVideo->Area();
  return area ? area->SnapCandidate(this, time, extra, withPlayHead) : 0;
}

int32_t CViewItemBase::OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) {
  if (!inst) return kErrState;
  // The end step snaps the start once more. An attached view writes its movie position only when
  // dy is not kEndStep as well. Clearing memoStart lets the next drag take a fresh origin.
  if (dx == (int32_t)kEndStep) {
    start = inst->SnapTime(start);
    if (parentVideo && dy != (int32_t)kEndStep)
      if (CViewEngn* bridge = Bridge()) bridge->SetParam(item, QOR_TIME_MOVIE_POS, 0, start, nullptr, true);
    memoStart = -1;
    dirty = true;
    return 0;
  }
  // Every step is measured from where the drag began, so each step recomputes from memoStart
  // instead of adding to the last step.
  if (memoStart < 0) {
    memoStart = start;
    moveOrigin = start;
  }
  // For example, memoStart 1000, dx -3 and zoom 250 give a candidate of 250.
  const int64_t candidate = memoStart + (int64_t)((double)dx * inst->zoom);
  // The first item of a chain that already sits at 0 does not move left.
  bool hold = false;
  if (dx < 0 && row) {
    CViewEngn* bridge = Bridge();
    void* first = nullptr;
    void* at = item;
    // The walk follows QOR_PARAM_ITEM_PREV back to the chain's head. It stops on an error, a null
    // link or a self-link, and the guard ends a cycle after 100000 steps.
    for (int32_t guard = 0; bridge && at && guard < 100000; ++guard) {
      void* prev = nullptr;
      if (bridge->GetParam(at, QOR_PARAM_ITEM_PREV, nullptr, nullptr, &prev) != kOk || !prev || prev == at) break;
      first = prev;
      at = prev;
    }
    if (first) {
      CViewItemBase* fv = row->FindByEngineItem(first);
      if (fv && fv->GetPosition() <= 0) hold = true;
    }
  }
  // When held, start keeps its last value. Otherwise a negative candidate is clamped to 0.
  if (!hold) start = std::max<int64_t>(0, candidate);
  // The start tries to snap first. Only if it is out of range does the end try, and then start is
  // set so the end lands on the snap point. For example, an end of 5000 snapping to 5100 with
  // duration 4000 gives a start of 1100.
  if (inst->adsorbPos) {
    const int64_t s = SnapNearest(start, 0, true);
    if (WithinSnap(s, start)) {
      start = s;
    } else {
      const int64_t e = GetMovieEnd();
      const int64_t s2 = SnapNearest(e, 0, true);
      if (WithinSnap(s2, e)) start = std::max<int64_t>(0, s2 - GetMovieDuration());
    }
  }
  if (parentVideo) y += attachedYOffset;
  if (!dragBitmap) {
    dirty = true;
    UpdateBody();
    return 0;
  }
  // The row-high strip is clamped into the drag bitmap. If the bitmap is shorter than a row, the
  // upper bound goes negative and the strip starts at 0.
  const int32_t band = std::max(0, std::min(dy + y, dragBitmap->height - rowHeight));
  AVFrame* layer = av_frame_alloc();
  if (layer && FrameGetSubFrame(dragBitmap, 0, band, dragBitmap->width, rowHeight, layer) == kOk) Paint(layer, true);
  // av_frame_free accepts a null frame, so this also runs when the allocation failed.
  av_frame_free(&layer);
  return 0;
}

int32_t CViewItemBase::MoveTo(CViewItemBase* target) {
  if (!parentVideo) return kNotAvail;
  memoStart = -1;
  CViewEngn* bridge = Bridge();
  if (!bridge || !inst) return kErrState;
  // Dropping on the view's own clip, or on anything attached to it, only rewrites the position.
  // Any other clip is refused.
  if (target) {
    if (target->GetParentVideo()) target = target->GetParentVideo();
    if (target != parentVideo) return kRefused;
    start = inst->SnapTime(start);
    bridge->SetParam(item, QOR_TIME_MOVIE_POS, 0, start, nullptr, true);
    return 0;
  }
  CViewBoardMovie* area = parentVideo->Area();
  // The row under the pointer (the active one), else the last row.
  CViewBoardTrack* dest = area ? area->ActiveRow() : nullptr;
  if (!dest && area && !area->Rows().empty()) dest = area->Rows().back();
  if (!dest) return kRefused;
  // A row with no engine track is given one, looked up by its id, before the detach refers to that
  // id.
  if (!dest->GetEngineTrack()) dest->SetEngineTrack(bridge->GetTrack(dest->GetTrackId()));
  // If the engine refuses the detach, the view stays attached and nothing on the view side
  // changes.
  if (bridge->SetParam(parentVideo->GetItem(), QOR_PARAM_DETACH, dest->GetTrackId(), start, item, true) != kOk)
    return 0;
  // The view leaves its clip's list and the clip's row before it joins dest. The position is
  // written after the append, and then dest sorts its items.
  CViewItemBase* formerParent = parentVideo;
  formerParent->RemoveAttached(this);
  if (formerParent->GetTrack()) formerParent->GetTrack()->Relayout();
  parentVideo = nullptr;
  SetTrack(dest);
  dest->AppendItemView(this);
  bridge->SetParam(item, QOR_TIME_MOVIE_POS, 0, start, nullptr, true);
  dest->SortItems(false);
  return 0;
}

int32_t CViewItemBase::OnTrim(int32_t code, int64_t d, int32_t zone, int32_t, int32_t) {
  // A press resets every memo, so the first step records new origins.
  if (code == kMouseLDown && d != kEndStep) {
    // The press: the gesture starts with its first step.
    trimStarted = false;
    memoIn = memoOut = memoStart = memoPlay = -1;
    return 0;
  }
  if (d == kEndStep) {
    // A press and release with no step between them writes nothing and reports no change.
    if (!trimStarted) return 0;
    trimStarted = false;
    // A view whose parts (sentences) changed answers 1 at the end.
    const int32_t ended = OnTrim(code, d, zone);
    Refresh(nullptr);
    const bool changed = ended == 1 || in != trimFromIn || out != trimFromOut || start != trimFromStart ||
                         repeatFactor != trimFromFactor;
    return changed ? 1 : 0;
  }
  if (!trimStarted) {
    trimStarted = true;
    trimFromIn = in;
    trimFromOut = out;
    trimFromStart = start;
    trimFromFactor = repeatFactor;
  }
  const int32_t r = OnTrim(code, d, zone);
  // During steps a positive inner result becomes 0, and errors pass through.
  return r > 0 ? 0 : r;
}

int32_t CViewItemBase::OnTrim(int32_t, int64_t d, int32_t zone) {
  if (!selected || (parentVideo && type == kTypeVideo)) return kNotAvail;
  CViewEngn* bridge = Bridge();
  if (!bridge || !inst || !item) return kErrState;
  if (d == kEndStep) {
    bridge->SetParam(item, QOR_PARAM_TRIM_ACTIVE, 0, 0, nullptr, false);
    // With the overlap flag set, the shift is applied twice. For example, memoStart 1000 and start
    // 1200 give 1400.
    if (type == kTypeTransition && memoStart >= 0) {
      int32_t overlap = 0;
      bridge->GetParam(item, QOR_PARAM_SWITCH_FLAG, &overlap, nullptr, nullptr);
      if (overlap) start = 2 * start - memoStart;
    }
    start = inst->SnapTime(start);
    in = inst->SnapTime(in);
    if (zone == kHitStart) {
      // Kinds whose left edge shortens the item from its out point write
      // that out point too: the in point alone would keep the old length.
      if (!MovesInPoint() && type != kTypeTransition) bridge->SetParam(item, QOR_TIME_MEDIA_END, 1, out, nullptr, true);
      // The start goes to the engine together with the in point.
      int64_t s = start;
      bridge->SetParam(item, QOR_TIME_MEDIA_POS, 1, in, &s, true);
    } else if (zone == kHitEnd) {
      // A repeated item writes its repeat factor in place of an out point.
      if (repeatCount > 0) {
        double f = repeatFactor;
        bridge->SetParam(item, QOR_PARAM_REPEAT, repeatCount, 0, &f, true);
      } else {
        bridge->SetParam(item, QOR_TIME_MEDIA_END, 1, out, nullptr, true);
      }
    } else {
      // The range length is capped at INT32_MAX because that argument is 32-bit.
      bridge->SetParam(item, QOR_TIME_MEDIA_RANGE, (int32_t)std::min<int64_t>(INT32_MAX, out - in), in, nullptr, true);
    }
    memoIn = memoOut = memoStart = memoPlay = -1;
    dirty = true;
    return 0;
  }
  bridge->SetParam(item, QOR_PARAM_TRIM_ACTIVE, 1, 0, nullptr, false);
  if (memoStart < 0) memoStart = start;
  // t is the dragged edge in movie time. For the end it is memoStart plus the current length
  // (movie duration when repeated, else memoOut - in) plus d. When t snaps, d is solved back from
  // the same formula. For example, memoStart 1000, in 200, memoOut 3200 and d 90 give t 4090; a
  // snap to 4100 makes d 100.
  if (inst->adsorbPos) {
    if (memoPlay < 0) memoPlay = inst->playPos;
    int64_t t = memoStart + d;
    if (zone == kHitEnd) {
      if (repeatCount > 0) {
        if (memoOut < 0) memoOut = GetMovieDuration();
        t = memoStart + memoOut + d;
      } else {
        if (memoOut < 0) memoOut = out;
        t = memoOut + memoStart + d - in;
      }
    }
    const int64_t s = SnapNearest(t, memoPlay, false);
    if (WithinSnap(s, t)) {
      if (zone == kHitStart)
        d = s - memoStart;
      else if (zone == kHitEnd)
        d = repeatCount > 0 ? s - memoOut - memoStart : s + in - memoOut - memoStart;
    }
  }
  if (zone == kHitStart) {
    int64_t applied;
    if (MovesInPoint()) {
      if (memoIn < 0) memoIn = in;
      // The in point is clamped to [0, out - minLength] and then to 0 again in case out -
      // minLength is negative. applied is the step actually taken, so start moves by the same
      // amount. For example, memoIn 500 and d -800 give in 0, applied -500.
      int64_t next = std::max<int64_t>(0, memoIn + d);
      next = std::min(next, out - minLength);
      next = std::max<int64_t>(0, next);
      applied = next - memoIn;
      in = next;
    } else {
      if (memoOut < 0) memoOut = out;
      const int64_t next = memoOut - (type == kTypeTransition ? 2 * d : d);
      // Too short: refused; the last accepted step stays.
      if (next < minLength) return kRefused;
      out = next;
      applied = d;
    }
    start = memoStart + applied;
    bridge->SetParam(item, QOR_TIME_MEDIA_POS, 1, in, nullptr, true);
    if (!MovesInPoint()) bridge->SetParam(item, QOR_TIME_MEDIA_END, 0, out, nullptr, true);
  } else if (zone == kHitEnd) {
    if (repeatCount > 0) {
      if (memoOut < 0) memoOut = GetMovieDuration();
      const int64_t m = out - in;
      // A length that would vanish or turn negative is refused, as is a
      // media duration that cannot divide.
      if (m <= 0 || memoOut + d < minLength) return kRefused;
      // The factor is the new total length over the media length of one pass. For example, memoOut
      // 6000, d 1000 and m 2000 give 3.5.
      repeatFactor = (double)(memoOut + d) / (double)m;
      double f = repeatFactor;
      bridge->SetParam(item, QOR_PARAM_REPEAT, repeatCount, 0, &f, true);
    } else {
      if (memoOut < 0) memoOut = out;
      int64_t dd = d;
      if (type == kTypeTransition) dd = 2 * d;
      int64_t next = memoOut + dd;
      // Too short: refused; the last accepted step stays.
      if (next < minLength) return kRefused;
      // mediaLength caps out when it is known, but in + minLength is applied last, so it wins when
      // the two conflict.
      if (mediaLength > 0) next = std::min(next, mediaLength);
      next = std::max(next, in + minLength);
      out = next;
      // start moves back by half the change of out. For example, memoStart 1000, memoOut 400 and
      // out 600 give start 900.
      if (type == kTypeTransition) start = memoStart - (out - memoOut) / 2;
      bridge->SetParam(item, QOR_TIME_MEDIA_END, 0, out, nullptr, true);
    }
  } else if (zone == kHitShift) {
    if (memoIn < 0) memoIn = in;
    if (memoOut < 0) memoOut = out;
    // k is how far the range moves toward earlier media. Moving later stops where out reaches
    // mediaLength, and moving earlier stops where in reaches 0. For example, memoIn 300 and d 500
    // give k 300, so in becomes 0.
    const int64_t k = d < 1 ? std::max(d, memoOut - mediaLength) : std::min(d, memoIn);
    in = memoIn - k;
    out = memoOut - k;
    bridge->SetParam(item, QOR_TIME_MEDIA_RANGE, (int32_t)std::min<int64_t>(INT32_MAX, out - in), in, nullptr, true);
    const int64_t play = inst->playPos;
    // playPos is bumped by one before SetPlayPos asks for the same time, so the stored position
    // differs from the requested one when the call runs.
    inst->playPos = play + 1;
    inst->SetPlayPos(play, 0, 0);
  }
  dirty = true;
  UpdateBody();
  return 0;
}

int32_t CViewItemBase::DragStartEdge(int32_t code, int64_t d, int32_t zone) {
  // Only the left edge of a selected view takes this path. Every other drag goes to OnTrim.
  if (zone != kHitStart || !selected) return OnTrim(code, d, zone);
  CViewEngn* bridge = Bridge();
  if (!bridge || !inst || !item) return kErrState;
  if (d == kEndStep) {
    start = inst->SnapTime(start);
    // This end writes the out point and the movie position, not the media in point that OnTrim
    // writes.
    bridge->SetParam(item, QOR_TIME_MEDIA_END, 0, out, nullptr, true);
    bridge->SetParam(item, QOR_TIME_MOVIE_POS, 1, start, nullptr, true);
    memoIn = memoOut = memoStart = -1;
    return 0;
  }
  if (memoStart < 0) memoStart = start;
  if (inst->adsorbPos) {
    const int64_t t = memoStart + d;
    const int64_t s = SnapNearest(t, 0, false);
    if (WithinSnap(s, t)) d = s - memoStart;
  }
  // The start moves by d and out shrinks by the same amount, never below minLength. For example,
  // memoOut 3000 and d 500 give out 2500. A repeated item changes nothing here but is still
  // redrawn.
  if (repeatCount == 0) {
    if (memoOut < 0) memoOut = out;
    out = std::max<int64_t>(minLength, memoOut - d);
    start = memoStart + d;
    bridge->SetParam(item, QOR_TIME_MEDIA_END, 0, out, nullptr, true);
  }
  dirty = true;
  UpdateBody();
  // The board's parent is redrawn at once rather than waiting for the next pass.
  if (CViewBoardMovie* area = Area())
    if (CViewBase* b = area->GetParent()) b->Draw(true);
  return 0;
}

int32_t CViewItemBase::DragMarker(int64_t d) {
  if (!selected || d == 0) return kNotAvail;
  // Steps only move the local markerTime from where the marker was grabbed; the engine gets the
  // move at the end.
  if (d != kEndStep) {
    markerTime = markerGrabbed + d;
    dirty = true;
    return 0;
  }
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return 0;
  int64_t pair[2] = {markerTime, markerIdentity};
  // If the item refuses the key move, the same move is tried on its mask item when it has one.
  if (bridge->SetParam(item, QOR_KEYS_MOVE, markerList, markerTime, pair, true) != kOk) {
    void* mask = nullptr;
    if (bridge->GetParam(item, QOR_PARAM_MASK, nullptr, nullptr, &mask) == kOk && mask)
      bridge->SetParam(mask, QOR_KEYS_MOVE, markerList, markerTime, pair, true);
  }
  return 0;
}

int32_t BoardShiftSelected(CViewBoardMovie* area, int64_t delta) {
  if (!area || delta == 0) return 0;
  CViewEngn* bridge = area->Bridge();
  if (!bridge) return kErrState;
  // The position comes from the engine, not from the view's start, and an item whose read fails is
  // skipped.
  for (CViewBoardTrack* row : area->Rows())
    for (CViewItemBase* v : row->Items()) {
      if (!v->IsSelected() || !v->GetItem()) continue;
      int64_t s = 0;
      if (bridge->GetParam(v->GetItem(), QOR_TIME_MOVIE_POS, nullptr, &s, nullptr) != kOk) continue;
      bridge->SetParam(v->GetItem(), QOR_TIME_MOVIE_POS, 0, s + delta, nullptr, true);
    }
  return 0;
}
