/*
 * Runs the track area. It owns a list of row views kept outside its child list, stacks them top to
 * bottom and draws the visible ones into its bitmap at the current scroll. A one-pixel play column
 * is painted over the result, with the pixels beneath it saved so it can move without a full
 * redraw. SyncWithEngine builds rows and item views from the engine's tracks and ClearAll resets
 * them. Lookups map screen points and engine items to rows and views, and broadcasts pass engine
 * events to every row. Engine calls go through Bridge, which prefers an override and otherwise
 * uses the instance's adapter.
 */
#include "board/ViewBoardMovie.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "board/BoardMath.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/BaseDraw.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewPixels.h"

using namespace qor;

CViewBoardMovie::CViewBoardMovie(CViewInst* state) : CViewBorderBase(state) { SetName("CViewBoardMovie"); }

// Queued events are removed first, before the menu and rows this area owns are deleted.
CViewBoardMovie::~CViewBoardMovie() {
  // Queued events that name the area (hover timeout, cut) must not outlive it.
  if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr) root->RemoveViewEvents(this);
  if (menu) {
    if (menu->IsOpen()) menu->Hide();
    delete menu;
    menu = nullptr;
  }
  DestroyRows();
  ViewFreeFrame(&previewFrame);
}

void CViewBoardMovie::DestroyRows() {
  for (CViewBoardTrack* r : rows) delete r;
  rows.clear();
}

CViewBoard* CViewBoardMovie::GetBoard() {
  // Cached on first use from the parent.
  if (!board) board = dynamic_cast<CViewBoard*>(parent);
  return board;
}

CViewEngn* CViewBoardMovie::Bridge() {
  if (bridgeOverride) return bridgeOverride;
  CViewEngnAdapter* adapter = inst ? dynamic_cast<CViewEngnAdapter*>(inst->engn) : nullptr;
  return adapter ? adapter->Bridge() : nullptr;
}

int32_t CViewBoardMovie::SaveSnapshot() {
  // The counter rises even when no bridge is present and nothing is saved.
  ++snapshotCount;
  CViewEngn* bridge = Bridge();
  return bridge ? bridge->SaveProject(nullptr, false) : kErrState;
}

CViewBoardTrack* CViewBoardMovie::MakeRow(int32_t index) {
  CViewBoardTrack* row = new CViewBoardTrack(this, index, inst);
  // Attached for coordinates, but kept out of the child list: the area
  // lays rows out, draws them and routes input to them itself.
  row->CreateAt(this, 0, 0, std::max(GetWidth(), 1), 32);
  RemoveChild(row, false);
  row->SetParentLink(this);
  row->Relayout();
  return row;
}

// ---- View chain ---------------------------------------------------------------------------

int32_t CViewBoardMovie::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  if (inst) {
    // Example: width 1000, inset 10 and zoom 5 give boardWidth 980 and a visible span of 4900 time
    // units from viewStart.
    inst->boardWidth = std::max(0, GetWidth() - 2 * inst->trackInset);
    inst->viewEnd = inst->viewStart + (int64_t)(inst->zoom * (double)inst->boardWidth);
  }
  for (int32_t i = 0; i < kInitialRows; ++i) rows.push_back(MakeRow(i));
  LayoutRows();
  return r;
}

// Rectangles are in content coordinates from 0, in list order, with no scroll applied.
int32_t CViewBoardMovie::LayoutRows() {
  int32_t y = 0;
  for (CViewBoardTrack* row : rows) {
    qorRect& r = row->GetRect();
    const int32_t h = row->GetRowHeight();
    r.left = 0;
    r.right = GetWidth();
    r.top = y;
    r.bottom = y + h;
    y += h;
  }
  return 0;
}

int32_t CViewBoardMovie::Relayout() {
  CViewBorderBase::Relayout();
  if (inst) {
    inst->boardWidth = std::max(0, GetWidth() - 2 * inst->trackInset);
    inst->viewEnd = inst->viewStart + (int64_t)(inst->zoom * (double)inst->boardWidth);
  }
  for (CViewBoardTrack* row : rows) row->Relayout();
  // Clearing the saved pixels and setting columnX to -1 makes the next DrawPlayColumn resize its
  // buffer and paint again without restoring stale pixels.
  savedColumn.clear();
  columnX = -1;
  LayoutRows();
  SetDirty(true);
  return 0;
}

