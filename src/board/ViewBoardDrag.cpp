// Moves of a multi-item selection onto other rows, and the removal of
// transitions that lost a neighbour on their row.
#include <algorithm>
#include <vector>

#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "board/ViewItemKinds.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// Kinds that can ride on a clip: those with an attached form on the board.
bool CanRideOnClip(const CViewItemBase* v) {
  const int32_t t = v->GetType();
  return t >= CViewItemBase::kTypeAudio && t <= CViewItemBase::kTypeEffect && !v->GetParentVideo();
}

// The item of a row at a time other than the view itself.
CViewItemBase* OtherItemAt(CViewBoardTrack* row, int64_t time, const CViewItemBase* view) {
  for (CViewItemBase* v : row->Items())
    if (v != view && v->GetPosition() <= time && time <= v->GetMovieEnd()) return v;
  return nullptr;
}
}  // namespace

// The view of an item the engine now keeps as a clip's child leaves its row
// and the selection; the clip shows the item in its own lane instead.
void CViewBoardMovie::ReleaseRowView(CViewItemBase* view) {
  if (CViewBoardTrack* row = view->GetTrack()) row->RemoveItemView(view);
  if (inst) {
    inst->RemoveSelected(view);
    if (inst->currentItem == view->GetItem()) inst->currentItem = nullptr;
  }
  delete view;
}

int32_t CViewBoardMovie::AttachDropped(CViewItemBase* view, CViewBoardTrack* row) {
  if (!view || !row) return kErrArg;
  CViewEngn* bridge = Bridge();
  if (!bridge || !inst || !view->GetItem()) return kErrState;
  if (!CanRideOnClip(view)) return kErrFailed;
  const int64_t place = std::max<int64_t>(0, view->GetPosition());
  CViewItemBase* target = OtherItemAt(row, place, view);
  if (!target || !target->GetItem()) return kErrFailed;
  void* item = view->GetItem();
  if (target->GetType() == CViewItemBase::kTypeVideo) {
    if (bridge->SetParam(target->GetItem(), QOR_PARAM_ATTACH_MOVE, -1, place, item, true) != kOk) return kErrFailed;
    ReleaseRowView(view);
    BoardAddChildItem(this, item);
    return 0;
  }
  if (view->GetType() == CViewItemBase::kTypeSubtitle && target->GetType() == CViewItemBase::kTypeSubtitle) {
    // Only well inside the other subtitle: 20 px clear of both its ends.
    const int64_t margin = (int64_t)(20.0 * inst->zoom);
    if (!(target->GetPosition() + margin < place && place < target->GetMovieEnd() - margin)) return kErrFailed;
    if (bridge->SetParam(target->GetItem(), QOR_PARAM_SUBTT_MERGE, -1, place, item, true) != kOk) return kErrFailed;
    // The engine merged the subtitle into the other one and destroyed it.
    ReleaseRowView(view);
    target->Refresh(nullptr);
    return 0;
  }
  return kErrFailed;
}

int32_t CViewBoardMovie::AttachSelection(CViewItemBase* view, CViewBoardTrack* row) {
  if (!view || !row) return kErrArg;
  CViewEngn* bridge = Bridge();
  if (!bridge || !inst) return kErrState;
  if (!CanRideOnClip(view)) return kErrFailed;
  CViewItemBase* target = OtherItemAt(row, std::max<int64_t>(0, view->GetPosition()), view);
  if (!target || !target->GetItem() ||
      (target->GetType() != CViewItemBase::kTypeVideo && target->GetType() != CViewItemBase::kTypeSubtitle))
    return kErrFailed;
  if (target->IsSelected()) return kErrState;
  const bool video = target->GetType() == CViewItemBase::kTypeVideo;
  std::vector<CViewItemBase*> selected;
  POSITION p = inst->selection.GetHeadPosition();
  while (p) selected.push_back(inst->selection.GetNext(p));
  int32_t attached = 0;
  for (CViewItemBase* v : selected) {
    if (!CanRideOnClip(v) || !v->GetItem()) continue;
    // Only a subtitle merges into a subtitle.
    if (!video && v->GetType() != CViewItemBase::kTypeSubtitle) continue;
    void* item = v->GetItem();
    const int64_t place = std::max<int64_t>(0, v->GetPosition());
    const int32_t id = video ? QOR_PARAM_ATTACH_MOVE : QOR_PARAM_SUBTT_MERGE;
    if (bridge->SetParam(target->GetItem(), id, video ? -1 : 0, place, item, true) != kOk) continue;
    ReleaseRowView(v);
    if (video) BoardAddChildItem(this, item);
    ++attached;
  }
  if (attached == 0) return kErrFailed;
  for (CViewBoardTrack* r : rows) r->Relayout();
  target->Refresh(nullptr);
  target->MarkSelected(true);
  target->SetDirty(false);
  inst->AddSelected(target);
  LayoutRows();
  return 0;
}

