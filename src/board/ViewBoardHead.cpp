/*
 * Draws the track header column and turns clicks on it into track flag changes. Each draw paints
 * one band per row, shifted to follow the track area's layout and scroll, and records the active
 * row. It also clears every toggle's hit rectangle and refills those it draws, so the band's
 * height decides which toggles exist. A click counts only when both the press and the release fall
 * inside the same toggle's rectangle; Switch then flips that flag on the active row's engine track
 * through the bridge.
 */
#include "board/ViewBoardHead.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "core/FrameDraw.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// A cleared rectangle has right equal to left and never hits, so a toggle that was not drawn on
// the last pass ignores clicks; the edges are half-open.
bool Inside(const qorRect& r, int32_t x, int32_t y) {
  return r.right > r.left && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
}  // namespace

CViewBoardLeft::CViewBoardLeft(CViewInst* v) : CViewBorderBase(v) {}

CViewBoardMovie* CViewBoardLeft::Movie() {
  CViewBoard* board = dynamic_cast<CViewBoard*>(parent);
  return board ? board->GetMovie() : nullptr;
}

int32_t CViewBoardLeft::Draw(bool present) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  DrawBackground();
  // Switch acts on the row and the rectangles of the last draw, so both are rebuilt here from
  // nothing; with no active row, Switch returns kErrState.
  activeRow = nullptr;
  for (qorRect& r : hits) r = {0, 0, 0, 0};
  CViewBoardMovie* movie = Movie();
  if (movie) {
    const int32_t w = GetWidth(), height = GetHeight();
    // Bands follow the rows as the track area lays and scrolls them.
    const int32_t offset = movie->GetScreenTop() - GetScreenTop() - movie->GetScroll();
    for (CViewBoardTrack* row : movie->Rows()) {
      const qorRect& rr = row->GetRect();
      int32_t y = rr.top + offset;
      const int32_t bottom = y + row->GetRowHeight() - 1;
      if (bottom < 0 || y >= height) continue;
      // A band that is partly above the column is clipped to start at 0, so its toggles shrink
      // with the visible part.
      y = std::max(y, 0);
      qorRect band = {0, y, w, bottom};
      FrameFillRect(bitmap, row->IsActive() ? CViewBoardTrack::kColorActive : CViewBoardTrack::kColorNormal, &band);
      qorRect line = {0, bottom, w, bottom + 1};
      FrameFillRect(bitmap, kLineColor, &line);
      if (!row->IsActive()) continue;
      activeRow = row;
      if (row->Items().empty()) continue;
      // h is the visible band height, capped at 72.
      const int32_t h = std::min(bottom - y, 72);
      // Rows under 72 px get two side-by-side toggles, lock on the left and hide (under 48 px) or
      // mute on the right, and only when more than 24 px show. Taller rows get a 2x2 grid when
      // more than 47 px show. Example: a fully visible 40 px row gives h 39 and draws lock and
      // hide.
      if (row->GetRowHeight() < 72) {
        if (h <= 24) continue;
        DrawToggle(kToggleLock, {0, y, w / 2, y + h}, row->IsLocked());
        if (row->GetRowHeight() < 48)
          DrawToggle(kToggleHide, {w / 2, y, w, y + h}, row->IsHidden());
        else
          DrawToggle(kToggleMute, {w / 2, y, w, y + h}, row->IsMuted());
      } else if (h > 47) {
        // This equals bottom - h, so the grid sits in the lowest h pixels of the band.
        const int32_t y0 = y + (bottom - y) - h;
        DrawToggle(kToggleLink, {0, y0, w / 2, y0 + h / 2}, row->IsLinked());
        DrawToggle(kToggleLock, {0, y0 + h / 2, w / 2, y0 + h}, row->IsLocked());
        DrawToggle(kToggleHide, {w / 2, y0, w, y0 + h / 2}, row->IsHidden());
        DrawToggle(kToggleMute, {w / 2, y0 + h / 2, w, y0 + h}, row->IsMuted());
      }
    }
  }
  DrawBorder();
  SetDirty(false);
  dirty = false;
  if (present) Present();
  return 0;
}

