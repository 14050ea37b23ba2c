/*
 * Implements the root view of the main window. A process-wide log hook feeds the log overlay, with
 * a count of running calls so the overlay can be detached before it is deleted. Each mouse handler
 * offers the event to the start page, the message box, the recording item (while playing), the
 * capture view, the dialogs, the log overlay and the preview player in that order before the panes
 * and the base class. DispatchMouse lets registered popups see events first, and a throttled
 * history of move samples gives the mouse speed and direction. The hooks into panes and services
 * answer kErrState here, so the routing works before they are overridden.
 */
#include "view/ViewEvent.h"
#include "view/ViewEventKey.h"

#include <GLFW/glfw3.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"
#include "view/ViewLogText.h"
#include "view/ViewMsgBox.h"
#include "view/ViewPopup.h"

using namespace qor;

// ---- Log hook -------------------------------------------------------------------

namespace {

// The sink that receives log lines; null while none is attached.
std::atomic<CViewLogSink*> g_logTarget{nullptr};
// Number of ViewLogHook calls currently between reading the target and finishing with it.
std::atomic<int32_t> g_logCalls{0};

}  // namespace

int32_t ViewLogHook(const char* line) {
  // The count is raised before the target is read: whoever clears the
  // target afterwards sees the running call and waits for it.
  g_logCalls.fetch_add(1);
  CViewLogSink* target = g_logTarget.load();
  // A null line never reaches the sink.
  if (target && line) target->AddLine(line, nullptr, nullptr);
  g_logCalls.fetch_sub(1);
  return -1;
}

void ViewLogHookSetTarget(CViewLogSink* target) {
  // Storing first and then waiting covers every call that may have loaded the old target. The
  // count covers calls into any target, so the wait can also include calls already using the new
  // one.
  g_logTarget.store(target);
  while (g_logCalls.load() != 0) std::this_thread::yield();
}

CViewLogSink* ViewLogHookGetTarget() { return g_logTarget.load(); }

// ---- Construction -------------------------------------------------------------------

CViewEvent::CViewEvent() : CViewBase(nullptr) {
  CBaseObject::SetName("CViewEvent");
  // setlocale acts on the whole process, not just this view.
  setlocale(LC_ALL, "C.UTF-8");
  // The view state is owned here and points back to this root, which is its own root.
  ownInst = new CViewInst();
  inst = ownInst;
  inst->rootView = this;
  root = this;
  // The log overlay exists before anything else of the interface logs; the
  // hook hands it every line and declines it, so the line is printed too.
  CViewLogText* log = new CViewLogText(ownInst);
  log->SetParentLink(this);
  logView = log;
  // The target is set before the hook is installed, so the first hooked line already finds the
  // overlay.
  ViewLogHookSetTarget(log);
  g_qorLogHook = &ViewLogHook;
  inst->CreateEngine();
  // The engine link is copied only after CreateEngine has filled it in.
  engn = inst->engn;
  SetPaneCode(kPaneNone);
  lastMouseTime = TimeGetTick();
}

CViewEvent::~CViewEvent() {
  ClearMouseSamples();
  // Clearing the target first waits out running log calls, so no logging thread writes into the
  // overlay deleted next.
  ViewLogHookSetTarget(nullptr);
  delete logView;
  logView = nullptr;
  delete messageBox;
  messageBox = nullptr;
  delete modeSwitch;
  modeSwitch = nullptr;
  delete keys;
  keys = nullptr;
  delete startPage;
  startPage = nullptr;
  ViewFreeFrame(&dragImage);
  // The children go before the view state they draw with; popups still
  // registered are not owned here.
  RemoveAllChildren();
  popups.RemoveAll();
  // The back link is cleared before the view state is deleted, so nothing torn down with it
  // reaches this half-destroyed root.
  if (ownInst) {
    ownInst->rootView = nullptr;
    delete ownInst;
  }
  ownInst = nullptr;
  inst = nullptr;
}

// ---- Hooks of other subsystems ------------------------------------------------------

