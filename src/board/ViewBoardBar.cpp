/*
 * The tool bar's button releases go through OnChildEvent to RunCommand, which turns each id into a
 * board, track-area or root-view operation. RefreshButtons sets the undo and redo pictures and the
 * subtitle box, and shows or hides the big-track, speed, merge and unmerge buttons, using the
 * engine bridge (reached through the parent board's track area) and the view state's selection. It
 * runs on every Draw and on the selection, refresh and parameter broadcasts. The zoom slider runs
 * backwards: its value is maxZoom minus the zoom, and a drag converts it back before calling
 * SetZoom. A right click on undo or redo builds a history menu from JSON, which the bar keeps in
 * history until a choice, another right click or destruction closes it.
 */
#include "board/ViewBoardBar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardRight.h"
#include "board/ViewBoardRuler.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewEditSubtext.h"
#include "board/ViewItemBase.h"
#include "board/ViewItemKinds.h"
#include "board/ViewItemVideo.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewSlider.h"

using namespace qor;

namespace {
// Result for a command that cannot run in the current state, kept apart from kErrState, which
// means the bar is not wired to a board or view state.
constexpr int32_t kNotNow = (int32_t)0x80100008;
constexpr int32_t kNotifyPointer = 13;
constexpr const char* kPointerSelectImage = "ui/board/bar/qorPointerSelect.png";
constexpr const char* kPointerCutImage = "ui/board/bar/qorPointerCut.png";

// Null when there is no view state or the root view is not a CViewEvent; every caller checks for
// null before undoing, redoing or selecting.
CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }
}  // namespace

CViewBoardBar::CViewBoardBar(CViewInst* state) : CViewBar(state) { CBaseObject::SetName("CViewBoardBar"); }

CViewBoardBar::~CViewBoardBar() { CloseHistory(); }

// The member is cleared before Hide and delete, so nothing reached during Hide finds a menu that
// is about to be freed. A second call with no menu returns at once.
void CViewBoardBar::CloseHistory() {
  if (!history) return;
  CViewMenu* menu = history;
  history = nullptr;
  if (menu->IsOpen()) menu->Hide();
  delete menu;
}

// Null when the bar's parent is not a CViewBoard; every command path then returns kErrState.
CViewBoard* CViewBoardBar::Board() { return dynamic_cast<CViewBoard*>(parent); }

// Null when the board or its track area is missing; the undo and redo buttons then show dimmed and
// disabled.
CViewEngn* CViewBoardBar::Bridge() {
  CViewBoard* board = Board();
  return board && board->GetMovie() ? board->GetMovie()->Bridge() : nullptr;
}

CViewBase* CViewBoardBar::Button(int32_t id) { return dynamic_cast<CViewBase*>(FindById(id)); }

// Maps the view state's current engine item to its item view in the track area; null with no
// current item.
CViewItemBase* CViewBoardBar::CurrentView() {
  CViewBoard* board = Board();
  if (!inst || !inst->currentItem || !board || !board->GetMovie()) return nullptr;
  return board->GetMovie()->FindItemView(inst->currentItem);
}

// The first selected item view, rows in order.
CViewItemBase* CViewBoardBar::FirstSelectedView() {
  CViewBoard* board = Board();
  if (!board || !board->GetMovie()) return nullptr;
  for (CViewBoardTrack* row : board->GetMovie()->Rows())
    for (CViewItemBase* v : row->Items())
      if (v->IsSelected()) return v;
  return nullptr;
}

// ---- Creation and layout -----------------------------------------------------------------

int32_t CViewBoardBar::CreateChild(CJsonNode* node) {
  // The subtitle box is matched by a substring of the node name and returned before the base bar
  // sees the node. It starts hidden, and RefreshButtons decides later whether it shows.
  if (node && node->m_pName && strstr(node->m_pName, "viewEditSubtext")) {
    subtext = new CViewEditSubtext(inst);
    subtext->Create(this, node);
    subtext->SetShow(false);
    return 0;
  }
  return CViewBar::CreateChild(node);
}

