// The track area's edit commands: adding media, the clipboard, split and
// freeze, delete, detaching a video's sound, in and out points, select all
// and the row commands. An edit that changes the engine ends with one undo
// snapshot; one that changes nothing makes no engine call it would refuse
// and no snapshot.
#include <algorithm>
#include <climits>
#include <string>

#include "board/BoardMath.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

class CItemBase;

namespace {
// Posted by CutItems once the copy has worked, so the removal of the selection happens when the
// view state handles this event, not inside CutItems.
constexpr int32_t kEventDeleteSelected = 0x14000000;
}

// Binds the engine track lazily. Later calls return the bound track without asking the engine
// again. The result is null when there is no row, no bridge, or the engine gives no track for the
// row's index.
void* CViewBoardMovie::EnsureEngineTrack(CViewBoardTrack* row) {
  if (!row) return nullptr;
  if (!row->GetEngineTrack())
    if (CViewEngn* bridge = Bridge()) row->SetEngineTrack(bridge->GetTrack(row->GetTrackId()));
  return row->GetEngineTrack();
}

int32_t CViewBoardMovie::ClipboardCount() {
  CViewEngn* bridge = Bridge();
  if (!bridge) return 0;
  // The engine answers the count as the query's result.
  int32_t count = 0;
  int64_t count64 = 0;
  const int32_t r = bridge->GetInfo(kQueryClipboard, &count, &count64, nullptr);
  // A positive result is itself the count. kOk means the count is in the out value, and any other
  // result counts as empty. Example: r = 3 gives 3, and r = kOk with count 2 gives 2.
  return r > 0 ? r : (r == kOk ? count : 0);
}

// Both ends are inclusive: an item at 1000 with its movie end at 2000 counts at 1000 and at 2000.
// Split and in/out use this to limit themselves to selected items.
bool CViewBoardMovie::SelectedUnder(int64_t time) {
  for (CViewBoardTrack* row : rows)
    for (CViewItemBase* v : row->Items())
      if (v->IsSelected() && v->GetPosition() <= time && time <= v->GetMovieEnd()) return true;
  return false;
}

// The root view hears of the item when exactly one is selected, hears null when none is, and only
// refreshes when several are.
void CViewBoardMovie::NotifySelection() {
  if (!inst || !inst->rootView) return;
  const int32_t n = inst->GetSelectedCount();
  if (n == 0) {
    inst->rootView->OnSelectItem(nullptr);
  } else if (n == 1) {
    CViewItemBase* v = inst->selection.GetHead();
    inst->rootView->OnSelectItem(v ? v->GetItem() : nullptr);
  } else {
    inst->rootView->OnRefresh();
  }
}

// Records no undo snapshot itself. Callers such as DetachAudio record one after their further
// changes.
int32_t CViewBoardMovie::AddMediaItem(const char* path, int32_t type, CViewBoardTrack* row, int64_t time, void** out) {
  if (out) *out = nullptr;
  if (!path || !*path || !row) return kErrArg;
  // A negative time is no place on the timeline: nothing is asked of the engine.
  if (time < 0) return kErrArg;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  void* track = EnsureEngineTrack(row);
  if (!track) return kErrFailed;
  void* item = bridge->AddItem(track, path, type, time);
  if (!item) return kErrFailed;
  if (inst) {
    // The zoom is recomputed only when the new duration reaches the visible end.
    if (bridge->GetDuration() >= inst->viewEnd) inst->UpdateZoom();
    // A zero movie width means no movie size yet, so the first item added sets it. An image gives
    // 1280x720. A video gives its own positive width and height. A frame time is taken only above
    // 1000, else 40000 is used.
    if (inst->movieWidth == 0) {
      int32_t w = 1280, h = 720;
      if (type == CViewItemBase::kTypeVideo) {
        int32_t v = 0;
        if (bridge->GetParam(item, QOR_PARAM_VIDEO_WIDTH, &v, nullptr, nullptr) == kOk && v > 0) w = v;
        v = 0;
        if (bridge->GetParam(item, QOR_PARAM_VIDEO_HEIGHT, &v, nullptr, nullptr) == kOk && v > 0) h = v;
      }
      int32_t frame = 0;
      int64_t frame64 = 0;
      bridge->GetParam(item, QOR_PARAM_FRAME_TIME, &frame, &frame64, nullptr);
      inst->frameDuration = frame > 1000 ? frame : 40000;
      inst->movieWidth = w;
      inst->movieHeight = h;
      // Hands the chosen width and height to the engine, then repaints every pane for the new
      // size.
      bridge->SetInfo(1, w, 0, nullptr);
      bridge->SetInfo(2, h, 0, nullptr);
      if (CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView)) root->RedrawPanes(0xffff, true);
    }
  }
  // The view is made only after the engine item exists, so a failed add leaves no empty view.
  row->AddItemView(item);
  if (out) *out = item;
  Refresh();
  return kOk;
}

