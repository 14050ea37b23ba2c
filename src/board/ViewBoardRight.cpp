/*
 * Draws and drives the column at the right of the track rows. It is a scroll bar over the movie
 * rows and, in mode 1, also shows the item panel built from the "viewItemPos" node. The movie view
 * is looked up through the parent board on every call, and its scroll offset and content height
 * feed the static Thumb, DragOffset and PageOffset formulas. A left press on the thumb starts a
 * drag that keeps the press row and offset, each move then scrolls by its distance from that
 * press, and any release ends the drag. A release on the track outside the thumb pages by its
 * distance from the thumb's edge, and every scroll goes through ScrollRows, which redraws the
 * board.
 */
#include "board/ViewBoardRight.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "board/ViewBoard.h"
#include "board/ViewBoardItem.h"
#include "board/ViewBoardMovie.h"
#include "core/FrameDraw.h"
#include "view/BaseDraw.h"
#include "core/Result.h"
#include "view/ViewInst.h"
#include "view/ViewPixels.h"

using namespace qor;

namespace {
// Bar widths in px: the wide one is used only in mode 0 while the column is active, otherwise the
// narrow one.
constexpr int32_t kBarNarrow = 2;
constexpr int32_t kBarWide = 8;
}  // namespace

CViewBoardRight::CViewBoardRight(CViewInst* v) : CViewBorderBase(v) { CBaseObject::SetName("CViewBoardRight"); }

// Scales offset and offset + height by height / content. For example, offset 100, height 200 and
// content 800 give top 25 and bottom 75. Both ends are clamped to the column, and bottom is never
// above top; a height or content of zero or less returns the default thumb with shown false.
qorVScrollThumb CViewBoardRight::Thumb(int64_t offset, int64_t height, int64_t content) {
  qorVScrollThumb t;
  if (height <= 0 || content <= 0) return t;
  const int64_t top = offset * height / content;
  const int64_t bottom = (offset + height) * height / content;
  t.shown = true;
  t.top = (int32_t)std::max<int64_t>(0, std::min(top, height));
  t.bottom = (int32_t)std::max<int64_t>(t.top, std::min(bottom, height));
  return t;
}

// Turns a thumb drag into content pixels by content / height. For example, press offset 100, dy
// 50, height 200 and content 800 give 800*50/200 + 100 = 300, inside [0, 600]. When content is
// smaller than height, the upper bound content - height is negative and the result is 0.
int64_t CViewBoardRight::DragOffset(int64_t offsetAtPress, int64_t dy, int64_t height, int64_t content) {
  if (height <= 0 || content <= 0) return offsetAtPress;
  // A drag longer than the column covers the whole content already.
  dy = std::max(-height, std::min(dy, height));
  const int64_t offset = content * dy / height + offsetAtPress;
  return std::max<int64_t>(0, std::min(offset, content - height));
}

// Uses the same scaling as a drag, added to the current offset, but with no upper clamp: offset 0,
// px 200, height 200 and content 800 give 800.
int64_t CViewBoardRight::PageOffset(int64_t offset, int64_t px, int64_t height, int64_t content) {
  if (height <= 0 || content <= 0) return offset;
  px = std::max(-height, std::min(px, height));
  return std::max<int64_t>(0, offset + content * px / height);
}

// Looked up anew on each call; null when the parent is not a CViewBoard, and every caller then
// skips its scroll work.
CViewBoardMovie* CViewBoardRight::Movie() {
  CViewBoard* board = dynamic_cast<CViewBoard*>(parent);
  return board ? board->GetMovie() : nullptr;
}

int32_t CViewBoardRight::Create(CViewBase* p, CJsonNode* node) { return CViewBorderBase::Create(p, node); }

// Only a node named "viewItemPos" becomes the item panel, which is created hidden; every other
// node goes to the base class.
int32_t CViewBoardRight::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strcmp(node->m_pName, "viewItemPos") == 0) {
    panel = new CViewBoardItem(inst);
    panel->Create(this, node);
    panel->SetShow(false);
    return 0;
  }
  return CViewBorderBase::CreateChild(node);
}

int32_t CViewBoardRight::SetMode(int32_t value) {
  // The wide panel's texts and icons live in the window's overlay layers:
  // they are cleared where the panel was; the board then draws that area
  // anew.
  if (mode == 1 && value != 1 && inst && inst->painter) {
    const qorRect screen = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(),
                            GetScreenTop() + GetHeight()};
    inst->painter->PresentOverlay(&screen, nullptr);
  }
  mode = value;
  // The left offset is set to minus the new width, so a mode change moves the column's left edge
  // along with its width.
  const int32_t width = GetColumnWidth();
  SetViewLeft(-width);
  SetViewWidth(width);
  if (panel) panel->SetShow(mode == 1);
  dirty = true;
  return 0;
}

