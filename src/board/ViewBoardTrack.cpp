/*
 * Shows one engine track as a row of item views. The row owns those views and deletes them in
 * Clear and DestroyView. It paints them into its own RGBA bitmap, which is redrawn only when
 * something is dirty or the visible time stretch has changed. The finished rows are copied into
 * the parent's band. Mouse and app events are handed to the items one by one. Edits such as add,
 * split, delete, transitions and gap closing go through the engine bridge first, then re-read the
 * affected views and re-sort the row by position.
 */
#include "board/ViewBoardTrack.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "board/BoardFill.h"
#include "board/BoardMath.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewItemBase.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// Track flags of the engine (query codes with the track as pointer).
constexpr int32_t kTrackMuted = 0x1001, kTrackHidden = 0x1002, kTrackLocked = 0x1003, kTrackLinked = 0x1004;
constexpr int32_t kEventDeleteItem = 0x13000002;
}  // namespace

CViewBoardTrack::CViewBoardTrack(CViewBoardMovie* area, int32_t id, CViewInst* state)
    : CViewJson(state), owner(area), trackId(id) {
  SetName("CViewBoardTrack");
}

// Clear deletes every item view and takes it out of the board selection.
CViewBoardTrack::~CViewBoardTrack() { Clear(); }

CViewEngn* CViewBoardTrack::Bridge() { return owner ? owner->Bridge() : nullptr; }

// Any type not listed gets 32, the same floor Relayout uses.
int32_t CViewBoardTrack::RowHeightForType(int32_t type) {
  switch (type) {
    case CViewItemBase::kTypeVideo:
    case CViewItemBase::kTypeTransition:
      return 72;
    case CViewItemBase::kTypeAudio:
      return 48;
    case CViewItemBase::kTypeSubtitle:
      return 40;
    default:
      return 32;
  }
}

// A deep mark also marks each item, but passes false to them.
int32_t CViewBoardTrack::SetDirty(bool deep) {
  dirty = true;
  if (deep)
    for (CViewItemBase* v : items) v->SetDirty(false);
  return 0;
}

int32_t CViewBoardTrack::ReloadMedia() {
  for (CViewItemBase* v : items) v->ResetThumbnails();
  dirty = true;
  return 0;
}

// A redraw is also due when zoom, view start or view end differ from the values recorded at the
// last paint.
bool CViewBoardTrack::NeedRedraw() {
  if (dirty) return true;
  if (inst && (inst->zoom != drawnZoom || inst->viewStart != drawnStart || inst->viewEnd != drawnEnd)) return true;
  for (CViewItemBase* v : items)
    if (v->IsDirty()) return true;
  return false;
}

// The row is as tall as its tallest item, and never under 32. A new height, a width that no longer
// matches the owner area, or a missing bitmap forces a resize.
int32_t CViewBoardTrack::Relayout() {
  int32_t wanted = 32;
  for (CViewItemBase* v : items) wanted = std::max(wanted, v->GetRowHeight());
  const int32_t areaWidth = owner ? owner->GetWidth() : GetWidth();
  if (wanted != rowHeight || GetWidth() != areaWidth || !bitmap) {
    rowHeight = wanted;
    rect.right = rect.left + areaWidth;
    rect.bottom = rect.top + rowHeight;
    ResizeBitmap();
    dirty = true;
  }
  // While editing, the row repaints on every relayout.
  if (inst && inst->IsEditing()) dirty = true;
  return 0;
}

int32_t CViewBoardTrack::ResizeBitmap() {
  const int32_t w = GetWidth(), h = rowHeight;
  if (bitmap && (bitmap->width != w || bitmap->height != h)) ViewFreeFrame(&bitmap);
  // If the bitmap cannot be made (zero size or wider than kMaxBitmapSide), it stays null and
  // DrawRowTo returns kErrState.
  if (!bitmap && w > 0 && h > 0 && w <= kMaxBitmapSide) bitmap = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
  dirty = true;
  return 0;
}

