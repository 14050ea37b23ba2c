/*
 * Draws the scroll bar under the board and turns presses on it into new view starts for the shared
 * board state in `inst`. Each draw recomputes the thumb from the duration, view stretch and zoom,
 * and keeps it so the mouse handlers can hit-test against it. A press on the thumb records the
 * start, span and x at that moment and sets the board gesture; moves then scroll relative to that
 * press. A release beside the thumb pages, and a release on an end button steps. Every scroll goes
 * through ScrollTo, which snaps the start, tells the engine and redraws the board.
 */
#include "board/ViewBoardScroll.h"

#include <algorithm>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "core/FrameDraw.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
constexpr int32_t kModeScroll = 7;
constexpr int64_t kStepPixels = 20;
}  // namespace

CViewBoardPos::CViewBoardPos(CViewInst* v) : CViewBorderBase(v) {}

int64_t CViewBoardPos::Total(int64_t duration) { return duration > 0 ? (int64_t)((double)duration * 1.5) : 0; }

// Example: duration 60000 gives total 90000; view 0..30000 on a 600-px track gives length 200,
// left 0 raised to 12, right 212. No thumb is shown when zoomed out past the largest zoom.
qorScrollThumb CViewBoardPos::Thumb(int64_t duration, int64_t viewStart, int64_t viewEnd, double ms, double largest,
                                    int64_t trackLength) {
  qorScrollThumb t;
  const int64_t total = Total(duration);
  if (total <= 0 || trackLength <= 0 || ms > largest) return t;
  const int64_t end = std::min(viewEnd, total);
  int64_t length = (end - viewStart) * trackLength / total;
  length = std::max<int64_t>(length, 16);
  int64_t left = viewStart * trackLength / total;
  // Left is capped at the track length, then raised to at least one button width, so it stays at
  // 12 even on a track shorter than that.
  left = std::max<int64_t>(std::min(left, trackLength), kButton);
  t.shown = true;
  t.left = (int32_t)left;
  t.right = (int32_t)std::min(left + length, trackLength + 24);
  return t;
}

// Works from the start at press time rather than step by step, so rounding never builds up.
// Example: total 90000 on 600 px makes a 10-px drag worth 1500 ms. The lower bound is applied
// last, so a span longer than the total gives 0.
int64_t CViewBoardPos::DragStart(int64_t startAtPress, int64_t dx, int64_t span, int64_t total, int64_t trackLength) {
  if (trackLength <= 0 || total <= 0) return startAtPress;
  int64_t start = startAtPress + dx * total / trackLength;
  start = std::min(start, total - span);
  return std::max<int64_t>(start, 0);
}

// Only the lower bound of 0 is kept here.
int64_t CViewBoardPos::PageStart(int64_t start, int64_t px, int64_t total, int64_t trackLength) {
  if (trackLength <= 0 || total <= 0) return start;
  return std::max<int64_t>(0, start + px * total / trackLength);
}

int64_t CViewBoardPos::TrackLength() {
  const int64_t span = inst && inst->boardWidth > 0 ? inst->boardWidth : GetWidth();
  // Prefers the board's width, falling back to the bar's own, and subtracts two bar heights for
  // the end buttons.
  return span - 2 * GetHeight();
}

bool CViewBoardPos::Scrollable() { return inst && inst->duration > 0 && inst->zoom < inst->maxZoom; }

int32_t CViewBoardPos::DrawBackground() {
  SetDirty(false);
  CViewBorderBase::DrawBackground();
  if (!inst || !bitmap) return 0;
  thumb = Thumb(inst->duration, inst->viewStart, inst->viewEnd, inst->zoom, inst->maxZoom, TrackLength());
  if (!thumb.shown) return 0;
  qorRect r = {thumb.left, 0, thumb.right, GetHeight()};
  FrameFillRect(bitmap, kThumbColor, &r);
  // The two end buttons: a small arrow each.
  const int32_t h = GetHeight(), w = GetWidth();
  // Column i is 2i+1 px tall around the middle, so each end gets a small triangle whose tip points
  // outward.
  for (int32_t i = 0; i < 4; ++i) {
    qorRect a = {3 + i, h / 2 - i, 4 + i, h / 2 + i + 1};
    qorRect b = {w - 4 - i, h / 2 - i, w - 3 - i, h / 2 + i + 1};
    FrameFillRect(bitmap, kThumbColor, &a);
    FrameFillRect(bitmap, kThumbColor, &b);
  }
  return 0;
}