void CViewBoardBar::SetSwitch(int32_t id, bool on) {
  if (CViewBase* b = Button(id)) b->SetSelect(on);
}

int32_t CViewBoardBar::Create(CViewBase* p, CJsonNode* node) {
  const int32_t r = CViewBar::Create(p, node);
  // Looked up after the base Create, because FindById needs the children that Create builds.
  slider = dynamic_cast<CViewSlider*>(FindById(kZoomSlider));
  if (inst) {
    SetSwitch(kAdsorb, inst->adsorbPos);
    SetSwitch(kPreview, inst->updateCanvas);
    SetSwitch(kCanvas, inst->previewOn);
  }
  // Makes the first paint match the history and the selection, before any broadcast arrives.
  RefreshButtons();
  return r;
}

int32_t CViewBoardBar::Relayout() {
  // The base layout runs first, so the button rectangles read below are current.
  CViewBar::Relayout();
  if (!subtext) return 0;
  // The box runs between the add-flag button and the live-preview button,
  // kept above the monitor pane.
  CViewBase* flag = Button(kAddFlag);
  CViewBase* preview = Button(kPreview);
  int32_t left = flag ? flag->GetRect().right : 0;
  int32_t right = preview ? preview->GetRect().left : GetWidth();
  if (CViewEvent* root = RootOf(inst)) {
    if (root->monitorPane) {
      const int32_t monitorLeft = root->monitorPane->GetScreenLeft() - GetScreenLeft();
      left = std::max(left, monitorLeft);
      right = std::min(right, monitorLeft + root->monitorPane->GetWidth());
    }
  }
  // The box keeps a 16-px margin on each side. For example, flag right 200 and preview left 500
  // with no monitor pane give left 216 and width 268; a gap of 33 px or less leaves the box where
  // it was.
  const int32_t width = right - left - 32;
  if (width > 1 && left + 16 > 1) {
    subtext->SetViewLeft(left + 16);
    subtext->SetViewWidth(width);
    subtext->Relayout();
  }
  return 0;
}

// ---- Drawing ----------------------------------------------------------------------------------

int32_t CViewBoardBar::Draw(bool present) {
  dirty = true;
  // Every draw takes the slider and button states from the view state again, so they follow
  // changes made elsewhere even without a broadcast.
  UpdateZoomSlider();
  RefreshButtons();
  return CViewBar::Draw(present);
}

int32_t CViewBoardBar::UpdateZoomSlider() {
  if (!slider || !inst) return kErrState;
  const double largest = inst->maxZoom;
  CViewBoard* board = Board();
  const double low = board ? board->GetSmallestScale() : 1.0;
  // Zoomed out at the left end, zoomed in at the right.
  slider->SetValueMax(largest);
  slider->SetValueMin(low);
  // The value is reversed so that zooming in moves the knob right. For example, maxZoom 100 and
  // zoom 10 give value 90; OnChildValue turns 90 back into 100 - 90 = 10.
  slider->SetValue(largest - inst->zoom);
  return 0;
}