int32_t CViewBoardTrack::DrawBackground() {
  if (!bitmap) return kErrState;
  board::FillRect(bitmap, active ? kColorActive : kColorNormal, nullptr);
  const int32_t W = bitmap->width, H = bitmap->height;
  qorRect last = {0, H - 1, W, H};
  board::FillRect(bitmap, kColorLastLine, &last);
  // Side margins are the track inset, clipped to the bitmap width, or 3 when there is no shared
  // state.
  const int32_t margin = inst ? std::min(inst->trackInset, W) : 3;
  const uint32_t side = 0xFF1B1B1F;
  if (margin > 0) {
    qorRect l = {0, 0, margin, H};
    board::FillRect(bitmap, side, &l);
    qorRect r = {W - margin, 0, W, H};
    if (W - margin >= 0) board::FillRect(bitmap, side, &r);
  }
  return 0;
}

int32_t CViewBoardTrack::DrawRowTo(AVFrame* parentBitmap, int32_t bandTop, int32_t bandBottom) {
  if (!bitmap || bitmap->height != rowHeight) ResizeBitmap();
  if (!bitmap) return kErrState;
  // Each of the four track flags keeps its old value when the engine query fails.
  if (NeedRedraw()) {
    CViewEngn* bridge = Bridge();
    if (bridge && engineTrack) {
      int32_t v = 0;
      if (bridge->GetInfo(kTrackMuted, &v, nullptr, engineTrack) == kOk) muted = v;
      v = 0;
      if (bridge->GetInfo(kTrackHidden, &v, nullptr, engineTrack) == kOk) hidden = v;
      v = 0;
      if (bridge->GetInfo(kTrackLinked, &v, nullptr, engineTrack) == kOk) linked = v;
      v = 0;
      if (bridge->GetInfo(kTrackLocked, &v, nullptr, engineTrack) == kOk) locked = v;
    }
    DrawBackground();
    // Transitions are painted after clips so they lie on top. Selected items are painted once
    // more, last, so they cover their neighbours.
    for (CViewItemBase* v : items)
      if (v->GetType() != CViewItemBase::kTypeTransition) v->DrawOnRow(bitmap, true);
    for (CViewItemBase* v : items)
      if (v->GetType() == CViewItemBase::kTypeTransition) v->DrawOnRow(bitmap, true);
    for (CViewItemBase* v : items)
      if (v->IsSelected()) v->DrawOnRow(bitmap, false);
    // A hidden track is shown darker: the first three bytes of each pixel are halved, and the
    // fourth is left as it is.
    if (hidden) {
      for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* p = bitmap->data[0] + (size_t)y * bitmap->linesize[0];
        for (int32_t x = 0; x < bitmap->width; ++x, p += 4) {
          p[0] >>= 1;
          p[1] >>= 1;
          p[2] >>= 1;
        }
      }
    }
    if (inst) {
      drawnZoom = inst->zoom;
      drawnStart = inst->viewStart;
      drawnEnd = inst->viewEnd;
    }
  }
  // The dirty flag is cleared even when there is no target to copy into.
  dirty = false;
  if (!parentBitmap) return kErrArg;
  // Copy the visible lines: the whole row, its top part when cut at the
  // band's bottom, or its bottom part when cut at the band's top (band 0).
  const int32_t bandHeight = bandBottom - bandTop;
  if (bandHeight <= 0) return 0;
  int32_t srcFirst = 0, count = std::min(bandHeight, rowHeight);
  if (bandHeight < rowHeight && bandTop == 0) srcFirst = rowHeight - bandHeight;
  const int32_t width = std::min(bitmap->width, parentBitmap->width);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t dy = bandTop + i;
    if (dy < 0) continue;
    if (dy >= parentBitmap->height) break;
    memcpy(parentBitmap->data[0] + (size_t)dy * parentBitmap->linesize[0],
           bitmap->data[0] + (size_t)(srcFirst + i) * bitmap->linesize[0], (size_t)width * 4);
  }
  return 0;
}