// SetDirty(true) also marks every row; SetDirty(false) marks only the area.
int32_t CViewBoardMovie::SetDirty(bool all) {
  dirty = true;
  if (all)
    for (CViewBoardTrack* row : rows) row->SetDirty(true);
  return 0;
}

bool CViewBoardMovie::NeedRedraw() {
  if (!viewShow) return false;
  if (dirty) return true;
  const int32_t h = GetHeight();
  for (CViewBoardTrack* row : rows) {
    const qorRect& r = row->GetRect();
    // Only rows overlapping the visible range from scroll to scroll + h can ask for a redraw.
    if (r.top < scroll + h && scroll < r.bottom && row->NeedRedraw()) return true;
  }
  return false;
}

int32_t CViewBoardMovie::Draw(bool present) {
  GetBoard();
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  const int32_t areaHeight = GetHeight(), W = bitmap->width;
  // The background shows only where the rows leave space: below the last
  // row, or beside rows narrower than the area.
  int64_t content = 0;
  bool covered = true;
  for (CViewBoardTrack* row : rows) {
    content += row->GetRowHeight();
    covered = covered && row->GetWidth() >= W;
  }
  // The background is painted only when rows are narrower than the bitmap or stop before its
  // bottom.
  if (!covered || content - scroll < std::max(areaHeight, bitmap->height)) DrawBackground();
  int32_t y = 0, t = 0;
  for (CViewBoardTrack* row : rows) {
    const int32_t h = row->GetRowHeight();
    qorRect& r = row->GetRect();
    r = {0, y, W, y + h};
    y += h;
    // t is where the row's visible part starts in the bitmap and e where it ends. Example with
    // scroll 20 and height 100: row 0..48 gives e 28, row 48..96 gives 28..76, and row 96..144
    // gives e = 120 + 76 - 96 = 100.
    if (r.top >= scroll + areaHeight || r.bottom <= scroll) continue;
    int32_t e = t + h;
    if (r.top < scroll && scroll < r.bottom)
      e = r.bottom - scroll;
    else if (r.top < scroll + areaHeight && scroll + areaHeight < r.bottom)
      e = scroll + areaHeight + t - r.top;
    row->DrawRowTo(bitmap, t, e);
    if (inst && inst->painter) {
      char label[16];
      // Each drawn row is labelled with its track ID.
      snprintf(label, sizeof(label), "%2d", row->GetTrackId());
      qorRect lr = {0, t + 8, W - 4, e};
      if (lr.bottom > lr.top) inst->painter->DrawAsciiText(bitmap, label, &lr, 0xffaaaaaa, 16, 4, nullptr);
    }
    t = e;
  }
  // A full draw replaced the saved pixels, so the column is forgotten and painted afresh.
  columnX = -1;
  DrawPlayColumn();
  if (present) Present();
  dirty = false;
  return 0;
}

int32_t CViewBoardMovie::DrawTo(AVFrame* target, const qorRect*) {
  if (!viewShow || !bitmap) return kErrState;
  // When nothing is dirty, only the play column is updated before copying.
  if (NeedRedraw())
    Draw(false);
  else
    DrawPlayColumn();
  if (!target) return kErrArg;
  return PaintsOpaque() ? ViewCopy(target, bitmap, rect.left, rect.top)
                        : ViewBlend(target, bitmap, rect.left, rect.top);
}

