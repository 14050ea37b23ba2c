/*
 * Runs the item time panel: four time entries for movie position, movie duration, media in and
 * media out, made from JSON children with those names, while other children go to the base class.
 * The refresh flag is raised on show and on every engine broadcast, and the next DrawTo reloads
 * the entries from the engine through LoadTimes. Apply compares the entries with the engine and
 * writes only what changed, then closes the column and refreshes the board. OK and Cancel are told
 * apart by the sender's view ID on a left button release.
 */
#include "board/ViewBoardItem.h"

#include <algorithm>
#include <cstring>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEditTime.h"
#include "view/ViewInst.h"

using namespace qor;

CViewBoardItem::CViewBoardItem(CViewInst* v) : CViewBorderBase(v) { CBaseObject::SetName("CViewBoardItem"); }

namespace {
// The board above the right column that holds the panel.
CViewBoard* BoardOf(CViewBase* panel) {
  // The panel's parent is the column and the column's parent the board; a missing link or a
  // non-board parent gives null.
  CViewBase* column = panel ? panel->GetParent() : nullptr;
  return column ? dynamic_cast<CViewBoard*>(column->GetParent()) : nullptr;
}
}  // namespace

CViewEngn* CViewBoardItem::Bridge() {
  CViewBoard* board = BoardOf(this);
  return board && board->GetMovie() ? board->GetMovie()->Bridge() : nullptr;
}

void CViewBoardItem::SetShow(bool show) {
  // A panel that becomes visible reloads its times on its next draw.
  if (show && !viewShow) refresh = true;
  CViewBorderBase::SetShow(show);
}

int32_t CViewBoardItem::CreateChild(CJsonNode* node) {
  const char* name = node ? node->m_pName : nullptr;
  CViewEditTime** slot = nullptr;
  if (name && strcmp(name, "viewEditTimeMoviePos") == 0)
    slot = &position;
  else if (name && strcmp(name, "viewEditTimeMovieDur") == 0)
    slot = &duration;
  else if (name && strcmp(name, "viewEditTimeMediaPos") == 0)
    slot = &mediaStart;
  else if (name && strcmp(name, "viewEditTimeMediaEnd") == 0)
    slot = &mediaEnd;
  // Unrecognised names fall through to the base class.
  if (!slot) return CViewBorderBase::CreateChild(node);
  *slot = new CViewEditTime(inst);
  (*slot)->Create(this, node);
  return 0;
}

int32_t CViewBoardItem::LoadTimes() {
  refresh = false;
  CViewEditTime* entries[4] = {position, duration, mediaStart, mediaEnd};
  const int32_t ids[4] = {QOR_TIME_MOVIE_POS, QOR_TIME_MOVIE_DUR, QOR_TIME_MEDIA_POS, QOR_TIME_MEDIA_END};
  // Duration is shown but never editable.
  const bool enabled[4] = {true, false, true, true};
  int64_t values[4] = {0, 0, 0, 0};
  for (int32_t k = 0; k < 4; ++k)
    if (entries[k]) entries[k]->SetEnable(enabled[k]);
  CViewEngn* bridge = Bridge();
  // Times are read only for a single item; with no current item or no bridge, every entry shows 0.
  if (inst && inst->GetSelectedCount() <= 1 && inst->currentItem && bridge) {
    for (int32_t k = 0; k < 4; ++k) bridge->GetParam(inst->currentItem, ids[k], nullptr, &values[k], nullptr);
  } else if (inst && inst->GetSelectedCount() > 1) {
    // Several items: only their common out point can be set.
    if (position) position->SetEnable(false);
    if (mediaStart) mediaStart->SetEnable(false);
  }
  // The entries make their fields when first drawn; the values go in after.
  for (int32_t k = 0; k < 4; ++k) {
    if (!entries[k]) continue;
    entries[k]->Draw(false);
    entries[k]->SetTime(values[k]);
  }
  return 0;
}

int32_t CViewBoardItem::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!viewShow) return 0;
  if (refresh) LoadTimes();
  // Marks the panel dirty on every draw, so the base class repaints it in full.
  SetDirty(true);
  return CViewBorderBase::DrawTo(target, clip);
}

void CViewBoardItem::CloseColumn() {
  if (CViewBoard* board = BoardOf(this)) board->SetItemPanelMode(0);
}

int32_t CViewBoardItem::Apply() {
  CloseColumn();
  if (!inst || (inst->GetSelectedCount() == 0 && !inst->currentItem)) return 0;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  // A typed position is clamped: 5 hours, 18000000, becomes 14400000.
  const int64_t pos = std::min<int64_t>(position ? position->GetTime() : 0, kMaxPosition);
  const int64_t in = mediaStart ? mediaStart->GetTime() : 0;
  const int64_t out = mediaEnd ? mediaEnd->GetTime() : 0;
  CViewBoard* board = BoardOf(this);
  // Each value is written only if it differs from the engine's current one, so untouched fields
  // cause no engine change.
  if (inst->GetSelectedCount() <= 1 && inst->currentItem) {
    void* item = inst->currentItem;
    int64_t now[3] = {0, 0, 0};
    bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &now[0], nullptr);
    bridge->GetParam(item, QOR_TIME_MEDIA_POS, nullptr, &now[1], nullptr);
    bridge->GetParam(item, QOR_TIME_MEDIA_END, nullptr, &now[2], nullptr);
    if (pos != now[0]) bridge->SetParam(item, QOR_TIME_MOVIE_POS, 1, pos, nullptr, true);
    if (in != now[1]) bridge->SetParam(item, QOR_TIME_MEDIA_POS, 1, in, nullptr, true);
    if (out != now[2]) bridge->SetParam(item, QOR_TIME_MEDIA_END, 1, out, nullptr, true);
    // Saves through the track area's snapshot when it exists, otherwise directly.
    if (board && board->GetMovie())
      board->GetMovie()->SaveSnapshot();
    else
      bridge->SaveProject(nullptr, false);
  } else if (in == 0) {
    // With several selected items, the shared out point is written only while the in entry reads
    // 0; otherwise nothing is written.
    bridge->SetParamSelected(nullptr, QOR_TIME_MEDIA_END, 1, out, nullptr, true);
  }
  if (board) {
    if (board->GetMovie()) {
      board->GetMovie()->Refresh();
      board->GetMovie()->SetDirty(true);
    }
    board->SetDirty(true);
    board->RequestRedraw(board);
  }
  if (inst) inst->UpdateZoom();
  return 0;
}

int32_t CViewBoardItem::Cancel() {
  CloseColumn();
  return 0;
}

int32_t CViewBoardItem::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != kMouseLUp || !sender) return 0;
  // The buttons are found by their view IDs, not by pointer.
  if (sender->GetViewID() == kOk) return Apply();
  if (sender->GetViewID() == kCancel) return Cancel();
  return 0;
}

int32_t CViewBoardItem::Changed() {
  // Reloading waits for the next draw; only the panel is marked fully dirty.
  refresh = true;
  SetDirty(true);
  if (CViewBoard* board = BoardOf(this)) board->SetDirty(false);
  return 0;
}

int32_t CViewBoardItem::OnSelectItem(void*) { return Changed(); }
int32_t CViewBoardItem::OnItemUpdate(void*) { return Changed(); }
int32_t CViewBoardItem::OnRefresh() { return Changed(); }
int32_t CViewBoardItem::OnItemParam(void*, int32_t, int64_t) { return Changed(); }