int32_t CViewEvent::QueryPreviewValue() { return -1; }
int32_t CViewEvent::PausePlayback() { return kErrState; }
int32_t CViewEvent::RequestCanvasFrame(int32_t) { return kErrState; }
int32_t CViewEvent::EndCanvasTextEdit() { return kErrState; }
// Reaches the board only when the board pane implements CViewBoardPane.
int32_t CViewEvent::EndBoardGesture() { return Board() ? Board()->PaneEndAdjust() : kErrState; }
int32_t CViewEvent::EndPaneGesture(int32_t gesture, int32_t x, int32_t y, int32_t, int32_t) {
  // Of the pane gestures, only the board rubber band (10) is handled here, using the release
  // point.
  if (gesture == 10 && Board()) return Board()->PaneSelectRect(x, y);
  return kErrState;
}
int32_t CViewEvent::ShowCanvas(bool) { return kErrState; }
int32_t CViewEvent::SetCanvasFullWindow(bool) { return kErrState; }

// ---- Operations the subclasses supply ------------------------------------------------

int32_t CViewEvent::Start(const char*, int32_t, float, float) { return 0; }
int32_t CViewEvent::RedrawPanes(uint32_t, bool) { return kErrFailed; }
int32_t CViewEvent::OnWindowSize(int32_t, int32_t) { return kErrFailed; }
int32_t CViewEvent::AddMediaAt(const char* path, int32_t kind, int32_t x, int32_t y, void** created) {
  return Board() ? Board()->PaneAddMediaAt(path, kind, x, y, created) : kErrFailed;
}
int32_t CViewEvent::RemoveViewEvents(CViewBase*) { return 0; }
int32_t CViewEvent::SetCursor(void*, uint32_t kind, int32_t) {
  cursorKind = kind;
  return 0;
}
int32_t CViewEvent::FileDialog(int32_t, bool, bool, char*, int32_t) { return kErrFailed; }
int32_t CViewEvent::FileDialogAsync(int32_t kind, bool multi, bool save, const char* proposed, int32_t size,
                                    FileDialogAnswer answer) {
  // A size below 2 is rejected before any dialog is shown.
  if (size < 2) return kErrArg;
  // One spare zero byte keeps the text terminated even when FileDialog fills all size bytes.
  std::vector<char> buffer((size_t)size + 1, 0);
  // A longer proposal is cut to size-1 characters: with size 4, "abcdef" becomes "abc".
  if (proposed) snprintf(buffer.data(), (size_t)size, "%s", proposed);
  const int32_t rc = FileDialog(kind, multi, save, buffer.data(), size);
  if (answer) answer(rc, buffer.data());
  // The answer has already run with the dialog's result, so 0 is returned whatever FileDialog
  // gave.
  return 0;
}
int32_t CViewEvent::ExtractAudio(const char*, const char*, int64_t, int64_t) { return 0; }
int32_t CViewEvent::CreateShortcuts() { return 0; }
int32_t CViewEvent::ShowMessage(const char* titleKey, const char* textKey, int32_t mode, CViewBase* owner) {
  if (!inst) return kErrState;
  CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(messageBox);
  // The box is built from its layout on first use and kept in messageBox for reuse; the destructor
  // deletes it.
  if (!box) {
    CRellJson doc;
    CJsonNode* node = ViewLayoutNode(inst, "res/json/qorView_MsgBox.json", &doc);
    if (!node) return kErrFailed;
    box = new CViewMsgBox(inst);
    box->Create(this, node);
    messageBox = box;
  }
  // The key serves as both arguments of GetText; a null key becomes an empty string.
  std::string title = inst->GetText(titleKey ? titleKey : "", titleKey ? titleKey : "");
  std::string text = inst->GetText(textKey ? textKey : "", textKey ? textKey : "");
  if (textKey && strcmp(textKey, "qorVersion") == 0) text += inst->GetVersionText();
  // The preview canvas is a native window above the interface: it goes
  // while the box shows and comes back when the box closes.
  ShowCanvas(false);
  box->ShowMessage(title.c_str(), text.c_str(), mode, owner);
  // The qualified call runs CViewBaseProp's SetShow directly, skipping any override in the message
  // box.
  box->CViewBaseProp::SetShow(true);
  box->SetDirty(true);
  return 0;
}