int32_t CViewBoardTrack::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  int32_t r = kNotAvailable;
  // On a right release, transitions are tried first and then the other items. The first item to
  // return 0 takes the event. Otherwise the last item's result is returned, or kNotAvailable when
  // the row is empty.
  if (code == kMouseRUp) {
    for (int pass = 0; pass < 2; ++pass)
      for (CViewItemBase* v : items) {
        if ((v->GetType() == CViewItemBase::kTypeTransition) != (pass == 0)) continue;
        r = v->OnRButtonUp(x, y, flags, extra);
        if (r == 0) return 0;
      }
    return r;
  }
  for (CViewItemBase* v : items) {
    r = v->OnMouseEvent(code, x, y, flags, extra);
    if (r == 0) return 0;
  }
  return r;
}

int32_t CViewBoardTrack::OnSelectItem(void* item) {
  for (CViewItemBase* v : items) v->OnSelectItem(item);
  return 0;
}

int32_t CViewBoardTrack::OnItemParam(void* item, int32_t paramId, int64_t value) {
  for (CViewItemBase* v : items) v->OnItemParam(item, paramId, value);
  return 0;
}

int32_t CViewBoardTrack::OnAppEvent(int32_t code, int32_t value) {
  for (CViewItemBase* v : items) v->OnAppEvent(code, value);
  return 0;
}

// For an engine item already on the row, it is selected again and kErrState is returned. A type
// read from the engine outside video..color gives kErrCreate, and so does a failed read, which
// leaves type at 0.
int32_t CViewBoardTrack::AddItemView(void* item) {
  if (!item) return kErrArg;
  if (CViewItemBase* existing = FindByEngineItem(item)) {
    if (existing->SetSelected(true) == kOk && inst) inst->AddSelected(existing);
    return kErrState;
  }
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  int32_t type = 0;
  bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr);
  if (type < CViewItemBase::kTypeVideo || type > CViewItemBase::kTypeColor) return kErrCreate;
  CViewItemBase* view = CViewItemBase::Create(this, inst, type);
  view->InitFromEngine(item);
  items.push_back(view);
  if (inst && inst->IsEditing() && items.size() > 1) SortItems(true);
  Relayout();
  // During a reload the selection is left alone. Otherwise, with at most one item selected, the
  // new view becomes the only selection on the whole board.
  if (inst && inst->IsReloading()) return kOk;
  if (!inst || inst->GetSelectedCount() <= 1) {
    DeselectAll();
    if (inst) inst->ClearSelected();
    if (owner) owner->DeselectAll();
    view->SetSelected(true);
    if (inst) inst->AddSelected(view);
  }
  dirty = true;
  return kOk;
}

// Takes over an existing view without sorting or touching the selection.
int32_t CViewBoardTrack::AppendItemView(CViewItemBase* view) {
  if (!view) return kErrArg;
  view->SetTrack(this);
  items.push_back(view);
  Relayout();
  return kOk;
}

// Removes the view but does not delete it, so the caller keeps ownership.
int32_t CViewBoardTrack::RemoveItemView(CViewItemBase* view) {
  auto it = std::find(items.begin(), items.end(), view);
  if (it == items.end()) return kErrFailed;
  items.erase(it);
  Relayout();
  dirty = true;
  return kOk;
}

// Returns how many selected items reported a trim above 0. A value of INT_MAX re-sorts the row,
// but only on the active track.
int32_t CViewBoardTrack::TrimSelected(int32_t code, int64_t value, int32_t mode, int32_t x, int32_t y) {
  int32_t changed = 0;
  for (CViewItemBase* v : items)
    if (v->IsSelected()) changed += v->OnTrim(code, value, mode, x, y) > 0 ? 1 : 0;
  if (value == INT_MAX && active) SortItems(true);
  dirty = true;
  return changed;
}

int32_t CViewBoardTrack::MoveSelected(int32_t dx, int32_t dy) {
  for (int pass = 0; pass < 2; ++pass)
    for (CViewItemBase* v : items) {
      // Clips move in the first pass and transitions in the second. A dx of INT_MAX clears each
      // view's moving mark.
      if (!v->IsSelected() || (v->GetType() == CViewItemBase::kTypeTransition) != (pass == 1)) continue;
      v->moving = dx != INT_MAX;
      v->OnMove(nullptr, rowHeight - v->GetRowHeight(), dx, dy);
    }
  dirty = true;
  return 0;
}