int32_t CViewBoardBar::RefreshButtons() {
  if (!inst) return kErrState;
  CViewEngn* bridge = Bridge();
  // A disabled history button shows a dimmed picture.
  const struct {
    int32_t id;
    bool on;
    const char* image;
    const char* dimmed;
  } history[] = {{kUndo, bridge && bridge->CanUndo(), "ui/board/bar/qorUndo.png", "ui/board/bar/qorUndoOff.png"},
                 {kRedo, bridge && bridge->CanRedo(), "ui/board/bar/qorRedo.png", "ui/board/bar/qorRedoOff.png"}};
  for (const auto& h : history) {
    CViewBase* b = Button(h.id);
    if (!b) continue;
    const char* want = h.on ? h.image : h.dimmed;
    // The picture is replaced only when it differs, so the call on every Draw does not mark the
    // buttons for repainting each time.
    if (!b->GetImageFile() || strcmp(b->GetImageFile(), want) != 0) {
      b->SetImageFile(want);
      b->SetDirty(false);
    }
    b->SetEnable(h.on);
  }

  // True for zero or one selected item; the subtitle box and the big-track and speed buttons need
  // it.
  const bool single = inst->GetSelectedCount() <= 1;
  CViewItemBase* current = CurrentView();
  const int32_t type = current ? current->GetType() : 0;

  // The subtitle box: one subtitle current, or a video with a selected
  // attached subtitle.
  if (subtext) {
    bool show = false;
    if (single && current) {
      if (type == CViewItemBase::kTypeSubtitle || type == CViewItemBase::kTypeSubtitle2) {
        show = true;
      } else if (CViewItemVideo* video = dynamic_cast<CViewItemVideo*>(current)) {
        for (CViewItemBase* child : video->Children())
          if (child->IsSelected() &&
              (child->GetType() == CViewItemBase::kTypeSubtitle || child->GetType() == CViewItemBase::kTypeSubtitle2))
            show = true;
      }
    }
    subtext->SetShow(show);
    // While it is shown, the box reloads its text on every refresh.
    if (show) subtext->LoadFromItem(nullptr);
  }

  CViewBase* big = Button(kBigTrack);
  CViewBase* speed = Button(kSpeed);
  // Both buttons are hidden first and come back only for a single current video. Speed also needs
  // the engine to report that the item is not a picture, and with no bridge picture stays 0, so
  // speed shows.
  if (big) big->SetShow(false);
  if (speed) speed->SetShow(false);
  if (single && current && type == CViewItemBase::kTypeVideo) {
    if (big) big->SetShow(true);
    int32_t picture = 0;
    if (bridge && current->GetItem())
      bridge->GetParam(current->GetItem(), QOR_PARAM_IS_PICTURE, &picture, nullptr, nullptr);
    if (speed) speed->SetShow(picture == 0);
  }

  CViewBase* merge = Button(kMerge);
  CViewBase* unmerge = Button(kUnmerge);
  // Any selection offers merge only. Otherwise the current item's sub-item count chooses merge or
  // unmerge, and no bridge counts as 0. With neither a selection nor a current item, both keep
  // their last state.
  if (inst->GetSelectedCount() > 0) {
    if (merge) merge->SetShow(true);
    if (unmerge) unmerge->SetShow(false);
  } else if (inst->currentItem) {
    int32_t group = 0;
    if (bridge) bridge->GetParam(inst->currentItem, QOR_PARAM_HAS_SUBITEMS, &group, nullptr, nullptr);
    if (merge) merge->SetShow(group == 0);
    if (unmerge) unmerge->SetShow(group > 0);
  }
  return 0;
}

// ---- Commands ---------------------------------------------------------------------------------

int32_t CViewBoardBar::OnChildEvent(CViewBase* sender, int32_t code) {
  // Only releases count: no radio behaviour, nothing goes to the board.
  if (code != kMouseLUp || !sender) return 0;
  return RunCommand(sender->GetViewID());
}