int32_t CViewBoardMovie::CopyItems(CViewItemBase* view) {
  // Copies a single item: the view's item, else the view state's current item.
  void* item = view ? view->GetItem() : (inst ? inst->currentItem : nullptr);
  if (!item) return kErrState;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  CObjectList<CItemBase> list;
  list.AddTail(static_cast<CItemBase*>(item));
  int32_t r = bridge->SetInfo(kCmdCopy, 0, 0, &list);
  // Emptied after the call so the local list no longer holds the item when it goes away.
  list.RemoveAll();
  return r;
}

int32_t CViewBoardMovie::CutItems(CViewItemBase* view) {
  if (!view) return kErrArg;
  int32_t r = CopyItems(view);
  if (r != kOk) return r;
  if (inst) inst->PostEvent(kEventDeleteSelected, 0, 0, this, 0);
  return kOk;
}

int32_t CViewBoardMovie::PasteAt(int32_t x, int32_t y) {
  if (!inst) return kErrState;
  CViewBoardTrack* row;
  int64_t time;
  // A positive coordinate means a menu or pointer place. Zero or negative coordinates mean the
  // active row at the play position. Example: x = 64 + trackInset maps to viewStart.
  if (x > 0 || y > 0) {
    row = TrackAtY(x, y);
    time = board::PixelsToMs((int64_t)x - kHeaderWidth - inst->trackInset, inst->zoom) + inst->viewStart;
  } else {
    row = ActiveRow();
    time = inst->playPos;
  }
  if (!row) return kErrState;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  // Nothing to paste, a place before the timeline's start or one past the
  // movie's end: no engine call and no undo step.
  if (ClipboardCount() <= 0) return kErrState;
  if (time < 0) return kErrArg;
  if (time > bridge->GetDuration()) return kErrArg;
  if (!EnsureEngineTrack(row)) return kErrFailed;
  void* made = nullptr;
  int32_t r = bridge->SetInfo(kCmdPaste, row->GetTrackId(), time, &made);
  if (r != kOk || !made) return r != kOk ? r : kErrFailed;
  // The paste result may already have a view on the row, so a second one is not made.
  if (!row->FindByEngineItem(made)) row->AddItemView(made);
  row->SortItems(true);
  row->SetDirty(true);
  SaveSnapshot();
  LayoutRows();
  SetDirty(false);
  if (inst) inst->UpdateZoom();
  if (CViewBoard* b = GetBoard()) b->RequestRedraw(b);
  return kOk;
}

int32_t CViewBoardMovie::SplitAtCursor(int32_t freezeMs) {
  if (!inst) return kErrState;
  const bool selectedOnly = SelectedUnder(inst->playPos);
  int32_t split = 0;
  // Iterates a copy of the rows so the loop does not depend on rows changing while splitting. If a
  // selected item lies under the play head, only selected items split, otherwise every item under
  // it.
  for (CViewBoardTrack* row : std::vector<CViewBoardTrack*>(rows)) split += row->SplitAt(freezeMs, selectedOnly);
  RecountItems();
  // A snapshot is recorded only when some row split something. The result is 0 either way.
  if (split > 0) SaveSnapshot();
  LayoutRows();
  SetDirty(false);
  return 0;
}