int32_t CViewBoardTrack::DeselectAll() {
  for (CViewItemBase* v : items)
    if (v->IsSelected()) v->SetSelected(false);
  return 0;
}

// Only video items have a transition. The one before is preferred over the one after. None is
// returned when both the transition and the video are selected, since the transition is then
// deleted for its own selection.
CViewItemBase* CViewBoardTrack::AdjacentTransition(CViewItemBase* view) {
  if (!view || view->GetType() != CViewItemBase::kTypeVideo) return nullptr;
  auto it = std::find(items.begin(), items.end(), view);
  if (it == items.end()) return nullptr;
  CViewItemBase* found = nullptr;
  if (it != items.begin() && (*(it - 1))->GetType() == CViewItemBase::kTypeTransition)
    found = *(it - 1);
  else if (it + 1 != items.end() && (*(it + 1))->GetType() == CViewItemBase::kTypeTransition)
    found = *(it + 1);
  if (found && found->IsSelected() && view->IsSelected()) return nullptr;
  return found;
}

// The view is deleted even when it is not on this row. Its engine item is read before the delete.
void CViewBoardTrack::DestroyView(CViewItemBase* view, bool deleteEngineItem) {
  auto it = std::find(items.begin(), items.end(), view);
  if (it != items.end()) items.erase(it);
  if (inst) {
    inst->RemoveSelected(view);
    if (inst->currentItem == view->GetItem()) inst->currentItem = nullptr;
  }
  if (deleteEngineItem)
    if (CViewEngn* bridge = Bridge()) bridge->DeleteItem(view->GetItem());
  delete view;
}

int32_t CViewBoardTrack::DeleteSelected() {
  std::vector<CViewItemBase*> transitions;
  std::vector<CViewItemBase*> doomed;
  int32_t deleted = 0;
  // Walks a copy because DestroyView erases from items.
  for (CViewItemBase* v : std::vector<CViewItemBase*>(items)) {
    if (!v->IsSelected()) continue;
    if (inst) inst->BroadcastItemParam(v->GetItem(), 0, 0);
    if (v->GetType() == CViewItemBase::kTypeTransition) {
      if (std::find(transitions.begin(), transitions.end(), v) == transitions.end()) transitions.push_back(v);
      continue;
    }
    // An item is kept when DeleteSelectedParts removed nothing from it.
    if (v->DeleteSelectedParts() == 0) continue;
    if (inst) inst->PostEvent(kEventDeleteItem, 0, 0, v->GetItem(), -1);
    // The adjacent transition must be found before DestroyView takes the clip off the row.
    CViewItemBase* adjacent = AdjacentTransition(v);
    DestroyView(v, true);
    ++deleted;
    if (adjacent && std::find(transitions.begin(), transitions.end(), adjacent) == transitions.end())
      transitions.push_back(adjacent);
  }
  // Transitions are destroyed last, each only once, whether they were selected or next to a
  // deleted clip.
  for (CViewItemBase* t : transitions) {
    DestroyView(t, true);
    ++deleted;
  }
  if (deleted) Relayout();
  dirty = true;
  return deleted;
}

