// The track area's pointer handling: routing to the rows, the hover timeout,
// wheel scrolling, the empty-area menu, trim steps, the rubber band, item
// drags, media drops with their snapping and the snap candidates.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "board/BoardMath.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"

using namespace qor;

namespace {
constexpr int32_t kEventHoverTimeout = 0x50000005;
constexpr int32_t kHoverInterval = 300;
constexpr int32_t kHoverDelay = 3000;
constexpr int32_t kWheelStep = 10;
constexpr int32_t kDropToZeroPx = 10;
constexpr int32_t kAutoPlaceRow = 5;
constexpr int32_t kMenuClearance = 32;
}  // namespace

int32_t CViewBoardMovie::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!GetBoard()) return kErrState;
  if (!hover) {
    dirty = true;
    hover = true;
  }
  const int32_t now = GetTick();
  if (inst && (!hoverPosted || now - hoverTick > kHoverInterval)) {
    hoverTick = now;
    hoverPosted = true;
    inst->PostEvent(kEventHoverTimeout, 0, 0, this, kHoverDelay);
  }
  const int32_t ay = y + scroll - GetScreenTop();
  if (code == kMouseLUp)
    for (CViewBoardTrack* row : rows) row->SetActive(false);
  for (CViewBoardTrack* row : rows) {
    const qorRect& r = row->GetRect();
    if (r.top <= ay && ay <= r.bottom) {
      if (code == kMouseLUp) row->SetActive(true);
      return row->OnMouseEvent(code, x - kHeaderWidth, ay - r.top, flags, extra);
    }
  }
  return 0;
}

int32_t CViewBoardMovie::OnDelayedEvent(int32_t, int64_t, void*) {
  hover = false;
  hoverPosted = false;
  dirty = true;
  return 0;
}

int32_t CViewBoardMovie::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  if (!(inst && inst->shiftDown) && flags != 32) return 0;
  const int64_t next = (int64_t)scroll - (int64_t)extra * kWheelStep;
  const int64_t limit = std::max<int64_t>(0, (int64_t)ContentHeight() - GetHeight());
  scroll = (int32_t)std::max<int64_t>(0, std::min<int64_t>(next, limit));
  SetDirty(false);
  if (CViewBoard* b = GetBoard()) {
    b->SetDirty(false);
    b->Draw(true);
  }
  return 0;
}

int32_t CViewBoardMovie::OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!inst || !HitTest(x, y)) return kErrState;
  const int32_t ay = y + scroll - GetScreenTop();
  for (CViewBoardTrack* row : rows) {
    const qorRect& r = row->GetRect();
    if (r.top < ay && ay < r.bottom) {
      if (row->OnMouseEvent(kMouseRUp, x - kHeaderWidth, ay - r.top, flags, extra) == 0) return 0;
      break;
    }
  }
  DispatchMouse(kMouseLUp, x, y, flags, extra);
  CViewBoardTrack* row = ActiveRow();
  if (!row) return 0;
  if (!menu) {
    menu = new CViewMenu(inst);
    if (menu->CreateFromFile("res/json/menu/qorMenu_ItemNone.json", this) != 0) {
      delete menu;
      menu = nullptr;
      return kErrFailed;
    }
  }
  menuX = x;
  menuY = y;
  int32_t showY = y;
  const int32_t rootHeight = inst->rootView ? inst->rootView->GetHeight() : 0;
  if (rootHeight > 0 && showY + menu->GetHeight() > rootHeight - kMenuClearance)
    showY = rootHeight - kMenuClearance - menu->GetHeight();
  const bool canPaste = ClipboardCount() > 0;
  menu->EnableItem(kMenuPaste, canPaste);
  menu->EnableItem(kMenuTrackDelete, row->Items().empty());
  menu->EnableItem(kMenuLinkItems, row->Items().size() >= 2);
  menu->Show(x, showY);
  return 0;
}

int32_t CViewBoardMovie::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  if (kind != CViewMenu::kNotifyChosen || !menu || sender != menu) return 0;
  CViewMenu* done = menu;
  menu = nullptr;
  if (done->IsOpen()) done->Hide();
  delete done;
  return RunRowCommand(value);
}

int32_t CViewBoardMovie::BroadcastDrag(int32_t code, int64_t value, int32_t mode, int32_t x, int32_t y) {
  int32_t changed = 0;
  for (CViewBoardTrack* row : rows) changed += row->TrimSelected(code, value, mode, x, y);
  SetDirty(false);
  if (code == kMouseLUp && value == INT_MAX) {
    // A trim that ended where it began changed nothing: no undo step.
    if (changed > 0) SaveSnapshot();
    if (inst) inst->UpdateZoom();
  }
  return 0;
}