int32_t CViewBoardBar::RunCommand(int32_t id) {
  CViewBoard* board = Board();
  if (!inst || !board) return kErrState;
  CViewBoardMovie* movie = board->GetMovie();
  CViewEvent* root = RootOf(inst);
  // Cases that return here skip the dirty marking at the end. Only the three switches, speed and
  // big track break out to reach it.
  switch (id) {
    case kUndo:
      // Index 0 is the same index the history menu's newest entry passes.
      return root ? root->Undo(0) : kErrState;
    case kRedo:
      return root ? root->Redo(0) : kErrState;
    case kDelete:
      return inst->PostEvent(kEventDelete, 0, 0, nullptr, 0);
    case kSplit:
    case kFreeze:
      if (!movie) return kErrState;
      // Freeze passes kFreezeMs (2000) to the split; a plain split passes 0.
      movie->SplitAtCursor(id == kFreeze ? kFreezeMs : 0);
      movie->SetDirty(true);
      return board->RequestRedraw(board);
    case kZoomOut:
    case kZoomIn:
    case kZoomAll:
      return Zoom(id);
    case kItemPanel: {
      CViewBoardRight* column = board->GetRight();
      // Mode 0 switches to 1; any other mode, or a missing right column, switches to 0.
      return board->SetItemPanelMode(column && column->GetMode() == 0 ? 1 : 0);
    }
    case kAdsorb:
      inst->adsorbPos = !inst->adsorbPos;
      SetSwitch(kAdsorb, inst->adsorbPos);
      break;
    case kPreview:
      inst->updateCanvas = !inst->updateCanvas;
      SetSwitch(kPreview, inst->updateCanvas);
      break;
    case kCanvas:
      inst->previewOn = !inst->previewOn;
      SetSwitch(kCanvas, inst->previewOn);
      break;
    case kSpeed: {
      CViewItemBase* view = FirstSelectedView();
      // Speed and big track act on the first selected view in row order, not on the current item,
      // and return kNotNow with nothing selected.
      if (!view) return kNotNow;
      view->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0);
      if (root) root->PropSelectItem(inst->currentItem);
      break;
    }
    case kBigTrack: {
      CViewItemBase* view = FirstSelectedView();
      if (!view) return kNotNow;
      view->OnViewCommand(CViewItemVideo::kCmdShowItems, 0);
      break;
    }
    case kAddFlag:
      return AddFlagAtCursor();
    case kDeleteFlags:
      return DeleteFlagsAtCursor();
    case kMerge: {
      // Grouping starts from the selection's head; kNotNow when that head is not a CViewItemEvent.
      if (inst->selection.GetCount() == 0) return kNotNow;
      CViewItemEvent* first = dynamic_cast<CViewItemEvent*>(inst->selection.GetHead());
      return first ? first->Group() : kNotNow;
    }
    case kUnmerge: {
      CViewItemEvent* view = dynamic_cast<CViewItemEvent*>(CurrentView());
      return view ? view->Ungroup() : kNotNow;
    }
    case kTrimIn:
    case kTrimOut:
      if (!movie) return kErrState;
      movie->SetInOutAtCursor(-1, id == kTrimIn);
      return board->RequestRedraw(board);
    default:
      // The pointer drop-down and the hidden key-frame button do nothing.
      return 0;
  }
  dirty = true;
  board->SetDirty(false);
  if (movie) movie->SetDirty(true);
  return 0;
}

int32_t CViewBoardBar::Zoom(int32_t id) {
  CViewBoard* board = Board();
  if (!inst || !board) return kErrState;
  // The zoom state is refreshed first; with a movie shorter than 1 ms nothing changes.
  inst->UpdateZoom();
  if (inst->duration < 1) return 0;
  if (id == kZoomOut) {
    // Each step scales by 1.5. For example, 10 ms per pixel becomes 15 out or about 6.67 in, and
    // SetZoom clamps the result into the zoom limits.
    board->SetZoom(inst->zoom * 1.5);
  } else if (id == kZoomIn) {
    board->SetZoom(inst->zoom / 1.5);
  } else {
    // The whole movie in eight ninths of the span.
    inst->UpdateZoom();
    const int64_t span = inst->boardWidth;
    if (span <= 0 || inst->duration < 1) return 0;
    // The duration is multiplied by 9/8 in integers before the division. For example, 80000 ms
    // over 900 px gives 90000 / 900 = 100 ms per pixel and viewEnd 90000, so the movie ends at
    // eight ninths of the width.
    const double scale = (double)(inst->duration * 9 / 8) / (double)span;
    inst->viewStart = 0;
    inst->zoom = scale;
    inst->viewEnd = (int64_t)((double)span * scale);
    // The engine gets the new view through the track area's bridge, or else through the view
    // state's engine.
    if (CViewEngn* bridge = Bridge())
      bridge->SetBoardView(scale, inst->viewStart, inst->viewEnd);
    else if (inst->engn)
      inst->engn->SetBoardView(scale, inst->viewStart, inst->viewEnd);
    board->SetZoom(scale);
  }
  dirty = true;
  return board->RequestRedraw(board);
}