// Splits only the first item that strictly contains the play head, skipping grouped items, and
// returns 1 after that split. Example: with t 5000 and freezeMs 2000, a still frame is made on the
// first part and the second part is moved to 7000.
int32_t CViewBoardTrack::SplitAt(int32_t freezeMs, bool selectedOnly) {
  if (!inst) return 0;
  CViewEngn* bridge = Bridge();
  if (!bridge) return 0;
  const int64_t t = inst->playPos;
  for (CViewItemBase* v : items) {
    if (selectedOnly && !v->IsSelected()) continue;
    // Strictly inside: a play head on an edge splits nothing.
    if (!(v->GetPosition() < t && v->GetMovieEnd() > t)) continue;
    int32_t group = 0;
    if (bridge->GetParam(v->GetItem(), QOR_PARAM_HAS_SUBITEMS, &group, nullptr, nullptr) == kOk && group > 0) continue;
    void* second = nullptr;
    bridge->SplitItem(v->GetItem(), t, freezeMs, &second);
    // When the engine gives no second part, nothing is re-read or sorted.
    if (!second) return 0;
    CViewItemBase* first = v;
    first->InitFromEngine(first->GetItem());
    AddItemView(second);
    if (freezeMs > 0) {
      void* still = nullptr;
      bridge->SetParam(first->GetItem(), QOR_PARAM_FREEZE_FRAME, freezeMs, t, &still, true);
      if (still) {
        bridge->SetParam(second, QOR_TIME_MOVIE_POS, 0, t + freezeMs, nullptr, true);
        if (CViewItemBase* sv = FindByEngineItem(second)) sv->InitFromEngine(second);
        AddItemView(still);
      }
    }
    SortItems(true);
    return 1;
  }
  return 0;
}

// Adds a transition between each pair of neighbouring selected video clips. Each one is placed 10
// ms after the later clip's start. Returns kErrFailed when no pair got one.
int32_t CViewBoardTrack::AddTransitions(const char* path) {
  if (!path || !*path) return kErrArg;
  CViewEngn* bridge = Bridge();
  if (!bridge || !engineTrack) return kErrFailed;
  // The new views join the row after the walk, so the pairs are those the
  // row showed before.
  std::vector<CViewItemBase*> added;
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    CViewItemBase* a = items[i];
    CViewItemBase* b = items[i + 1];
    if (!a->IsSelected() || !b->IsSelected() || a->GetType() != CViewItemBase::kTypeVideo ||
        b->GetType() != CViewItemBase::kTypeVideo)
      continue;
    // The engine's own start: an overlapping transition added before may
    // have moved the later clips.
    int64_t start = b->GetPosition();
    bridge->GetParam(b->GetItem(), QOR_TIME_MOVIE_POS, nullptr, &start, nullptr);
    void* item = bridge->AddItem(engineTrack, path, CViewItemBase::kTypeTransition, start + 10);
    if (!item) continue;
    CViewItemBase* view = CViewItemBase::Create(this, inst, CViewItemBase::kTypeTransition);
    view->InitFromEngine(item);
    added.push_back(view);
  }
  if (added.empty()) return kErrFailed;
  items.insert(items.end(), added.begin(), added.end());
  SortItems(true);
  Relayout();
  dirty = true;
  return kOk;
}

int32_t CViewBoardTrack::CloseGapsFrom(int64_t time) {
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  for (CViewItemBase* v : items) {
    if (v->GetType() == CViewItemBase::kTypeTransition || v->GetMovieEnd() <= time) continue;
    bridge->SetParam(v->GetItem(), QOR_TIME_MOVIE_POS, 0, time, nullptr, true);
    int64_t e = time;
    bridge->GetParam(v->GetItem(), QOR_TIME_MOVIE_END, nullptr, &e, nullptr);
    v->InitFromEngine(v->GetItem());
    time = e;
  }
  return 0;
}

bool CViewBoardTrack::IsRangeFree(int64_t from, int64_t to) {
  for (CViewItemBase* v : items) {
    const int64_t s = v->GetPosition(), e = v->GetMovieEnd();
    // Edges are inclusive, so a range that only touches an item counts as taken. Example: an item
    // at 0..1000 makes the range 1000..2000 not free.
    if ((s >= from && s <= to) || (e >= from && e <= to) || (s <= from && e >= to)) return false;
  }
  return true;
}

int32_t CViewBoardTrack::CountSelected() {
  int32_t n = 0;
  for (CViewItemBase* v : items) n += v->IsSelected() ? 1 : 0;
  return n;
}

int32_t CViewBoardTrack::SortItems(bool reread) {
  if (reread)
    for (CViewItemBase* v : items) v->InitFromEngine(v->GetItem());
  // A stable sort keeps items with equal positions in their old order.
  std::stable_sort(items.begin(), items.end(),
                   [](CViewItemBase* a, CViewItemBase* b) { return a->GetPosition() < b->GetPosition(); });
  dirty = true;
  return 0;
}

