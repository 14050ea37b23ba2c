// What the shortcut table asks of the board beyond the track area's edit
// commands: the ruler's flags, the one-frame nudge of an item edge and the
// tool bar's switch states.
#include <cstdlib>
#include <vector>

#include "board/ViewBoard.h"
#include "board/ViewBoardBar.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardRuler.h"
#include "board/ViewItemBase.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewInst.h"

using namespace qor;

// A flag at the play head: a marker on the current item (or on every
// selected item) that is a video or audio item running across the play head;
// with no current and no selected item, a flag on the ruler.
int32_t CViewBoard::PaneAddFlagAtCursor() {
  if (!inst || !movie) return kErrState;
  std::vector<CViewItemBase*> targets;
  if (CViewItemBase* current = inst->currentItem ? movie->FindItemView(inst->currentItem) : nullptr) {
    targets.push_back(current);
  } else {
    POSITION p = inst->selection.GetHeadPosition();
    while (p) targets.push_back(inst->selection.GetNext(p));
  }
  if (targets.empty()) {
    CViewBoardTime* time = dynamic_cast<CViewBoardTime*>(ruler);
    return time ? time->AddFlag(-1) : kErrState;
  }
  CViewEngn* bridge = movie->Bridge();
  if (!bridge) return kErrState;
  const int64_t t = inst->playPos;
  for (CViewItemBase* view : targets) {
    const int32_t type = view->GetType();
    if ((type == 1 || type == 2) && view->GetPosition() < t && view->GetMovieEnd() > t && view->GetItem())
      bridge->SetParam(view->GetItem(), QOR_PARAM_FLAG, 1, t, nullptr, true);
  }
  movie->SaveSnapshot();
  movie->SetDirty(true);
  SetDirty(false);
  return 0;
}

int32_t CViewBoard::PaneCountSelectedFlags() {
  CViewBoardTime* time = dynamic_cast<CViewBoardTime*>(ruler);
  return time ? time->CountSelectedFlags() : 0;
}

int32_t CViewBoard::PaneDeleteSelectedFlags() {
  CViewBoardTime* time = dynamic_cast<CViewBoardTime*>(ruler);
  return time ? time->DeleteSelectedFlags() : kErrState;
}

int32_t CViewBoard::PaneToolStates() {
  // The tool bar shows the switches' new states.
  if (bar) {
    bar->SetSwitch(CViewBoardBar::kAdsorb, inst && inst->adsorbPos);
    bar->SetSwitch(CViewBoardBar::kPreview, inst && inst->updateCanvas);
    bar->SetSwitch(CViewBoardBar::kCanvas, inst && inst->previewOn);
    bar->RefreshButtons();
    bar->SetDirty(false);
  }
  SetDirty(false);
  return 0;
}

// The edge nearer to the play head moves by one frame, through the item
// view's trim gesture: one step and its end, which writes the engine.
int32_t CViewBoard::PaneNudgeItemEdge(bool earlier) {
  if (!inst || !movie || !inst->currentItem || inst->GetSelectedCount() >= 2) return kErrFailed;
  CViewItemBase* view = movie->FindItemView(inst->currentItem);
  if (!view) return kErrFailed;
  const int64_t start = view->GetPosition(), end = view->GetMovieEnd();
  const int32_t zone = std::llabs(inst->playPos - start) < std::llabs(inst->playPos - end) ? CViewItemBase::kHitStart
                                                                                           : CViewItemBase::kHitEnd;
  const int64_t step = (earlier ? -1 : 1) * (int64_t)(inst->frameDuration / 1000);
  if (step == 0) return kErrFailed;
  view->OnTrim(kMouseLDown, 0, zone, 0, 0);
  view->OnTrim(kMouseMove, step, zone, 0, 0);
  const int32_t changed = view->OnTrim(kMouseLUp, kEndStep, zone, 0, 0);
  if (changed > 0) movie->SaveSnapshot();
  movie->SetDirty(true);
  SetDirty(false);
  return 0;
}