int32_t CViewBoardMovie::SelectInRect(const qorRect& band) {
  if (!inst) return kErrState;
  inst->ClearSelected();
  for (CViewBoardTrack* row : rows) {
    if (row->IsLocked()) continue;
    const int32_t top = row->GetRect().top - scroll, bottom = row->GetRect().bottom - scroll;
    if (bottom < band.top || band.bottom < top) continue;
    for (CViewItemBase* v : row->Items()) {
      v->UpdateBody();
      const int64_t x = v->GetBodyX(), w = v->GetBodyWidth();
      if (x <= band.right && x + w >= band.left) {
        v->MarkSelected(true);
        row->SetDirty(false);
        inst->AddSelected(v);
      }
    }
  }
  NotifySelection();
  return 0;
}

int32_t CViewBoardMovie::DragAcrossRows(int32_t dx, int32_t dy) {
  if (!inst) return kErrState;
  CViewItemBase* dragged = inst->GetSelectedCount() > 0 ? inst->selection.GetHead() : FindItemView(inst->currentItem);
  if (!dragged || dragged->GetType() == CViewItemBase::kTypeTransition || !dragged->GetTrack()) return kErrState;
  if (dx != INT_MAX) {
    if (inst->GetSelectedCount() > 1 && dx < dragOffset) {
      POSITION pos = inst->selection.GetHeadPosition();
      while (pos)
        if (inst->selection.GetNext(pos)->GetPosition() <= 0) return kErrState;
    }
    dragOffset = dx;
    for (CViewBoardTrack* row : rows) row->MoveSelected(dx, dy);
    SetDirty(false);
    return 0;
  }
  // The end: carry the move into the engine.
  const int32_t lastDx = dragOffset;
  dragOffset = 0;
  for (CViewBoardTrack* row : rows) row->MoveSelected(INT_MAX, 0);
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  CViewBoardTrack* source = dragged->GetTrack();
  const int32_t refY = std::max(0, (source->GetRect().top + source->GetRect().bottom) / 2 + dy);
  CViewBoardTrack* target = rows.empty() ? nullptr : rows.front();
  for (CViewBoardTrack* row : rows) {
    const bool in = row->GetRect().top <= refY && refY < row->GetRect().bottom;
    row->SetActive(in);
    if (in) target = row;
  }
  const int64_t offset = board::PixelsToMs(lastDx, inst->zoom);
  // Each moved view holds its dragged (snapped) start; it began at its move
  // origin.
  auto origin = [](CViewItemBase* v) { return v->GetMoveOrigin() >= 0 ? v->GetMoveOrigin() : v->GetPosition(); };
  int32_t changed = 0;
  if (inst->GetSelectedCount() <= 1 && target && AttachDropped(dragged, target) == kOk) {
    // The dropped item now rides on the clip under it (the view is gone).
    changed = 1;
  } else if (inst->GetSelectedCount() > 1 && target && AttachSelection(dragged, target) == kOk) {
    changed = 1;
  } else if (inst->GetSelectedCount() <= 1) {
    const int64_t from = origin(dragged);
    int64_t place = std::max<int64_t>(0, dragged->GetPosition());
    if (target == source) {
      if (inst->adsorbPos) {
        const int64_t prevEnd = source->PrevItemEnd(dragged);
        const int64_t d = prevEnd > place ? prevEnd - place : place - prevEnd;
        if ((double)d / board::SafeScale(inst->zoom) <= snapDistance) place = prevEnd;
      }
      if (place != from && bridge->SetParam(dragged->GetItem(), QOR_TIME_MOVIE_POS, 1, place, nullptr, true) == kOk)
        changed = 1;
      source->SortItems(true);
    } else if (target) {
      void* track = EnsureEngineTrack(target);
      if (track && bridge->MoveItem(dragged->GetItem(), track, place) == kOk) {
        source->RemoveItemView(dragged);
        target->AppendItemView(dragged);
        target->SortItems(true);
        DropLooseTransitions();
        changed = 1;
      }
    }
  } else if (target && target != source) {
    // Several items dragged to another row move there as a block.
    // It records its own undo snapshot.
    if (MoveSelectionAcross() == kOk) inst->UpdateZoom();
  } else if (offset != 0) {
    // Several items keep their rows and move along them together.
    std::vector<CViewItemBase*> moved;
    POSITION pos = inst->selection.GetHeadPosition();
    while (pos) moved.push_back(inst->selection.GetNext(pos));
    if (offset > 0) std::reverse(moved.begin(), moved.end());
    for (CViewItemBase* v : moved) {
      const int64_t place = std::max<int64_t>(0, v->GetPosition());
      if (place == origin(v)) continue;
      if (bridge->SetParam(v->GetItem(), QOR_TIME_MOVIE_POS, 1, place, nullptr, true) == kOk) ++changed;
    }
    for (CViewBoardTrack* row : rows) row->SortItems(true);
  }
  for (CViewBoardTrack* row : rows) row->Relayout();
  LayoutRows();
  if (changed) {
    SaveSnapshot();
    inst->UpdateZoom();
  }
  SetDirty(true);
  return 0;
}