int32_t CViewBoardBar::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  // Only drags are handled here; every other slider kind goes to the base bar.
  if (sender && sender == slider && kind == CViewSlider::kValueDragged && inst) {
    CViewBoard* board = Board();
    if (!board) return kErrState;
    board->SetZoom(inst->maxZoom - value);
    return board->RequestRedraw(board);
  }
  return CViewBar::OnChildValue(sender, kind, value, code);
}

int32_t CViewBoardBar::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  if (kind == kNotifyPointer && sender && sender->GetViewID() == kPointer) {
    // Any value other than kPointerCut shows the select picture.
    sender->SetImageFile(value == kPointerCut ? kPointerCutImage : kPointerSelectImage);
    sender->SetDirty(false);
    return 0;
  }
  // The menu is closed before its value is decoded. Ids from kUndoMenuBase up to kRedoMenuBase - 1
  // are undo indices, and the rest are redo indices. For example, 0x10001602 undoes with index 2,
  // the third newest entry.
  if (kind == CViewMenu::kNotifyChosen && history && sender == history) {
    CloseHistory();
    CViewEvent* root = RootOf(inst);
    if (!root) return kErrState;
    if (value >= kUndoMenuBase && value < kUndoMenuBase + 0x50) return root->Undo(value - kUndoMenuBase);
    return root->Redo(value - kRedoMenuBase);
  }
  (void)extra;
  return 0;
}

// ---- Pointer ----------------------------------------------------------------------------------

int32_t CViewBoardBar::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // While playing, a press lands on the base bar only over the add-flag button, and then 0 is
  // returned whatever the base returns.
  if (inst && inst->IsPlaying()) {
    // While playing only a flag may be added.
    CViewBase* flag = Button(kAddFlag);
    if (!flag || !flag->HitTest(x, y)) return kNotNow;
    CViewBar::OnLButtonDown(x, y, flags, extra);
    return 0;
  }
  return CViewBar::OnLButtonDown(x, y, flags, extra);
}

int32_t CViewBoardBar::OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Any open menu closes first. A new one is built only over an enabled undo or redo button and is
  // shown at the pointer; otherwise the click goes to the base bar.
  CloseHistory();
  CViewEngn* bridge = Bridge();
  CViewBase* undo = Button(kUndo);
  CViewBase* redo = Button(kRedo);
  if (undo && undo->HitTest(x, y) && bridge && bridge->CanUndo())
    ShowHistoryMenu(true);
  else if (redo && redo->HitTest(x, y) && bridge && bridge->CanRedo())
    ShowHistoryMenu(false);
  if (history) return history->Show(x, y);
  return CViewBar::OnRButtonUp(x, y, flags, extra);
}