// Redraws the column and its bar on every call, then clears active, so the next draw uses the
// narrow bar unless a press or move sets it again.
int32_t CViewBoardRight::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!viewShow || !bitmap) return kErrState;
  if (panel) panel->SetShow(mode == 1);
  dirty = true;
  Draw(false);
  DrawScrollBar();
  active = false;
  if (!target) return kErrArg;
  // Without a clip the bitmap is blended at the column's rect; with a clip only the clipped part
  // is overlaid.
  if (!clip) return ViewBlend(target, bitmap, rect.left, rect.top);
  return FrameOverlayClip(target, bitmap, clip);
}

int32_t CViewBoardRight::DrawScrollBar() {
  if (!bitmap) return kErrState;
  CViewBoardMovie* movie = Movie();
  const int32_t w = mode == 0 && active ? kBarWide : kBarNarrow;
  const int64_t h = GetHeight();
  // The thumb rect is reset before the early returns, so with no movie or no thumb a press can
  // never start a drag.
  trackRect = {0, 0, w, (int32_t)h};
  FrameFillRect(bitmap, kTrackColor, &trackRect);
  thumbRect = {0, 0, 0, 0};
  if (!movie) return 0;
  const qorVScrollThumb t = Thumb(movie->GetScroll(), h, movie->ContentHeight());
  if (!t.shown) return 0;
  thumbRect = {0, t.top, w, t.bottom};
  if (t.bottom > t.top) FrameFillRect(bitmap, kThumbColor, &thumbRect);
  return 0;
}

void CViewBoardRight::ScrollRows(int64_t offset) {
  CViewBoardMovie* movie = Movie();
  if (!movie) return;
  // Clamped to [0, INT32_MAX] before narrowing to the movie's 32-bit scroll; any bound against the
  // content comes from DragOffset alone.
  movie->SetScroll((int32_t)std::max<int64_t>(0, std::min<int64_t>(offset, INT32_MAX)));
  movie->SetDirty(true);
  dirty = true;
  if (CViewBoard* board = dynamic_cast<CViewBoard*>(parent)) {
    // The left header column is marked too, so it scrolls along with the rows.
    if (CViewBase* left = board->GetLeft()) left->SetDirty(false);
    board->SetDirty(false);
    board->Draw(true);
  }
}

int32_t CViewBoardRight::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !HitTest(x, y)) return kErrState;
  active = true;
  dirty = true;
  const int32_t cx = x - GetScreenLeft(), cy = y - GetScreenTop();
  CViewBoardMovie* movie = Movie();
  // pressY and offsetAtPress stay fixed for the whole drag, so each move is measured from the
  // press and not from the previous move.
  if (movie && cx >= trackRect.left && cx < trackRect.right && cy >= thumbRect.top && cy < thumbRect.bottom) {
    dragging = true;
    pressY = cy;
    offsetAtPress = movie->GetScroll();
    return 0;
  }
  CViewBorderBase::OnLButtonDown(x, y, flags, extra);
  return 0;
}

int32_t CViewBoardRight::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow) return kErrState;
  CViewBoardMovie* movie = Movie();
  // This test comes before HitTest, so a drag goes on with the pointer off the column while bit 1
  // of flags or the instance's dragging state is set.
  if (dragging && movie && ((flags & 1) || (inst && inst->dragging))) {
    const int32_t cy = y - GetScreenTop();
    active = true;
    ScrollRows(DragOffset(offsetAtPress, cy - pressY, GetHeight(), movie->ContentHeight()));
    return 0;
  }
  if (!HitTest(x, y)) return kErrState;
  if (!active) {
    active = true;
    dirty = true;
  }
  return CViewBorderBase::OnMouseMove(x, y, flags, extra);
}

int32_t CViewBoardRight::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A release ends a drag wherever it happens and does nothing else.
  if (dragging) {
    dragging = false;
    return 0;
  }
  if (!viewShow || !HitTest(x, y)) return kErrState;
  active = true;
  const int32_t cx = x - GetScreenLeft(), cy = y - GetScreenTop();
  CViewBoardMovie* movie = Movie();
  if (movie && cx >= trackRect.left && cx < trackRect.right && cy >= trackRect.top && cy < trackRect.bottom) {
    const int64_t h = GetHeight(), content = movie->ContentHeight(), offset = movie->GetScroll();
    // Paging is not held at the end of the content; it stops at 0.
    if (cy >= thumbRect.bottom)
      ScrollRows(PageOffset(offset, cy - thumbRect.bottom, h, content));
    else if (cy < thumbRect.top)
      ScrollRows(PageOffset(offset, -(int64_t)(thumbRect.top - cy), h, content));
    return 0;
  }
  CViewBorderBase::OnLButtonUp(x, y, flags, extra);
  return 0;
}