int32_t CViewBoardPos::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !inst || !HitTest(x, y)) return kErrState;
  if (!Scrollable()) return 0;
  const int32_t bx = x - GetScreenLeft();
  // Only a press on the thumb starts a drag. Presses elsewhere act on release.
  if (thumb.shown && bx >= thumb.left && bx < thumb.right) {
    startAtPress = inst->viewStart;
    spanAtPress = inst->viewEnd - inst->viewStart;
    pressX = x;
    inst->boardGesture = kModeScroll;
  }
  return 0;
}

int32_t CViewBoardPos::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!inst) return kErrState;
  // Outside a drag, the move is claimed only when it is over the bar.
  if (inst->boardGesture != kModeScroll || pressX < 0) return HitTest(x, y) ? 0 : kErrState;
  if (!(flags & 1) && !inst->dragging) return 0;
  if (!Scrollable()) return 0;
  ScrollTo(DragStart(startAtPress, x - pressX, spanAtPress, Total(inst->duration), TrackLength()));
  return 0;
}

int32_t CViewBoardPos::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!inst) return kErrState;
  if (inst->boardGesture == kModeScroll && pressX >= 0) {
    pressX = -1;
    return 0;
  }
  if (!viewShow || !HitTest(x, y)) return kErrState;
  pressX = -1;
  if (!Scrollable()) return 0;
  const int32_t bx = x - GetScreenLeft();
  // One step is 20 pixels' worth of time at the current ms-per-pixel.
  const int64_t step = (int64_t)(kStepPixels * inst->zoom);
  if (bx < kButton) return ScrollTo(std::max<int64_t>(0, inst->viewStart - step));
  if (bx >= GetWidth() - kButton) {
    // Stepping right stops once the thumb's right edge is within 24 px of the track end.
    if (thumb.right + 24 < TrackLength()) ScrollTo(inst->viewStart + step);
    return 0;
  }
  const int64_t total = Total(inst->duration), length = TrackLength();
  int64_t start = inst->viewStart;
  // A release right of the thumb pages forward, and one left of it pages back, by its pixel
  // distance from the nearer thumb edge.
  if (thumb.shown && bx >= thumb.right)
    start = PageStart(start, bx - thumb.right, total, length);
  else if (thumb.shown && bx < thumb.left)
    start = PageStart(start, bx - thumb.left, total, length);
  return ScrollTo(start);
}

int32_t CViewBoardPos::ScrollTo(int64_t start) {
  if (!inst || start == inst->viewStart) return 0;
  const int64_t span = inst->boardWidth;
  inst->viewStart = inst->SnapTime(start);
  // The end is rederived from the board width so the span matches the zoom.
  inst->viewEnd = inst->viewStart + (int64_t)(inst->zoom * (double)span);
  CViewBoard* board = dynamic_cast<CViewBoard*>(parent);
  CViewEngn* bridge = board && board->GetMovie() ? board->GetMovie()->Bridge() : nullptr;
  if (bridge)
    bridge->SetBoardView(inst->zoom, inst->viewStart, inst->viewEnd);
  else if (inst->engn)
    inst->engn->SetBoardView(inst->zoom, inst->viewStart, inst->viewEnd);
  // The movie area is marked deep dirty so its rows redraw. The ruler and board are marked
  // shallow, and the board is then drawn and presented.
  if (board) {
    if (board->GetMovie()) board->GetMovie()->SetDirty(true);
    if (board->GetRuler()) board->GetRuler()->SetDirty(false);
    board->SetDirty(false);
    board->Draw(true);
  }
  return 0;
}