int32_t CViewBoardMovie::DrawPlayColumn() {
  CViewBoard* b = GetBoard();
  if (!bitmap || GetWidth() <= 0 || GetHeight() <= 0) return kErrState;
  // No column is drawn while scrubbing or during the play head gesture.
  if (b && (b->IsScrubbing() || (inst && inst->boardGesture == CViewBoard::kModePlayHead))) return 0;
  const int32_t H = bitmap->height, W = bitmap->width;
  // One saved pixel per bitmap row; a height change discards them.
  if ((int32_t)savedColumn.size() != H) {
    savedColumn.assign(H, 0);
    columnX = -1;
  }
  const int32_t playX = b ? b->GetPlayX() : -1;
  if (playX == columnX) return 0;
  auto pixel = [this](int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(bitmap->data[0] + (size_t)y * bitmap->linesize[0]) + x;
  };
  // columnX is in board coordinates; subtracting kHeaderWidth gives the bitmap x, and the old
  // pixels are put back before the new column is drawn.
  if (columnX >= 0 && columnX - kHeaderWidth >= 0 && columnX - kHeaderWidth < W)
    for (int32_t y = 0; y < H; ++y) *pixel(columnX - kHeaderWidth, y) = savedColumn[y];
  if (playX >= kHeaderWidth && playX - kHeaderWidth < W)
    for (int32_t y = 0; y < H; ++y) {
      uint32_t* p = pixel(playX - kHeaderWidth, y);
      savedColumn[y] = *p;
      *p = CViewBoard::kMarkerColor;
    }
  columnX = playX;
  return 0;
}

int32_t CViewBoardMovie::Refresh() {
  if (inst) inst->UpdateZoom();
  LayoutRows();
  DrawPlayColumn();
  // While reloading, the board and canvas are not redrawn.
  if (inst && inst->IsReloading()) return 0;
  SetDirty(false);
  if (CViewBoard* b = GetBoard()) {
    b->SetDirty(false);
    b->Draw(true);
  }
  if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr) {
    root->RefreshCanvas(3);
    root->MediaDraw();
  }
  return 0;
}

// Height runs through the last row bound to an engine track plus 96 spare pixels, and is never
// less than the area; empty rows below don't count.
int32_t CViewBoardMovie::ContentHeight() {
  int32_t lastBound = -1;
  for (int32_t i = (int32_t)rows.size() - 1; i >= 0; --i)
    if (rows[i]->GetEngineTrack()) {
      lastBound = i;
      break;
    }
  int32_t h = 0;
  for (int32_t i = 0; i <= lastBound; ++i) h += rows[i]->GetRowHeight();
  h += 96;
  return std::max(h, GetHeight());
}

// Also true when there are no items at all.
bool CViewBoardMovie::IsAudioOnly() {
  for (CViewBoardTrack* row : rows)
    for (CViewItemBase* v : row->Items())
      if (v->GetType() != CViewItemBase::kTypeAudio) return false;
  return true;
}

int32_t CViewBoardMovie::CountItems() {
  int32_t n = 0;
  for (CViewBoardTrack* row : rows) n += (int32_t)row->Items().size();
  return n;
}

int32_t CViewBoardMovie::RecountItems() { return CountItems(); }

int32_t CViewBoardMovie::EndAdjust() {
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  for (CViewBoardTrack* row : rows)
    for (CViewItemBase* v : row->Items())
      if (v->GetItem()) bridge->SetParam(v->GetItem(), QOR_TIME_TRIMMING, 0, 0, nullptr, false);
  return 0;
}

int32_t CViewBoardMovie::DeselectAll() {
  for (CViewBoardTrack* row : rows) row->DeselectAll();
  return 0;
}

// ---- Rebuild from the engine -----------------------------------------------------------------

CViewBoardTrack* CViewBoardMovie::FindTrackExact(int32_t index) {
  for (CViewBoardTrack* row : rows)
    if (row->GetTrackId() == index) return row;
  return nullptr;
}

CViewBoardTrack* CViewBoardMovie::FindTrack(int32_t index) {
  if (CViewBoardTrack* row = FindTrackExact(index)) return row;
  // An unknown index falls back to the first row.
  return rows.empty() ? nullptr : rows.front();
}