// ---- Helpers -------------------------------------------------------------------------

CViewBase* CViewEvent::PaneChild(CViewBase* pane, const char* name) {
  return pane ? static_cast<CViewBase*>(pane->FindByName(name)) : nullptr;
}

void CViewEvent::ClearHoverPreview() {
  // A negative hover time means nothing is previewed, so no redraw is requested.
  if (!inst || inst->hoverTime < 0) return;
  inst->hoverTime = -1;
  RequestCanvasFrame(0);
  if (boardPane) {
    boardPane->SetDirty(true);
    boardPane->Draw(true);
  }
}

// Linear walk in registration order.
CViewPopup* CViewEvent::GetPopup(int32_t index) {
  POSITION pos = popups.GetHeadPosition();
  for (int32_t i = 0; pos; ++i) {
    CViewPopup* p = popups.GetNext(pos);
    if (i == index) return p;
  }
  return nullptr;
}

// ---- Mouse routing ----------------------------------------------------------------------

// The recording item takes positions inside its own row.
int32_t CViewEvent::RecordingY(int32_t y) {
  CViewBoardPane* board = Board();
  // Without a board or recording item the y position passes through unchanged.
  return board && recordingItem ? board->PaneRowY(recordingItem, y) : y;
}

int32_t CViewEvent::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (Shown(startPage)) return startPage->OnLButtonDown(x, y, flags, extra);
  if (Shown(messageBox)) return messageBox->OnLButtonDown(x, y, flags, extra);
  // During playback the recording item sees the press first, shifted by the board header width.
  // Only a consumed press (0) stops here.
  if (recordingItem && inst && inst->IsPlaying()) {
    if (recordingItem->OnMouseEvent(kMouseLDown, x - kBoardHeaderWidth, RecordingY(y), flags, extra) == 0) return 0;
  }
  // The capture view always receives the press but keeps it only when the point lies inside it.
  // The handler may have cleared captureView, so it is tested again.
  if (captureView) {
    int32_t r = captureView->OnLButtonDown(x, y, flags, extra);
    if (captureView && captureView->HitTest(x, y)) return r;
  }
  // Open dialogs take every press, wherever it lands.
  if (exportDialog) return exportDialog->OnLButtonDown(x, y, flags, extra);
  if (toolDialog) return toolDialog->OnLButtonDown(x, y, flags, extra);
  if (Shown(logView)) return logView->OnLButtonDown(x, y, flags, extra);
  if (previewPlayer && previewPlayer->OnLButtonDown(x, y, flags, extra) == 0) return 0;

  pressPane = kPaneNone;
  const struct {
    CViewBase* pane;
    uint32_t code;
  } order[] = {{mediaPane, kPaneMedia},
               {monitorPane, kPaneMonitor},
               {propPane, kPaneProp},
               {boardPane, kPaneBoard},
               {topBar, kPaneTopBar}};
  // The first pane hit in this order is recorded as the pressed pane.
  for (const auto& o : order) {
    if (o.pane && o.pane->HitTest(x, y)) {
      pressPane = o.code;
      break;
    }
  }
  ClearHoverPreview();

  // While playing or previewing, presses on the ruler (only with a preview value), the control
  // bar, the top strip or a consuming tool bar keep playback running. Any other press pauses it.
  if (inst && (inst->IsPlaying() || inst->previewItem)) {
    CViewBase* ruler = PaneChild(boardPane, "viewBoardTime");
    CViewBase* controlBar = PaneChild(monitorPane, "viewMovieBar");
    CViewBase* topStrip = PaneChild(monitorPane, "viewMovieTop");
    CViewBase* toolBar = PaneChild(boardPane, "viewBoardBar");
    if (QueryPreviewValue() >= 0 && ruler && ruler->HitTest(x, y)) {
      boardPane->OnLButtonDown(x, y, flags, extra);
      return 0;
    }
    if (controlBar && controlBar->HitTest(x, y)) {
      controlBar->OnLButtonDown(x, y, flags, extra);
      return 0;
    }
    if (topStrip && topStrip->HitTest(x, y)) {
      topStrip->OnLButtonDown(x, y, flags, extra);
      return 0;
    }
    if (toolBar && toolBar->HitTest(x, y) && toolBar->OnLButtonDown(x, y, flags, extra) == 0) return 0;
    PausePlayback();
  } else {
    // The window size and on-screen position at the press are kept in the press fields.
    if (inst && inst->currentItem && inst->GetSelectedCount() <= 1) EndCanvasTextEdit();
    pressWidth = GetWidth();
    pressHeight = GetHeight();
    if (window) glfwGetWindowPos(static_cast<GLFWwindow*>(window), &pressWindowX, &pressWindowY);
  }
  // Each press starts with no drag and an empty sample history before the children see it.
  if (inst) inst->dragging = false;
  dragTile = nullptr;
  ClearMouseSamples();
  return CViewBase::OnLButtonDown(x, y, flags, extra);
}