int32_t CViewBoardTrack::SetEngineTrack(void* track) {
  engineTrack = track;
  dirty = true;
  return 0;
}

// Returns the row so calls can be chained.
CViewBoardTrack* CViewBoardTrack::SetActive(bool value) {
  if (active != value) dirty = true;
  active = value;
  return this;
}

int32_t CViewBoardTrack::Clear() {
  for (CViewItemBase* v : items) {
    if (inst) inst->RemoveSelected(v);
    delete v;
  }
  items.clear();
  engineTrack = nullptr;
  rowHeight = 32;
  muted = hidden = linked = locked = 0;
  dirty = true;
  return 0;
}

CViewItemBase* CViewBoardTrack::FindByEngineItem(void* item) {
  for (CViewItemBase* v : items)
    if (v->GetItem() == item) return v;
  return nullptr;
}

CViewItemBase* CViewBoardTrack::FirstSelected() {
  for (CViewItemBase* v : items)
    if (v->IsSelected()) return v;
  return nullptr;
}

// Both ends are inclusive. At a shared edge, the earlier item in row order wins.
CViewItemBase* CViewBoardTrack::ItemAtTime(int64_t time) {
  for (CViewItemBase* v : items)
    if (v->GetPosition() <= time && time <= v->GetMovieEnd()) return v;
  return nullptr;
}

CViewItemBase* CViewBoardTrack::ItemAt(int32_t x, int32_t y) {
  // Transitions are hit first because they lie over the clips.
  if (CViewItemBase* t = ItemAtX(x, y, CViewItemBase::kTypeTransition)) return t;
  return ItemAtX(x, y, 0);
}

CViewItemBase* CViewBoardTrack::ItemAtX(int32_t x, int32_t y, int32_t type) {
  if (!inst) return nullptr;
  // x is measured from the header plus the inset. An item cut at the view start begins at the axis
  // and shows only its visible length.
  const int64_t axis = CViewBoardMovie::kHeaderWidth + inst->trackInset;
  const double scale = inst->zoom;
  for (CViewItemBase* v : items) {
    if (type && v->GetType() != type) continue;
    if (v->GetMovieEnd() <= inst->viewStart || v->GetPosition() >= inst->viewEnd) continue;
    int64_t left, width;
    if (v->GetPosition() < inst->viewStart) {
      left = axis;
      width = board::MsToPixels(v->GetMovieEnd() - inst->viewStart, scale);
    } else {
      left = axis + board::MsToPixels(v->GetPosition() - inst->viewStart, scale);
      width = board::MsToPixels(v->GetMovieDuration(), scale);
    }
    // A selected item is hit 3 px further to the left and 6 px further to the right.
    if (v->IsSelected()) {
      left -= 3;
      width += 9;
    }
    if (left < x && x < left + width) return v->HitChild(x, y);
  }
  return nullptr;
}

// Returns 0 for the first item or for a view not on the row.
int64_t CViewBoardTrack::PrevItemEnd(CViewItemBase* view) {
  auto it = std::find(items.begin(), items.end(), view);
  if (it == items.end() || it == items.begin()) return 0;
  return (*(it - 1))->GetMovieEnd();
}

// Candidates are the start and end of every item at least 5 px wide. The nearest key time inside
// an item is also a candidate when t lies inside it. Ties keep the earlier candidate, and 0 is
// returned when there are none.
int64_t CViewBoardTrack::NearestSnapTime(int64_t t) {
  int64_t best = 0, bestDistance = -1;
  auto consider = [&](int64_t c) {
    const int64_t d = c > t ? c - t : t - c;
    if (bestDistance < 0 || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  };
  for (CViewItemBase* v : items) {
    v->UpdateBody();
    if (v->GetBodyWidth() < 5) continue;
    consider(v->GetPosition());
    consider(v->GetMovieEnd());
    if (v->GetPosition() < t && t < v->GetMovieEnd()) {
      const int64_t k = v->NearestKeyTime(t);
      if (k != INT64_MAX) consider(k);
    }
  }
  return best;
}
