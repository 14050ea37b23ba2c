// What the shortcut table asks of the board beyond the track area's edit
// commands: the ruler's flags, the one-frame nudge of an item edge and the
// tool bar's switch states.
#include <cstdlib>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardRuler.h"
#include "board/ViewItemBase.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

int32_t CViewBoard::PaneAddFlagAtCursor() {
  CViewBoardTime* time = dynamic_cast<CViewBoardTime*>(ruler);
  return time ? time->AddFlag(-1) : kErrState;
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
  // The tool bar draws its switches from the view state at its next draw.
  if (bar) bar->SetDirty(false);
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