int32_t CViewEvent::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (Shown(startPage)) return startPage->OnLButtonUp(x, y, flags, extra);
  if (Shown(messageBox)) return messageBox->OnLButtonUp(x, y, flags, extra);
  if (recordingItem && inst && inst->IsPlaying()) {
    if (recordingItem->OnMouseEvent(kMouseLUp, x - kBoardHeaderWidth, RecordingY(y), flags, extra) == 0) return 0;
  }
  if (captureView) {
    int32_t r = captureView->OnLButtonUp(x, y, flags, extra);
    // Without an export dialog, the board is redrawn after the capture view handles the release.
    if (!exportDialog && boardPane) {
      boardPane->SetDirty(false);
      boardPane->Draw(true);
    }
    if (captureView && captureView->HitTest(x, y)) return r;
  }
  if (exportDialog) return exportDialog->OnLButtonUp(x, y, flags, extra);
  if (toolDialog) return toolDialog->OnLButtonUp(x, y, flags, extra);
  if (Shown(logView)) return logView->OnLButtonUp(x, y, flags, extra);
  if (previewPlayer && previewPlayer->OnLButtonUp(x, y, flags, extra) == 0) return 0;
  // Releases need all four main panes; until they exist the answer is kErrState.
  if (!mediaPane || !monitorPane || !propPane || !boardPane) return kErrState;

  mediaPane->Draw(true);
  boardPane->Draw(true);
  monitorPane->Draw(true);
  propPane->Draw(true);
  // The dropping flag is set around the drop so IsModalShown stops counting the drag as modal. The
  // drag picture is cleared and freed afterwards.
  if (dragTile) {
    if (inst) inst->dropping = true;
    DropMedia(x, y, flags, extra);
    if (inst && inst->painter) inst->painter->PresentDragImage(nullptr, nullptr);
    ViewFreeFrame(&dragImage);
    if (inst) inst->dropping = false;
  }
  dragTile = nullptr;
  if (inst) {
    inst->dragging = false;
    inst->splitterDrag = false;
  }
  monitorPane->Draw(true);
  ClearMouseSamples();
  EndBoardGesture();

  // The gesture is read after the children handled the release, since they may have set it. It is
  // reset to 0 in every case.
  int32_t r = CViewBase::OnLButtonUp(x, y, flags, extra);
  if (inst) {
    const int32_t gesture = inst->boardGesture;
    if (gesture == 15 || gesture == 16 || gesture == 10) EndPaneGesture(gesture, x, y, flags, extra);
    inst->boardGesture = 0;
  }
  return r;
}