int32_t CViewBoardMovie::DropLooseTransitions() {
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  int32_t dropped = 0;
  for (CViewBoardTrack* row : rows) {
    std::vector<CViewItemBase*> loose;
    for (CViewItemBase* v : row->Items()) {
      if (v->GetType() != CViewItemBase::kTypeTransition || !v->GetItem()) continue;
      void* prev = nullptr;
      void* next = nullptr;
      bridge->GetParam(v->GetItem(), QOR_PARAM_ITEM_PREV, nullptr, nullptr, &prev);
      bridge->GetParam(v->GetItem(), QOR_PARAM_ITEM_NEXT, nullptr, nullptr, &next);
      CViewItemBase* pv = prev ? FindItemView(prev) : nullptr;
      CViewItemBase* nv = next ? FindItemView(next) : nullptr;
      if (!pv || !nv || pv->GetTrack() != row || nv->GetTrack() != row) loose.push_back(v);
    }
    for (CViewItemBase* v : loose) {
      row->RemoveItemView(v);
      if (inst) {
        inst->RemoveSelected(v);
        if (inst->currentItem == v->GetItem()) inst->currentItem = nullptr;
      }
      bridge->DeleteItem(v->GetItem());
      delete v;
      ++dropped;
    }
  }
  return dropped;
}

// The selection moved to the active row as a block: one source row goes to
// the destination when nothing there lies inside the block's span, else
// each source row goes to a fresh row inserted after the destination (or
// to the destination and the rows after it while they are empty).
int32_t CViewBoardMovie::MoveSelectionAcross() {
  CViewEngn* bridge = Bridge();
  if (!inst || !bridge || inst->GetSelectedCount() == 0) return kErrState;
  CViewBoardTrack* dest = ActiveRow();
  if (!dest) return kErrState;
  std::vector<CViewItemBase*> selected;
  POSITION p = inst->selection.GetHeadPosition();
  while (p) selected.push_back(inst->selection.GetNext(p));
  std::vector<CViewBoardTrack*> sources;
  for (CViewItemBase* v : selected)
    if (v->GetTrack() && std::find(sources.begin(), sources.end(), v->GetTrack()) == sources.end())
      sources.push_back(v->GetTrack());
  if (sources.size() == 1 && sources[0] == dest) return kErrFailed;

  auto moveViews = [&](CViewBoardTrack* from, CViewBoardTrack* to) {
    void* track = EnsureEngineTrack(to);
    if (!track) return;
    for (CViewItemBase* v : selected) {
      if (v->GetTrack() != from) continue;
      if (bridge->MoveItem(v->GetItem(), track, std::max<int64_t>(0, v->GetPosition())) != kOk) continue;
      from->RemoveItemView(v);
      to->AppendItemView(v);
    }
    from->SortItems(true);
    to->SortItems(true);
  };

  bool free = dest->Items().empty();
  if (sources.size() == 1 && !free) {
    int64_t first = INT64_MAX, last = 0;
    for (CViewItemBase* v : selected) {
      first = std::min(first, v->GetPosition());
      last = std::max(last, v->GetMovieEnd());
    }
    free = true;
    for (CViewItemBase* v : dest->Items()) {
      const int64_t s = v->GetPosition(), e = v->GetMovieEnd();
      if ((s > first && s < last) || (e > first && e < last)) free = false;
    }
  }
  if (sources.size() == 1 && free) {
    moveViews(sources[0], dest);
  } else {
    std::sort(sources.begin(), sources.end(),
              [](CViewBoardTrack* a, CViewBoardTrack* b) { return a->GetTrackId() < b->GetTrackId(); });
    auto at = std::find(rows.begin(), rows.end(), dest);
    size_t index = (size_t)(at - rows.begin());
    // An empty destination and the empty rows below it serve first; the
    // rest are new. Onto an occupied row every source row gets a new row.
    const bool destEmpty = dest->Items().empty();
    size_t firstTarget = destEmpty ? index : index + 1;
    size_t available = 0;
    for (size_t i = firstTarget; destEmpty && i < rows.size() && available < sources.size(); ++i) {
      if (!rows[i]->Items().empty() || std::find(sources.begin(), sources.end(), rows[i]) != sources.end()) break;
      ++available;
    }
    const size_t missing = sources.size() - available;
    if (missing > 0) {
      for (size_t k = 0; k < missing; ++k) rows.insert(rows.begin() + (long)(firstTarget + available), MakeRow(0));
      for (int32_t i = 0; i < (int32_t)rows.size(); ++i) {
        CViewBoardTrack* r = rows[i];
        r->SetTrackId(i);
        if (r->GetEngineTrack()) bridge->SetInfo(kCmdTrackOrder, i, 0, r->GetEngineTrack());
      }
    }
    for (size_t k = 0; k < sources.size(); ++k) moveViews(sources[k], rows[firstTarget + k]);
  }
  DropLooseTransitions();
  for (CViewBoardTrack* row : rows) row->Relayout();
  LayoutRows();
  SaveSnapshot();
  SetDirty(true);
  return 0;
}