int32_t CViewBoardMovie::DeleteItems(void* item) {
  int32_t deleted = 0;
  // With an item, only that item's view is taken off its row and the selection and destroyed, and
  // no snapshot is recorded. Without one, each row deletes its selected items.
  if (item) {
    if (CViewItemBase* v = FindItemView(item)) {
      CViewBoardTrack* row = v->GetTrack();
      if (row) row->RemoveItemView(v);
      if (inst) {
        inst->RemoveSelected(v);
        if (inst->currentItem == item) inst->currentItem = nullptr;
      }
      delete v;
      ++deleted;
    }
  } else {
    for (CViewBoardTrack* row : rows) deleted += row->DeleteSelected();
    // The current item is cleared when its view did not survive the deletion.
    if (inst && inst->currentItem && !FindItemView(inst->currentItem)) inst->currentItem = nullptr;
  }
  if (deleted > 0 && !item) SaveSnapshot();
  LayoutRows();
  SetDirty(true);
  RecountItems();
  if (inst) inst->UpdateZoom();
  // The board repaints at once rather than on a later request.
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

int32_t CViewBoardMovie::DetachAudio(void* item) {
  CViewItemBase* view = FindItemView(item);
  if (!view || !view->GetTrack()) return kErrFailed;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  // The audio goes on the row directly below the video's row.
  CViewBoardTrack* target = FindTrackExact(view->GetTrack()->GetTrackId() + 1);
  if (!target) return kErrFailed;
  // If that row is busy over the video's range, a new empty row is inserted in its place. Example:
  // video on row 2, row 3 busy, so a new row becomes 3 and the old row 3 becomes 4.
  if (!target->IsRangeFree(view->GetPosition(), view->GetMovieEnd())) {
    RemoveOrInsertTrack(target, false);
    target = FindTrackExact(view->GetTrack()->GetTrackId() + 1);
    if (!target) return kErrFailed;
  }
  const char* text = nullptr;
  bridge->GetParam(item, QOR_PARAM_FILE_NAME, nullptr, nullptr, &text);
  if (!text || !*text) return kErrFailed;
  const std::string path = text;
  int32_t stream = 0;
  bridge->GetParam(item, QOR_PARAM_AUDIO_TRACK_SEL, &stream, nullptr, nullptr);
  // The video's in and out points are given to the engine right before the audio item is added.
  bridge->SetInfo(kCmdMediaIn, 0, view->GetMediaIn(), nullptr);
  bridge->SetInfo(kCmdMediaOut, 0, view->GetMediaOut(), nullptr);
  void* audio = nullptr;
  AddMediaItem(path.c_str(), CViewItemBase::kTypeAudio, target, view->GetPosition(), &audio);
  // Without the new audio item the video keeps its own sound: turning it
  // off would lose the sound altogether.
  if (!audio) return kErrFailed;
  // The new audio plays the same audio stream the video had selected.
  bridge->SetParam(audio, QOR_PARAM_AUDIO_TRACK_SEL, stream, 0, nullptr, true);
  bridge->SetParam(item, QOR_PARAM_USE_AUDIO, 0, 0, nullptr, true);
  SaveSnapshot();
  return kOk;
}

int32_t CViewBoardMovie::SetInOutAtCursor(int64_t time, bool inPoint) {
  if (!inst) return kErrState;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  // A negative time means the play position. Either way the time is snapped before use.
  if (time < 0) time = inst->playPos;
  time = inst->SnapTime(time);
  const bool selectedOnly = SelectedUnder(time);
  int32_t changed = 0;
  for (CViewBoardTrack* row : rows) {
    for (CViewItemBase* v : row->Items()) {
      if (selectedOnly && !v->IsSelected()) continue;
      // The check is strict: an item from 1000 to 2000 is untouched at exactly 1000 or 2000.
      if (!(v->GetPosition() < time && time < v->GetMovieEnd())) continue;
      // Converts to media time. Example: position 5000, media in 2000 and cursor 6000 give media
      // 3000, then snapped.
      const int64_t media = inst->SnapTime(time + v->GetMediaIn() - v->GetPosition());
      int64_t start = time;
      int32_t r = inPoint ? bridge->SetParam(v->GetItem(), QOR_TIME_MEDIA_POS, 1, media, &start, true)
                          : bridge->SetParam(v->GetItem(), QOR_TIME_MEDIA_END, 1, media, nullptr, true);
      // The view reloads from the engine whether or not the change was accepted.
      v->InitFromEngine(v->GetItem());
      if (r == kOk) ++changed;
      // At most one item per row is changed.
      break;
    }
  }
  if (changed) SaveSnapshot();
  SetDirty(true);
  if (CViewBoard* b = GetBoard()) b->RequestRedraw(b);
  return 0;
}

void CViewBoardMovie::SelectAll() {
  if (!inst) return;
  inst->ClearSelected();
  // Each view is listed before it is marked: marking a view not listed
  // makes it the one current item and deselects the others.
  void* last = nullptr;
  for (CViewBoardTrack* row : rows)
    for (CViewItemBase* v : row->Items()) {
      inst->AddSelected(v);
      if (v->SetSelected(true) == kOk)
        last = v->GetItem();
      else
        inst->RemoveSelected(v);
    }
  // The last item that accepted selection becomes the current item.
  if (last) inst->currentItem = last;
  NotifySelection();
  SetDirty(true);
}

int32_t CViewBoardMovie::RemoveOrInsertTrack(CViewBoardTrack* row, bool remove) {
  auto it = std::find(rows.begin(), rows.end(), row);
  if (it == rows.end()) return kErrArg;
  CViewEngn* bridge = Bridge();
  bool engineChanged = false;
  if (remove) {
    // Only an empty row goes. Its engine track goes with it: left behind, it
    // would share its number with the row that takes the place.
    if (!row->Items().empty()) return kErrState;
    if (row->GetEngineTrack() && bridge && bridge->RemoveTrack(row->GetEngineTrack()) == kOk) engineChanged = true;
    rows.erase(it);
    delete row;
  } else {
    // The new row goes above the given one. Its index 0 is replaced in the renumbering below.
    rows.insert(it, MakeRow(0));
  }
  // Each row's index becomes its position. The engine is told the new order only for rows whose
  // index changed and that have an engine track. Example: deleting row 1 of 3 makes the old row 2
  // index 1.
  for (int32_t i = 0; i < (int32_t)rows.size(); ++i) {
    CViewBoardTrack* r = rows[i];
    const bool moved = r->GetTrackId() != i;
    r->SetTrackId(i);
    if (moved && r->GetEngineTrack() && bridge) {
      bridge->SetInfo(kCmdTrackOrder, i, 0, r->GetEngineTrack());
      engineChanged = true;
    }
  }
  LayoutRows();
  SetDirty(true);
  // RunRowCommand reads this to decide whether the row change needs a snapshot.
  rowsChangedEngine = engineChanged;
  return 0;
}

int32_t CViewBoardMovie::RunRowCommand(int32_t id) {
  // Every command acts on the active row. Paste uses the place where the menu opened.
  CViewBoardTrack* row = ActiveRow();
  CViewEngn* bridge = Bridge();
  if (!row) return kErrState;
  switch (id) {
    case kMenuPaste:
      return PasteAt(menuX, menuY);
    case kMenuLinkItems: {
      // Closing gaps needs an engine track and at least two items on the row.
      if (!row->GetEngineTrack() || !bridge || row->Items().size() < 2) return kErrState;
      bridge->SetInfo(kCmdCloseGaps, 0, 0, row->GetEngineTrack());
      row->SortItems(true);
      SaveSnapshot();
      SetDirty(true);
      if (CViewBoard* b = GetBoard()) b->RequestRedraw(b);
      return 0;
    }
    case kMenuTrackInsert:
    case kMenuTrackDelete: {
      int32_t r = RemoveOrInsertTrack(row, id == kMenuTrackDelete);
      if (r == kOk && rowsChangedEngine) SaveSnapshot();
      if (CViewBoard* b = GetBoard()) b->RequestRedraw(b);
      return r;
    }
    case kMenuTrackUp:
    case kMenuTrackDown: {
      const int32_t index = row->GetTrackId();
      // Up swaps with the row above (index - 1) and down with the row below. Moving the top row up
      // or the bottom row down finds no peer and returns kErrState.
      const int32_t other = id == kMenuTrackUp ? index - 1 : index + 1;
      CViewBoardTrack* peer = other >= 0 ? FindTrackExact(other) : nullptr;
      if (!peer) return kErrState;
      row->SetTrackId(other);
      peer->SetTrackId(index);
      bool engineChanged = false;
      if (bridge && row->GetEngineTrack()) {
        bridge->SetInfo(kCmdTrackOrder, other, 0, row->GetEngineTrack());
        engineChanged = true;
      }
      if (bridge && peer->GetEngineTrack()) {
        bridge->SetInfo(kCmdTrackOrder, index, 1, peer->GetEngineTrack());
        engineChanged = true;
      }
      // The rows are re-sorted by their swapped indices so that layout order follows them.
      std::stable_sort(rows.begin(), rows.end(),
                       [](CViewBoardTrack* a, CViewBoardTrack* b) { return a->GetTrackId() < b->GetTrackId(); });
      LayoutRows();
      SetDirty(true);
      if (CViewBoard* b = GetBoard()) b->RequestRedraw(b);
      if (engineChanged) SaveSnapshot();
      return 0;
    }
    default:
      return kErrState;
  }
}