int32_t CViewEvent::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Samples are recorded before any overlay can consume the move.
  RecordMouseSample(x, y, flags, extra);
  if (Shown(startPage)) return startPage->OnMouseMove(x, y, flags, extra);
  if (Shown(messageBox)) return messageBox->OnMouseMove(x, y, flags, extra);
  if (recordingItem && inst && inst->IsPlaying()) {
    if (recordingItem->OnMouseEvent(kMouseMove, x - kBoardHeaderWidth, RecordingY(y), flags, extra) == 0) return 0;
  }
  // The capture view and the preview player take every move, so the panes get none while they
  // exist.
  if (captureView) return captureView->OnMouseMove(x, y, flags, extra);
  if (exportDialog) return exportDialog->OnMouseMove(x, y, flags, extra);
  if (toolDialog) return toolDialog->OnMouseMove(x, y, flags, extra);
  if (Shown(logView)) return logView->OnMouseMove(x, y, flags, extra);
  if (previewPlayer) {
    previewPlayer->OnMouseMove(x, y, flags, extra);
    return 0;
  }
  // Bit 1 of flags (left button held) marks dragging even when the position has not changed.
  if ((flags & 1) && inst) inst->dragging = true;
  if (x == moveX && y == moveY) return 0;
  if (dragTile) return DrawDragImage(x, y, flags, extra);
  if (inst) {
    // An active top-bar (1) or board (2, 7) gesture keeps receiving moves after the pointer leaves
    // that pane.
    if (inst->boardGesture == 1 && topBar) return topBar->OnMouseMove(x, y, flags, extra);
    if ((inst->boardGesture == 2 || inst->boardGesture == 7) && boardPane)
      return boardPane->OnMouseMove(x, y, flags, extra);
  }
  // With the button held the splitter follows the pointer. Otherwise the splitter hover is updated
  // and the hover preview goes once the pointer leaves the track area.
  if (flags & 1) {
    DragSplitter(x, y);
  } else {
    HoverSplitter(x, y);
    CViewBase* tracks = PaneChild(boardPane, "viewBoardMovie");
    if (!(tracks && tracks->HitTest(x, y))) ClearHoverPreview();
  }
  return CViewBase::OnMouseMove(x, y, flags, extra);
}

int32_t CViewEvent::OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (Shown(startPage)) return startPage->OnRButtonDown(x, y, flags, extra);
  if (previewPlayer && previewPlayer->OnRButtonDown(x, y, flags, extra) == 0) return 0;
  return CViewBase::OnRButtonDown(x, y, flags, extra);
}

int32_t CViewEvent::OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (Shown(startPage)) return startPage->OnRButtonUp(x, y, flags, extra);
  return CViewBase::OnRButtonUp(x, y, flags, extra);
}

int32_t CViewEvent::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (Shown(startPage)) return startPage->OnMouseWheel(x, y, flags, extra);
  return CViewBase::OnMouseWheel(x, y, flags, extra);
}

int32_t CViewEvent::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The last position and time are recorded even when a popup consumes the event.
  lastMouseX = x;
  lastMouseY = y;
  lastMouseExtra = extra;
  lastMouseTime = TimeGetTick();
  if (popups.GetCount() > 0) {
    // A popup may unregister itself (a release outside closes it) and its
    // owner may then delete it: the walk goes over a copy of the list and
    // offers the event only to popups that are still registered.
    std::vector<CViewPopup*> walk;
    POSITION pos = popups.GetHeadPosition();
    while (pos) walk.push_back(popups.GetNext(pos));
    int32_t last = kNotAvailable;
    bool offered = false;
    for (CViewPopup* popup : walk) {
      if (!popups.Find(popup)) continue;
      if (!popup->IsShow() || !popup->TakesInput()) continue;
      offered = true;
      switch (code) {
        case kMouseLDown:
          last = popup->OnLButtonDown(x, y, flags, extra);
          break;
        case kMouseLUp:
          last = popup->OnLButtonUp(x, y, flags, extra);
          break;
        case kMouseMove:
          last = popup->OnMouseMove(x, y, flags, extra);
          // A move a popup rejects takes away its hover state, as long as the popup is still
          // registered.
          if (last == kErrFailed && popups.Find(popup) && popup->IsOver()) popup->SetOver(false);
          break;
        case kMouseWheel:
          last = popup->OnMouseWheel(x, y, flags, extra);
          break;
        case kMouseRDown:
          last = popup->OnRButtonDown(x, y, flags, extra);
          break;
        case kMouseRUp:
          last = popup->OnRButtonUp(x, y, flags, extra);
          break;
        // An unknown code ends dispatch with 0 at the first popup that takes input and never
        // reaches the panes.
        default:
          return 0;
      }
      // The first popup that consumes the event wins; presses nobody consumed go on to the panes.
      if (last == 0) return 0;
    }
    // Moves and wheel turns stay with the popups; an open popup that takes
    // no input yet (a tooltip waiting for its delay) keeps nothing from the
    // panes.
    if (offered && (code == kMouseMove || code == kMouseWheel)) return last;
  }
  return CViewBase::DispatchMouse(code, x, y, flags, extra);
}