int32_t CViewBoardMovie::DrawDropPreview(AVFrame* picture, int32_t, int32_t y) {
  const int32_t ay = y + scroll - GetScreenTop();
  CViewBoardTrack* under = nullptr;
  for (CViewBoardTrack* row : rows) {
    const bool in = row->GetRect().top < ay && ay < row->GetRect().bottom;
    row->SetActive(in);
    if (in) under = row;
  }
  SetDirty(false);
  // The scaled preview box is not drawn here: the root view shows the
  // dragged picture itself.
  (void)picture;
  (void)under;
  return kErrFailed;
}

int32_t CViewBoardMovie::AddMediaAt(const char* path, int32_t type, int32_t x, int32_t y, void** out) {
  if (out) *out = nullptr;
  if (!inst || rows.empty()) return kErrFailed;
  // The time: -1 the play head, another negative x a time in ms, else the
  // time under the pointer.
  int64_t time;
  if (x == -1)
    time = inst->playPos;
  else if (x < 0)
    time = -(int64_t)x;
  else
    time = board::PixelsToMs(std::max<int64_t>(0, (int64_t)x - GetScreenLeft() - inst->trackInset), inst->zoom) +
           inst->viewStart;
  // An item covers a time from its start up to, not including, its end: a
  // drop at an item's end goes right after it on the same row.
  auto occupied = [](CViewBoardTrack* r, int64_t t) {
    for (CViewItemBase* v : r->Items())
      if (v->GetPosition() <= t && t < v->GetMovieEnd()) return true;
    return false;
  };
  CViewBoardTrack* row = nullptr;
  if (y >= 0) {
    row = TrackAtY(x, y);
    if (!row) return kErrFailed;
    if (x >= 0) {
      // Snap to the end of an item of the row strictly within twice the
      // snap distance of the pointer.
      if (inst->adsorbPos) {
        const int32_t areaLeft = GetScreenLeft();
        for (CViewItemBase* v : row->Items()) {
          v->UpdateBody();
          const int64_t right = (int64_t)areaLeft + v->GetBodyX() + v->GetBodyWidth();
          if (std::llabs(right - x) < 2 * (int64_t)snapDistance) time = v->GetMovieEnd();
        }
      }
      if ((double)time < kDropToZeroPx * inst->zoom) time = 0;
    }
  } else {
    for (CViewBoardTrack* r : rows)
      if (r->IsActive()) {
        row = r;
        break;
      }
    if (!row) {
      for (int32_t i = kAutoPlaceRow; i >= 0 && !row; --i) {
        CViewBoardTrack* r = FindTrackExact(i);
        if (r && !occupied(r, time)) row = r;
      }
      if (!row) row = FindTrack(0);
    }
  }
  if (CountItems() == 0) time = 0;
  // A transition given to a row holding more than two selected items goes
  // between every two neighbouring selected clips of the row instead.
  if (type == CViewItemBase::kTypeTransition && row && row->CountSelected() > 2 && row->AddTransitions(path) == kOk) {
    Refresh();
    return kOk;
  }
  // A transition dropped on a row joins the two clips of that row around
  // the time (the engine picks them); it never moves to another row.
  const bool joinsClips = type == CViewItemBase::kTypeTransition && y >= 0;
  while (row && !joinsClips && occupied(row, time)) {
    const int32_t next = row->GetTrackId() + (type == CViewItemBase::kTypeAudio ? 1 : -1);
    row = next >= 0 ? FindTrackExact(next) : nullptr;
  }
  if (!row) return kErrFailed;
  return AddMediaItem(path, type, row, time, out);
}

int64_t CViewBoardMovie::SnapCandidate(CViewItemBase* view, int64_t time, int64_t extra, bool withPlayHead) {
  int64_t best = 0, bestDistance = -1;
  auto consider = [&](int64_t c) {
    const int64_t d = c > time ? c - time : time - c;
    if (bestDistance < 0 || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  };
  for (CViewBoardTrack* row : rows)
    for (CViewItemBase* v : row->Items()) {
      if (v == view) continue;
      v->UpdateBody();
      if (v->GetBodyWidth() < 5) continue;
      consider(v->GetPosition());
      consider(v->GetMovieEnd());
    }
  if (extra >= 0) consider(extra);
  if (withPlayHead && inst) consider(inst->playPos);
  return best;
}

int64_t CViewBoardMovie::NearestSnapTime(int64_t time) {
  if (!inst || !inst->adsorbPos) return INT64_MAX;
  int64_t best = INT64_MAX, bestDistance = -1;
  for (CViewBoardTrack* row : rows) {
    if (row->Items().empty()) continue;
    const int64_t c = row->NearestSnapTime(time);
    const int64_t d = c > time ? c - time : time - c;
    if (bestDistance < 0 || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}