int32_t CViewBoardBar::ShowHistoryMenu(bool undo) {
  CViewEngn* bridge = Bridge();
  if (!bridge) return kNotNow;
  std::vector<int32_t> ticks;  // newest first
  {
    // The history lock is held only while the ticks are copied. Walking from the tail gives the
    // newest entry first, with at most kHistoryEntries (12) entries.
    std::lock_guard<std::recursive_mutex> hold(bridge->LockHistory());
    CObjectList<CHistItem>& list = undo ? bridge->GetUndoList() : bridge->GetRedoList();
    POSITION p = list.GetTailPosition();
    while (p && (int32_t)ticks.size() < kHistoryEntries) ticks.push_back(list.GetPrev(p)->tick);
  }
  if (ticks.empty()) return kNotNow;
  const int32_t n = (int32_t)ticks.size();
  const int32_t base = undo ? kUndoMenuBase : kRedoMenuBase;
  const int32_t now = GetTick();
  // Entries sit 28 px apart with 8 px to spare; for example, three entries make a 92-px menu.
  std::string json = "{\"viewMenu\":{\"viewWidth\":\"96\",\"viewHeight\":\"" + std::to_string(n * 28 + 8) +
                     "\",\"borderRadius\":\"4\",\"borderWidth\":\"1\",\"borderColor\":\"0X2F000000\"";
  for (int32_t k = 0; k < n; ++k) {
    // Minutes and seconds since the snapshot, wrapping every hour.
    const int64_t age = (((int64_t)now - ticks[k]) / 1000 % 3600 + 3600) % 3600;
    char text[16];
    snprintf(text, sizeof(text), "%02d:%02d", (int)(age / 60), (int)(age % 60));
    char id[16];
    // Each item's id is base + k, so a choice minus the base gives back the entry's position in
    // ticks.
    snprintf(id, sizeof(id), "0X%X", (unsigned)(base + k));
    json += ",\"viewMenuItemHist_" + std::to_string(k) + "\":{\"viewID\":\"" + id + "\",\"viewTop\":\"" +
            std::to_string(28 * k) + "\",\"viewWidth\":\"0\",\"viewHeight\":\"20\",\"textSize\":\"14\",\"text\":\"" +
            text + "\"}";
  }
  json += "}}";
  CRellJson doc;
  if (doc.Parse(json.c_str(), (int32_t)json.size()) != 0) return kErrFailed;
  CloseHistory();
  history = new CViewMenu(inst);
  // On failure history stays null, and OnRButtonUp then passes the click to the base bar.
  if (history->CreateFromNode(doc.FindNode("viewMenu"), this) != 0) {
    delete history;
    history = nullptr;
    return kErrFailed;
  }
  return 0;
}

// ---- Broadcasts -------------------------------------------------------------------------------

int32_t CViewBoardBar::OnSelectItem(void*) {
  // Every broadcast re-derives the button states and repaints the bar.
  RefreshButtons();
  dirty = true;
  return 0;
}

int32_t CViewBoardBar::OnRefresh() {
  RefreshButtons();
  dirty = true;
  return 0;
}

int32_t CViewBoardBar::OnItemParam(void*, int32_t, int64_t) {
  RefreshButtons();
  dirty = true;
  return 0;
}

// ---- Flags ------------------------------------------------------------------------------------

int32_t CViewBoardBar::AddFlagAtCursor() {
  CViewBoard* board = Board();
  return board ? board->PaneAddFlagAtCursor() : kErrState;
}

int32_t CViewBoardBar::DeleteFlagsAtCursor() {
  CViewBoard* board = Board();
  if (!inst || !board || !board->GetMovie()) return kErrState;
  CViewBoardMovie* movie = board->GetMovie();
  std::vector<CViewItemBase*> targets;
  // The current item's view takes precedence; without it, the whole selection is used.
  if (CViewItemBase* current = CurrentView()) {
    targets.push_back(current);
  } else {
    POSITION p = inst->selection.GetHeadPosition();
    while (p) targets.push_back(inst->selection.GetNext(p));
  }
  // With no item to act on, the flag is removed from the ruler instead. Shift passes -1 in place
  // of the play position, here and below.
  if (targets.empty()) {
    CViewBoardTime* time = dynamic_cast<CViewBoardTime*>(board->GetRuler());
    return time ? time->DeleteFlag(inst->shiftDown ? -1 : inst->playPos) : kErrState;
  }
  CViewEngn* bridge = movie->Bridge();
  if (!bridge) return kErrState;
  const int64_t t = inst->shiftDown ? -1 : inst->playPos;
  for (CViewItemBase* view : targets) {
    const int32_t type = view->GetType();
    // Only video and audio items have their flag parameter set; other selected views are skipped,
    // and the snapshot is saved even if none matched.
    if ((type == CViewItemBase::kTypeVideo || type == CViewItemBase::kTypeAudio) && view->GetItem())
      bridge->SetParam(view->GetItem(), QOR_PARAM_FLAG, -1, t, nullptr, true);
  }
  movie->SaveSnapshot();
  movie->SetDirty(true);
  return 0;
}