// Each toggle is a small drawn sign: an eye bar (hide), a speaker (mute),
// two links (link) or a padlock (lock), on a rounded plate while on.
void CViewBoardLeft::DrawToggle(int32_t which, const qorRect& r, bool on) {
  // The hit rectangle is kept whether the toggle is on or off, so both states can be clicked.
  hits[which] = r;
  if (on) FrameFillRoundRect(bitmap, kOnColor, &r, 5);
  const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const uint32_t c = on ? 0xffffffff : kIconColor;
  switch (which) {
    case kToggleHide: {
      qorRect eye = {cx - 6, cy - 3, cx + 6, cy + 3};
      FrameDrawRoundRect(bitmap, c, &eye, 3, 1);
      FrameFillCircle(bitmap, c, cx - 2, cy - 2, 4);
      break;
    }
    case kToggleMute: {
      qorRect box = {cx - 6, cy - 2, cx - 3, cy + 2};
      FrameFillRect(bitmap, c, &box);
      for (int32_t i = 0; i < 4; ++i) {
        qorRect cone = {cx - 3 + i, cy - 2 - i, cx - 2 + i, cy + 3 + i};
        FrameFillRect(bitmap, c, &cone);
      }
      break;
    }
    case kToggleLink: {
      qorRect a = {cx - 7, cy - 3, cx, cy + 3};
      qorRect b = {cx, cy - 3, cx + 7, cy + 3};
      FrameDrawRoundRect(bitmap, c, &a, 3, 1);
      FrameDrawRoundRect(bitmap, c, &b, 3, 1);
      break;
    }
    default: {
      qorRect body = {cx - 5, cy - 1, cx + 5, cy + 6};
      qorRect hoop = {cx - 3, cy - 6, cx + 3, cy + 1};
      FrameFillRect(bitmap, c, &body);
      FrameDrawRoundRect(bitmap, c, &hoop, 2, 1);
      break;
    }
  }
}

int32_t CViewBoardLeft::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  // Kept in column coordinates so OnLButtonUp can test it against the hit rectangles.
  downX = x - GetScreenLeft();
  downY = y - GetScreenTop();
  return 0;
}

int32_t CViewBoardLeft::OnMouseMove(int32_t x, int32_t y, int32_t, int32_t) { return HitTest(x, y) ? 0 : kErrState; }

int32_t CViewBoardLeft::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  const int32_t ux = x - GetScreenLeft(), uy = y - GetScreenTop();
  for (int32_t which = 0; which < kToggles; ++which)
    if (Inside(hits[which], downX, downY) && Inside(hits[which], ux, uy)) Switch(which);
  // -1 lies left of any rectangle starting at 0, so a release without a new press matches nothing.
  downX = downY = -1;
  return 0;
}

// Each case sends the opposite of the row's current flag to the engine track.
int32_t CViewBoardLeft::Switch(int32_t which) {
  CViewBoardMovie* movie = Movie();
  CViewEngn* bridge = movie ? movie->Bridge() : nullptr;
  CViewBoardTrack* row = activeRow;
  void* track = row ? row->GetEngineTrack() : nullptr;
  if (!bridge || !track) return kErrState;
  switch (which) {
    case kToggleHide: {
      bridge->SetInfo(kHide, row->IsHidden() ? 0 : 1, 0, track);
      // Hiding a track changes the picture, so a canvas frame is requested.
      if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr) root->RequestCanvasFrame(0);
      break;
    }
    case kToggleMute:
      bridge->SetInfo(kMute, row->IsMuted() ? 0 : 1, 0, track);
      break;
    case kToggleLink: {
      const bool linking = !row->IsLinked();
      bridge->SetInfo(kLink, linking ? 1 : 0, 0, track);
      // Turning link on also asks the engine to close the track's gaps and re-sorts the row's
      // views; a snapshot is saved either way.
      if (linking) {
        bridge->SetInfo(kCloseGaps, 0, 0, track);
        row->SortItems(true);
        movie->SetDirty(true);
      }
      movie->SaveSnapshot();
      break;
    }
    default:
      // Only when locking, the row's selection is cleared first.
      if (!row->IsLocked()) row->DeselectAll();
      bridge->SetInfo(kLock, row->IsLocked() ? 0 : 1, 0, track);
      break;
  }
  SetDirty(false);
  row->SetDirty(true);
  if (parent) parent->SetDirty(false);
  return 0;
}