// ---- Popups ----------------------------------------------------------------------------

int32_t CViewEvent::AddPopup(CViewPopup* popup) {
  // A null popup is ignored.
  if (!popup) return 0;
  popups.AddTail(popup);
  // A popup that takes input clears the hover state of the children below, so no pane stays
  // highlighted under it.
  if (popup->IsShow() && popup->TakesInput() && overChild) SetOver(false);
  return 0;
}

int32_t CViewEvent::RemovePopup(CViewPopup* popup) {
  popups.Remove(popup);
  return 0;
}

// ---- Mouse samples -----------------------------------------------------------------------

int32_t CViewEvent::RecordMouseSample(int32_t x, int32_t y, int32_t, int32_t extra) {
  const int32_t now = GetTick();
  // Samples are at least 15 ticks apart: moves at 100, 110 and 116 store 100 and 116. At most
  // kMaxMouseSamples newest are kept, and each sample is stored as a move whatever the flags.
  if (now - lastSampleTime < 15) return 0;
  CMouseEventItem* item = new CMouseEventItem();
  item->code = kMouseMove;
  item->x = x;
  item->y = y;
  item->extra = extra;
  item->time = now;
  mouseSamples.AddTail(item);
  lastSampleTime = now;
  while (mouseSamples.GetCount() > kMaxMouseSamples) delete mouseSamples.RemoveHead();
  return 0;
}

int32_t CViewEvent::ClearMouseSamples() {
  while (CMouseEventItem* item = mouseSamples.RemoveHead()) delete item;
  return 0;
}

int32_t CViewEvent::GetMouseSpeed(int32_t axis, int32_t count) {
  CMouseEventItem* newest = mouseSamples.GetTail();
  // A history whose newest sample is over 100 ticks old counts as no movement.
  if (!newest || GetTick() - newest->time > 100) return 0;
  int64_t distance = 0, elapsed = 0;
  POSITION pos = mouseSamples.GetTailPosition();
  CMouseEventItem* prev = mouseSamples.GetPrev(pos);
  // Covers up to count samples, that is count-1 intervals, going back from the newest. With x at
  // 0, 30 and 60 at ticks 0, 15 and 30, count 3 and axis 0, the distance is 60 and the time 30, so
  // the speed is 2000 per 1000 ticks. A count of 1 or less gives 0.
  for (int32_t visited = 1; pos && visited < count; ++visited) {
    CMouseEventItem* s = mouseSamples.GetPrev(pos);
    const int64_t dx = IntAbs(prev->x - s->x), dy = IntAbs(prev->y - s->y);
    distance += axis == 0 ? dx : axis == 1 ? dy : dx + dy;
    elapsed += prev->time - s->time;
    prev = s;
  }
  if (elapsed == 0) return 0;
  return (int32_t)(distance * 1000 / elapsed);
}