int32_t CViewBoardMovie::SyncWithEngine() {
  Relayout();
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  const int32_t trackCount = bridge->GetTrackCount();
  SetDirty(true);
  int32_t count = 0;
  void* remembered = nullptr;
  const int64_t rememberedId = inst ? inst->rememberedItemId : 0;
  for (int32_t i = 0; i < trackCount; ++i) {
    int32_t id = -1;
    void* track = bridge->GetTrackAt(i, &id);
    if (!track || id < 0) continue;
    // A track whose identifier no row has gets rows made up to it: binding
    // it to another row would send later edits to the wrong track.
    if (!FindTrackExact(id)) {
      // Identifiers from kMaxRows up get no row.
      if (id >= kMaxRows) continue;
      int32_t next = 0;
      // Rows are appended from one past the highest ID up to id, keeping IDs gapless: with rows
      // 0..3 and engine ID 6, rows 4, 5 and 6 are made.
      for (CViewBoardTrack* row : rows) next = std::max(next, row->GetTrackId() + 1);
      for (int32_t k = next; k <= id; ++k) rows.push_back(MakeRow(k));
    }
    CViewBoardTrack* row = FindTrackExact(id);
    if (!row) continue;
    row->SetEngineTrack(track);
    const int32_t n = bridge->GetItemCount(track);
    // Pass 0 adds every non-transition item and pass 1 the transitions, so each transition's view
    // is made after the track's other items.
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t k = 0; k < n; ++k) {
        void* item = bridge->GetItemAt(track, k);
        if (!item) continue;
        int32_t type = 0;
        bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr);
        if ((type == CViewItemBase::kTypeTransition) != (pass == 1)) continue;
        // The remembered item is matched by its engine ID in pass 0; a later match replaces an
        // earlier one.
        if (pass == 0 && rememberedId != 0) {
          int32_t itemId = 0;
          if (bridge->GetParam(item, QOR_PARAM_ITEM_ID, &itemId, nullptr, nullptr) == kOk && itemId == rememberedId)
            remembered = item;
        }
        if (row->AddItemView(item) == kOk) ++count;
      }
    }
    row->SortItems(false);
  }
  if (remembered)
    if (CViewItemBase* v = FindItemView(remembered)) {
      v->SetSelected(true);
      if (inst) {
        inst->AddSelected(v);
        inst->currentItem = remembered;
      }
    }
  (void)count;
  // Runs again because rows may have been added during the loop.
  Relayout();
  return 0;
}

int32_t CViewBoardMovie::ClearAll() {
  if (inst) inst->currentItem = nullptr;
  if (inst) inst->ClearSelected();
  for (CViewBoardTrack* row : rows) row->Clear();
  // Rows made for large track identifiers go; the initial rows stay.
  while ((int32_t)rows.size() > kInitialRows) {
    delete rows.back();
    rows.pop_back();
  }
  // Remaining rows are renumbered from 0.
  for (int32_t i = 0; i < (int32_t)rows.size(); ++i) rows[i]->SetTrackId(i);
  if (CViewEngn* bridge = Bridge()) bridge->SetInfo(kCmdClearTimeline, 1, 0, nullptr);
  if (inst) {
    inst->movieWidth = 0;
    inst->movieHeight = 0;
  }
  LayoutRows();
  if (inst) {
    inst->UpdateZoom();
    inst->viewStart = 0;
    const int64_t span = inst->boardWidth;
    if (span > 0) {
      // The zoom fits the duration plus one eighth: the 15000 default over 1000 px gives 16875 /
      // 1000 = 16.875 per pixel and viewEnd 16875.
      const int64_t duration = inst->duration > 0 ? inst->duration : 15000;
      inst->zoom = (double)(duration * 9 / 8) / (double)span;
      inst->viewEnd = (int64_t)((double)span * inst->zoom);
      if (CViewEngn* bridge = Bridge()) bridge->SetBoardView(inst->zoom, 0, inst->viewEnd);
      if (CViewBoard* b = GetBoard()) b->SetZoom(inst->zoom + 0.0001);
    }
    inst->SetPlayPos(0, 0, 0);
  }
  SetDirty(true);
  return 0;
}

int32_t CViewBoardMovie::AddItemToTrack(void* item, int32_t index, bool refresh) {
  if (rows.empty()) return kErrState;
  CViewBoardTrack* row = FindTrack(index);
  // Uses FindTrack, so an unknown index lands on the first row; a row list that is empty returns
  // kErrState above.
  int32_t r = row->AddItemView(item);
  if (refresh && inst && inst->IsEditing()) {
    row->Relayout();
    Refresh();
  }
  return r;
}