int32_t CViewEvent::GetMouseDirection(int32_t count) {
  // A count of 0 or less takes the whole history; the loop sums up to count intervals.
  if (count <= 0) count = mouseSamples.GetCount();
  POSITION pos = mouseSamples.GetTailPosition();
  if (!pos) return 0;
  CMouseEventItem* prev = mouseSamples.GetPrev(pos);
  int64_t sx = 0, sy = 0;
  for (int32_t i = 0; pos && i < count; ++i) {
    CMouseEventItem* s = mouseSamples.GetPrev(pos);
    sx += IntAbs(prev->x - s->x);
    sy += IntAbs(prev->y - s->y);
    prev = s;
  }
  // One axis must lead by more than 32: sx 100 and sy 50 give 16 (horizontal), while sx 60 and sy
  // 40 give 0.
  if (sx > sy + 32) return 16;
  if (sy > sx + 32) return 32;
  return 0;
}

// ---- Small operations ----------------------------------------------------------------------

bool CViewEvent::IsModalShown() {
  if (Shown(messageBox) || Shown(logView) || toolDialog || exportDialog) return true;
  // Dragging a tile counts as modal except while that tile is being dropped.
  return dragTile && !(inst && inst->dropping);
}

int32_t CViewEvent::SetFullScreen(bool on) {
  fullScreen = on;
  SetCanvasFullWindow(on);
  if (on)
    RefreshCanvas(0);
  else
    RedrawPanes(kPaneNone, true);
  return 0;
}

int32_t CViewEvent::RefreshCanvas(int32_t value) {
  // Without the monitor's canvas child nothing is requested and 0 is returned.
  if (!monitorPane || !PaneChild(monitorPane, "viewMovieCvs")) return 0;
  return RequestCanvasFrame(value);
}

// Types other than 3, 17 and 18 are ignored, and every call answers 0.
int32_t CViewEvent::SetOption(int32_t type, int64_t value, int64_t position, void* data) {
  if (!inst) return 0;
  if (type == 3) {
    inst->dropping = true;
    AddMediaFiles((int32_t)value, position, data);
    inst->dropping = false;
  } else if ((type == 17 || type == 18) && data) {
    float f;
    // memcpy reads the float without depending on the alignment of data.
    memcpy(&f, data, sizeof(f));
    (type == 17 ? inst->hostFactor1 : inst->hostFactor2) = f;
  }
  return 0;
}

int32_t CViewEvent::ShowLogText() {
  CViewLogText* log = dynamic_cast<CViewLogText*>(logView);
  if (!log) return kErrState;
  if (!log->IsCreated()) {
    // The children come from the layout on the first show.
    CRellJson doc;
    CJsonNode* node = ViewLayoutNode(inst, "res/json/qorView_LogText.json", &doc);
    if (!node) return kErrFailed;
    log->Create(this, node);
  }
  ShowCanvas(false);
  log->SetDirty(true);
  log->SetShow(true);
  return 0;
}

int32_t CViewEvent::OpenLastDraft(const char* path, const char* name, int32_t mode) {
  if (!inst) return kErrState;
  // An explicit path or mode 2 opens directly without reading the draft index.
  if (path || mode == 2) return inst->OpenDraft(path, name, mode);
  // Without resources the draft root is empty, so the index path becomes relative.
  const char* draftRoot = inst->resources ? inst->resources->GetDraftRoot() : "";
  const std::string local = std::string(draftRoot) + "local/draft/";
  CRellJson index;
  const char* last = nullptr;
  if (index.Load((local + "qorMediaLocalDraft.json").c_str()) == 0 && index.GetRoot())
    last = index.GetRoot()->GetValue("lastItem");
  // The name comes from a file: one that could leave the drafts folder
  // opens a new draft instead.
  if (!last || !*last || strchr(last, '/') || strchr(last, '\\') || strstr(last, "..") || strlen(last) > 255)
    return inst->OpenDraft(nullptr, nullptr, mode);
  const std::string item = last;
  // For the item "d1" the project is local/draft/d1/d1.qor below the draft root.
  const std::string project = local + item + "/" + item + ".qor";
  // The failure mark is stored in the settings before the open starts, so they hold it while the
  // open runs.
  inst->draftFail = 1;
  inst->SaveSettings();
  return inst->OpenDraft(project.c_str(), item.c_str(), mode);
}