int32_t CViewBoardMovie::MoveItemToTrack(void* item, int32_t index, bool refresh) {
  CViewBoardTrack* row = FindTrackExact(index);
  if (!row) return kErrState;
  CViewItemBase* view = FindItemView(item);
  if (!view) return kErrState;
  CViewItemBase* parent = view->GetParentVideo();
  // For a view attached to a clip, its source is the clip's row.
  CViewBoardTrack* source = parent ? parent->GetTrack() : view->GetTrack();
  // A view the board already moved there (its own drag) stays in place.
  if (parent || source != row) {
    if (parent) {
      parent->RemoveAttached(view);
      view->SetParentVideo(nullptr);
      parent->Relayout();
    } else if (source) {
      source->RemoveItemView(view);
    }
    if (source) source->Relayout();
    row->AppendItemView(view);
    // The moved view re-reads its state from the engine item.
    view->InitFromEngine(item);
    row->SortItems(false);
  }
  if (refresh) Refresh();
  return kOk;
}

// ---- Lookups -----------------------------------------------------------------------------------

CViewBoardTrack* CViewBoardMovie::TrackAtY(int32_t, int32_t y) {
  if (rows.empty()) return nullptr;
  // Converts a screen y to content y; the test is strict, so a y on a row border or below all rows
  // falls back to the first row.
  const int32_t ay = y + scroll - GetScreenTop();
  for (CViewBoardTrack* row : rows) {
    const qorRect& r = row->GetRect();
    if (r.top < ay && ay < r.bottom) return row;
  }
  return rows.front();
}

CViewItemBase* CViewBoardMovie::ItemAtPoint(int32_t x, int32_t y) {
  const int32_t ay = y + scroll - GetScreenTop();
  for (CViewBoardTrack* row : rows) {
    const qorRect& r = row->GetRect();
    // Borders are inclusive here, so on a shared border the upper row wins.
    if (r.top <= ay && ay <= r.bottom) return row->ItemAt(x, ay - r.top);
  }
  return nullptr;
}

CViewItemBase* CViewBoardMovie::FindSelectedItem() {
  for (CViewBoardTrack* row : rows)
    if (CViewItemBase* v = row->FirstSelected()) return v;
  return nullptr;
}

CViewBoardTrack* CViewBoardMovie::ActiveRow() {
  for (CViewBoardTrack* row : rows)
    if (row->IsActive()) return row;
  return rows.empty() ? nullptr : rows.front();
}

CViewItemBase* CViewBoardMovie::FindItemView(void* item) {
  if (!item) return nullptr;
  // Row items are searched first, then the views attached to each clip.
  for (CViewBoardTrack* row : rows)
    if (CViewItemBase* v = row->FindByEngineItem(item)) return v;
  // Items attached to clips.
  for (CViewBoardTrack* row : rows)
    for (CViewItemBase* v : row->Items())
      if (const std::vector<CViewItemBase*>* children = v->AttachedViews())
        for (CViewItemBase* c : *children)
          if (c->GetItem() == item) return c;
  return nullptr;
}

// ---- Broadcasts ------------------------------------------------------------------------------

int32_t CViewBoardMovie::OnSelectItem(void* item) {
  for (CViewBoardTrack* row : rows) row->OnSelectItem(item);
  return 0;
}

int32_t CViewBoardMovie::OnItemParam(void* item, int32_t paramId, int64_t value) {
  for (CViewBoardTrack* row : rows) row->OnItemParam(item, paramId, value);
  return 0;
}

int32_t CViewBoardMovie::RefreshMedia() {
  for (CViewBoardTrack* row : rows) row->ReloadMedia();
  dirty = true;
  return 0;
}

int32_t CViewBoardMovie::OnAppEvent(int32_t code, int32_t value) {
  for (CViewBoardTrack* row : rows) row->OnAppEvent(code, value);
  return 0;
}
