// The root view's behaviours over the panes: the splitters between them and
// the per-draft layout state file, the fixed keys with undo and redo, and
// the drops of media tiles and desktop files.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/MediaUrl.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewKeyCodes.h"
#include "view/ViewEvent.h"
#include "view/ViewEventKey.h"
#include "view/ViewInst.h"
#include "view/ViewLogText.h"
#include "view/ViewMsgBox.h"
#include "view/ViewPixels.h"
#include "media/FFMpegResizeCC.h"

using namespace qor;

namespace {

// Joined straight onto draftFolder with no separator added.
const char kLayoutFile[] = "qorViewLayout.json";

// Engine parameter codes for SetParam and GetParam in this file.
enum : int32_t {
  kParamReplaceMedia = 0x10007,
  kParamItemId = 0x10009,
  kParamSubtitleText = 0x10104,
  kParamAttach = 0x20100,
  kParamStart = 0x30021,
  kParamEnd = 0x30022,
  kParamCanvasKey = 0x4004B,
  kParamCanvasChar = 0x4004D,
};

// Event codes handed to the view instance's PostEvent.
enum : int32_t {
  kEventCloseDialog = 0x50000001,
  kEventMediaChanged = 0x50000016,
  kEventPlayPos = 0x12000002,
  kEventItemsAdded = 0x12000003,
  kEventExit = 0x18000001,
};

// Longest dropped path, with its terminator.
constexpr size_t kDropPathBytes = 512;

// Writes four keys built from the pane's name. Example: "board" gives boardPosX, boardPosY,
// boardPosW and boardPosH. LoadPaneRect reads the same keys back.
void SavePaneRect(CJsonNode* node, CViewBase* pane, const char* name) {
  char key[64];
  const char* const suffix[4] = {"%sPosX", "%sPosY", "%sPosW", "%sPosH"};
  const double values[4] = {pane->GetViewLeft(), pane->GetViewTop(), pane->GetViewWidth(), pane->GetViewHeight()};
  for (int i = 0; i < 4; ++i) {
    snprintf(key, sizeof(key), suffix[i], name);
    node->AddDouble(key, values[i]);
  }
}

// A saved layout value: the file's number when it is finite and not
// negative, else the pane's current one.
double LayoutValue(CJsonNode* node, const char* key, double current) {
  const double v = node->GetDouble(key, false, current);
  // Values above 100000 also fall back, and a missing key returns the current value as its
  // default. Example: a stored -0.2 or NaN keeps the pane as it is, while 0.3 is taken.
  return std::isfinite(v) && v >= 0.0 && v <= 100000.0 ? v : current;
}

// All four values are set before the single Relayout, so the pane lays out once with its new
// rectangle.
void LoadPaneRect(CJsonNode* node, CViewBase* pane, const char* name) {
  char key[64];
  snprintf(key, sizeof(key), "%sPosX", name);
  pane->SetViewLeft(LayoutValue(node, key, pane->GetViewLeft()));
  snprintf(key, sizeof(key), "%sPosY", name);
  pane->SetViewTop(LayoutValue(node, key, pane->GetViewTop()));
  snprintf(key, sizeof(key), "%sPosW", name);
  pane->SetViewWidth(LayoutValue(node, key, pane->GetViewWidth()));
  snprintf(key, sizeof(key), "%sPosH", name);
  pane->SetViewHeight(LayoutValue(node, key, pane->GetViewHeight()));
  pane->Relayout();
}

}  // namespace

// Rejects null, empty, either slash, any "..", and 256 bytes or more. Example: "a..b" fails as
// well, since ".." is searched for anywhere in the name.
bool SafeDraftName(const char* id) {
  return id && *id && !strchr(id, '/') && !strchr(id, '\\') && !strstr(id, "..") && strlen(id) < 256;
}

// ---- Hooks of the panes -------------------------------------------------------------

int32_t CViewEvent::ShortcutKey(int32_t key, int32_t action, int32_t mods) {
  // Without a shortcut handler it returns kErrState, and OnKey goes on to its own fixed keys.
  return keys ? keys->OnKey(key, action, mods) : kErrState;
}
int32_t CViewEvent::ShortcutChar(uint32_t code, int32_t mods) { return keys ? keys->OnChar(code, mods) : kErrState; }
// The board hooks forward to Board() when it exists, and otherwise return kErrState, 0, false or
// null as their type needs.
int32_t CViewEvent::BoardAddFlag() { return Board() ? Board()->PaneAddFlagAtCursor() : kErrState; }
int32_t CViewEvent::BoardCountSelectedFlags() { return Board() ? Board()->PaneCountSelectedFlags() : 0; }
int32_t CViewEvent::BoardDeleteSelectedFlags() { return Board() ? Board()->PaneDeleteSelectedFlags() : kErrState; }
int32_t CViewEvent::BoardNudgeItemEdge(bool earlier) {
  return Board() ? Board()->PaneNudgeItemEdge(earlier) : kErrState;
}
int32_t CViewEvent::BoardToolStates() { return Board() ? Board()->PaneToolStates() : kErrState; }
int32_t CViewEvent::AttachCanvas() { return kErrState; }
int32_t CViewEvent::StartPlayback() { return kErrState; }
int32_t CViewEvent::OpenExportDialog() { return kErrState; }
int32_t CViewEvent::StartBatchExport(void*) { return kErrState; }
int32_t CViewEvent::TopBarCommand(int32_t) { return kErrState; }
int32_t CViewEvent::BoardSetZoom(double ms) { return Board() ? Board()->PaneSetZoom(ms) : kErrState; }
int32_t CViewEvent::BoardSelectAll() { return Board() ? Board()->PaneSelectAll() : kErrState; }
int32_t CViewEvent::BoardSplitAtCursor() { return Board() ? Board()->PaneSplitAtCursor() : kErrState; }
int32_t CViewEvent::BoardCopy() { return Board() ? Board()->PaneCopy() : kErrState; }
int32_t CViewEvent::BoardPaste() { return Board() ? Board()->PanePaste() : kErrState; }
int32_t CViewEvent::BoardCut() { return Board() ? Board()->PaneCut() : kErrState; }
int32_t CViewEvent::BoardDelete() { return Board() ? Board()->PaneDelete() : kErrState; }
int32_t CViewEvent::BoardShiftSelected(int64_t) { return kErrState; }
int32_t CViewEvent::BoardItemCommand(int32_t) { return kErrState; }
int32_t CViewEvent::BoardClearTracks() { return Board() ? Board()->PaneClearTracks() : kErrState; }
int32_t CViewEvent::BoardSyncWithEngine() { return Board() ? Board()->PaneSyncWithEngine() : kErrState; }
int32_t CViewEvent::MediaSelectAll() { return kErrState; }
int32_t CViewEvent::MediaRemoveChecked() { return kErrState; }
int32_t CViewEvent::PropReload() { return kErrState; }
int32_t CViewEvent::PropSelectItem(void*) { return kErrState; }
int32_t CViewEvent::GetDragTile(qorDropTile*) { return kErrState; }
int32_t CViewEvent::GetCheckedTiles(std::vector<qorDropTile>*) { return kErrState; }
bool CViewEvent::BoardAccepts(int32_t x, int32_t y) { return Board() ? Board()->PaneAccepts(x, y) : false; }
bool CViewEvent::MonitorAccepts(int32_t, int32_t) { return false; }
bool CViewEvent::MediaListAccepts(int32_t, int32_t) { return false; }
void* CViewEvent::BoardTrackAt(int32_t x, int32_t y) { return Board() ? Board()->PaneTrackAt(x, y) : nullptr; }
void* CViewEvent::BoardItemAt(void* track, int32_t x, int32_t y, int32_t* type, void** item) {
  return Board() ? Board()->PaneItemAt(track, x, y, type, item) : nullptr;
}
int32_t CViewEvent::BoardDrawDrag(AVFrame* picture, int32_t x, int32_t y) {
  return Board() ? Board()->PaneDrawDrag(picture, x, y) : kErrState;
}
int64_t CViewEvent::BoardAttachChild(void*, void*, int32_t) { return -1; }
int32_t CViewEvent::BoardAttachDone(void*) { return kErrState; }
int32_t CViewEvent::BoardStartRecording(void*, int64_t, const qorDropTile&) { return kErrState; }
int32_t CViewEvent::BoardDraw() { return Board() ? Board()->PaneDraw() : kErrState; }
int32_t CViewEvent::MediaPanelType() { return -1; }
int32_t CViewEvent::MediaImport(const char*, int32_t) { return kErrState; }
int32_t CViewEvent::MediaDraw() { return kErrState; }

// Subtracts the tracks view's screen left and the track inset, clamps at 0, then scales by zoom
// from viewStart. Example: x 300, left 100, inset 20, zoom 40, viewStart 1000 gives 180 × 40 +
// 1000 = 8200.
int64_t CViewEvent::BoardTimeAt(int32_t x) {
  if (!inst) return 0;
  CViewBase* tracks = PaneChild(boardPane, "viewBoardMovie");
  int64_t t = (int64_t)x - (tracks ? tracks->GetScreenLeft(nullptr) : 0) - inst->trackInset;
  if (t < 0) t = 0;
  return (int64_t)((double)t * inst->zoom + (double)inst->viewStart);
}

// ---- Splitters --------------------------------------------------------------------------

int32_t CViewEvent::UpdateSplitterZones() {
  // Builds six zones: the right 4 px of the media pane; a 4 px strip at the monitor's left in mode
  // 1, else just right of it; the board's top 4 px; the window's left and right 4 px; and its
  // bottom row. Zone i serves splitter kind i + 1.
  if (!mediaPane || !monitorPane || !propPane || !boardPane) return kErrState;
  const int32_t W = GetWidth(), H = GetHeight();
  const qorRect m = mediaPane->GetRect(), v = monitorPane->GetRect(), b = boardPane->GetRect();
  const int32_t mode = modeSwitch ? modeSwitch->GetMode() : 0;
  splitterZones[0] = {m.right - 4, m.top, m.right, m.bottom};
  splitterZones[1] =
      mode == 1 ? qorRect{v.left, v.top, v.left + 4, v.bottom} : qorRect{v.right, v.top, v.right + 4, v.bottom};
  splitterZones[2] = {b.left, b.top, b.right, b.top + 4};
  splitterZones[3] = {0, 0, 4, H};
  splitterZones[4] = {W - 4, 0, W, H};
  splitterZones[5] = {0, H - 1, W, H};
  return 0;
}

int32_t CViewEvent::HoverSplitter(int32_t x, int32_t y) {
  // Returning before the reset leaves splitterKind from the last hover when the panes are missing.
  if (UpdateSplitterZones() != 0) return 0;
  splitterKind = 0;
  // Zone 0 is tested first; when the scroll thumb shows there, the kind stays 0 and no other zone
  // is tried.
  if (PtInRect(x, y, &splitterZones[0])) {
    // The media list's scroll thumb lies on the gap while it shows.
    if (MediaThumbRight() <= 0) {
      splitterKind = 1;
      SetCursor(window, 2, 0);
    }
    return 0;
  }
  // Indexed by kind - 1; kind 1 sets its cursor above.
  static const uint32_t kCursor[6] = {2, 2, 3, 0, 2, 3};
  // The first zone in kind order 2..6 that contains the point wins.
  for (uint32_t kind = 2; kind <= 6; ++kind) {
    if (PtInRect(x, y, &splitterZones[kind - 1])) {
      splitterKind = kind;
      SetCursor(window, kCursor[kind - 1], 0);
      return 0;
    }
  }
  // Off every zone the kind stays 0, so a following drag only clears splitterDrag.
  SetCursor(window, 0, 0);
  return 0;
}

// Applies the kind fixed by the last hover. Pane positions are fractions of the window size, and
// every minimum-size check runs before any setter, so a refused move changes nothing.
int32_t CViewEvent::DragSplitter(int32_t x, int32_t y) {
  if (!inst) return 0;
  if (splitterKind == 0) {
    inst->splitterDrag = false;
    return 0;
  }
  if (modeSwitch && modeSwitch->IsAnimating()) return kErrState;
  if (!mediaPane || !monitorPane || !propPane || !boardPane) return kErrState;
  inst->splitterDrag = true;
  const double W = GetWidth(), H = GetHeight();
  const int32_t mode = modeSwitch ? modeSwitch->GetMode() : 0;
  std::vector<CViewBase*> changed;
  switch (splitterKind) {
    // Moves the border right of the media pane; the pane after it, prop in mode 1 and monitor
    // otherwise, keeps its right edge. Example: W 1000, x 250, mode 0, prop left 0.7 gives media
    // width 0.25 and monitor left 0.25 and width 0.45, if 450 px meets the monitor's minimum.
    case 1: {
      if (x < mediaPane->GetMinWidth()) return kErrState;
      const double r = x / W;
      if (mode == 1) {
        const double m = monitorPane->GetViewLeft();
        if ((m - r) * W < propPane->GetMinWidth()) return kErrState;
        propPane->SetViewLeft(r);
        propPane->SetViewWidth(m - r);
        changed.push_back(propPane);
      } else {
        const double m = propPane->GetViewLeft();
        if ((m - r) * W < monitorPane->GetMinWidth()) return kErrState;
        monitorPane->SetViewLeft(r);
        monitorPane->SetViewWidth(m - r);
        changed.push_back(monitorPane);
      }
      mediaPane->SetViewWidth(r);
      changed.push_back(mediaPane);
      break;
    }
    // In mode 1 the border lies between prop and monitor, and the board's width follows it to r;
    // otherwise it lies between monitor and prop.
    case 2: {
      const double r = x / W;
      if (mode == 1) {
        if (W - x < monitorPane->GetMinWidth()) return kErrState;
        const double p = propPane->GetViewLeft();
        if ((r - p) * W < propPane->GetMinWidth()) return kErrState;
        monitorPane->SetViewLeft(r);
        propPane->SetViewWidth(r - p);
        boardPane->SetViewWidth(r);
        changed = {monitorPane, propPane, boardPane};
      } else {
        const double m = monitorPane->GetViewLeft();
        if ((r - m) * W < monitorPane->GetMinWidth() || W - x < propPane->GetMinWidth()) return kErrState;
        monitorPane->SetViewWidth(r - m);
        propPane->SetViewLeft(r);
        changed = {monitorPane, propPane};
      }
      break;
    }
    // Heights are fractions of H measured below the top bar; the board's top is y / H. In mode 1
    // the monitor's height stays. Example: H 800, top bar 40, y 500 gives h 460 / 800 = 0.575 and
    // board top 0.625.
    case 3: {
      // The upper row holds the media, monitor and property panes: it keeps
      // the largest of their minimum heights, and never less than a row of
      // controls even when the layout gives none.
      const int32_t t = topBar ? topBar->GetHeight() : 0;
      const int32_t row = std::max(
          {monitorPane->GetMinHeight(), mediaPane->GetMinHeight(), propPane->GetMinHeight(), kMinUpperRowHeight});
      if (H - y < boardPane->GetMinHeight() || y < row + t) return kErrState;
      const double h = (y - t) / H;
      if (mode == 0) {
        monitorPane->SetViewHeight(h);
        changed.push_back(monitorPane);
      }
      mediaPane->SetViewHeight(h);
      propPane->SetViewHeight(h);
      boardPane->SetViewTop(y / H);
      changed.push_back(mediaPane);
      changed.push_back(propPane);
      changed.push_back(boardPane);
      break;
    }
    // The left window edge only logs the position.
    case 4:
      QLOG_INFO("The move x:  % 4d   y: % 4d ", x, y);
      break;
    case 5:
      // The right edge resizes the window's width to x scaled by scaleX, keeping the stored
      // pressHeight; kind 6 does the same for the height.
      if (x > GetMinWidth())
        SetWindowSize(window, (int32_t)((float)x * inst->scaleX), (int32_t)((float)pressHeight * inst->scaleY), false);
      break;
    case 6:
      if (y > GetMinHeight())
        SetWindowSize(window, (int32_t)((float)pressWidth * inst->scaleX), (int32_t)((float)y * inst->scaleY), false);
      break;
    default:
      break;
  }
  // Every accepted step redraws the changed panes into the root bitmap and then all panes, and
  // rewrites the layout file.
  for (CViewBase* pane : changed) {
    pane->Relayout();
    pane->DrawTo(GetBitmap(), nullptr);
  }
  RedrawPanes(kPaneNone, true);
  SaveLayout();
  return 0;
}

// ---- Layout state file -------------------------------------------------------------------

int32_t CViewEvent::SaveLayout() {
  // Without a draft folder or any of the four panes nothing is written; every path returns 0.
  if (!inst || !inst->draftFolder[0] || !mediaPane || !monitorPane || !propPane || !boardPane) return 0;
  CRellJson doc;
  CJsonNode* node = doc.GetRoot();
  if (!node) return 0;
  // Records the mode and the four pane rectangles under the prefixes media, movie, prop and board,
  // plus the two zoom scales.
  node->AddInt("viewMode", modeSwitch ? modeSwitch->GetMode() : 0);
  SavePaneRect(node, mediaPane, "media");
  SavePaneRect(node, monitorPane, "movie");
  SavePaneRect(node, propPane, "prop");
  SavePaneRect(node, boardPane, "board");
  node->AddDouble("zoomSclx", zoomSclx);
  node->AddDouble("zoomScly", zoomScly);
  doc.Save((std::string(inst->draftFolder) + kLayoutFile).c_str());  // a failed write is ignored
  return 0;
}

int32_t CViewEvent::LoadLayout() {
  if (!inst || !inst->draftFolder[0] || !mediaPane || !monitorPane || !propPane || !boardPane) return 0;
  CRellJson doc;
  // A missing or unreadable file leaves the layout untouched and returns 0.
  if (doc.Load((std::string(inst->draftFolder) + kLayoutFile).c_str()) < 0 || !doc.GetRoot()) return 0;
  CJsonNode* node = doc.GetRoot();
  const int32_t mode = node->GetInt("viewMode", false, 0);
  // The mode switch is created on demand, and the mode is set before the pane rectangles are
  // loaded.
  if (!modeSwitch) modeSwitch = CreateModeSwitch();
  if (modeSwitch) modeSwitch->SetMode(mode);
  LoadPaneRect(node, mediaPane, "media");
  LoadPaneRect(node, monitorPane, "movie");
  LoadPaneRect(node, propPane, "prop");
  LoadPaneRect(node, boardPane, "board");
  // In mode 1 the property pane's left space becomes 0 and it lays out again.
  if (mode == 1) {
    propPane->SetSpaceLeft(0);
    propPane->Relayout();
  }
  // The interface zoom is not restored from this file.
  return 0;
}

// ---- Keys ----------------------------------------------------------------------------------

int32_t CViewEvent::OnKey(int32_t key, int32_t action, int32_t mods) {
  if (!inst) return 0;
  // In the initial state, a start page takes every key.
  if (inst->IsStateInitial() && startPage) return startPage->OnKey(key, action, mods);
  // Whatever CViewEventKey takes ends here; its nonzero results, such as a key the table lacks or
  // missing state, continue below.
  if (ShortcutKey(key, action, mods) == 0) return 0;
  if (key == kKeyShiftL || key == kKeyShiftR) inst->shiftDown = action == 1 || action == 3;
  if (key == kKeyCtrlL || key == kKeyCtrlR) inst->controlDown = action == 1 || action == 3;
  if (captureView) return captureView->OnKey(key, action, mods);
  if (exportDialog) return exportDialog->OnKey(key, action, mods);
  if (key == kKeyEscape) {
    OnEscape();
    return 0;
  }
  // Unlike the handler's path, Ctrl keys and repeats reach the canvas item here.
  if (inst->IsEditing() && inst->currentItem && pressPane == kPaneMonitor && inst->engn) {
    const int64_t packed = ((int64_t)action << 32) + (int64_t)(uint32_t)mods;
    if (inst->engn->SetParam(inst->currentItem, kParamCanvasKey, key, packed, nullptr, true) == 0) return 0;
  }
  // Fixed keys run on release, and arrows on repeat as well; fixedKeyMods carries the event's mods
  // into OnFixedKey for this call only.
  if (action == 2 || (action == 3 && (key == kKeyRight || key == kKeyLeft))) {
    fixedKeyMods = mods;
    OnFixedKey(key, action);
    fixedKeyMods = 0;
  }
  return 0;
}

// Each call leaves exactly one layer, in order: full screen, detached canvas, message box, tool
// dialog (closed through a posted event), then the log view.
int32_t CViewEvent::OnEscape() {
  if (fullScreen) {
    SetCanvasFullWindow(false);
    fullScreen = false;
    RedrawPanes(kPaneNone, true);
  } else if (IsCanvasDetached()) {
    AttachCanvas();
  } else if (Shown(messageBox)) {
    messageBox->SetShow(false);
  } else if (toolDialog && toolDialog->IsShow()) {
    if (inst) inst->PostEvent(kEventCloseDialog, 0, 0, toolDialog, 0);
  } else if (Shown(logView)) {
    // Hidden as its close button does, so its picture leaves the screen.
    if (CViewLogText* log = dynamic_cast<CViewLogText*>(logView))
      log->Close();
    else
      logView->SetShow(false);
  }
  return 0;
}

bool CViewEvent::TableHoldsFunc(int32_t func) {
  // A function the shortcut table holds answers only the key the table
  // gives it: a reassigned key does not keep its old meaning here.
  if (!keys) return false;
  // Scans the loaded records only; an empty or unloaded table holds nothing.
  POSITION pos = keys->Table().GetHeadPosition();
  while (pos)
    if (keys->Table().GetNext(pos)->func == func) return true;
  return false;
}

int32_t CViewEvent::OnFixedKey(int32_t key, int32_t action) {
  // Bits 2 and 1 are GLFW_MOD_CONTROL and GLFW_MOD_SHIFT, joined with the instance's held state.
  const bool ctrl = inst->controlDown || (fixedKeyMods & 2) != 0;
  const bool shift = inst->shiftDown || (fixedKeyMods & 1) != 0;
  const int64_t frameMs = inst->frameDuration / 1000;
  // Ctrl on release shifts the selection by one frame and reports the current item's start; a
  // repeat with Ctrl falls into the step below. The step clamps to [0, duration] as StepTime does.
  if (key == kKeyRight || key == kKeyLeft) {
    if (ctrl && action == 2) {
      BoardShiftSelected(key == kKeyRight ? frameMs : -frameMs);
      if (inst->currentItem) OnItemParam(inst->currentItem, kParamStart, 0);
      return 0;
    }
    int64_t t = inst->playPos + (key == kKeyRight ? frameMs : -frameMs);
    if (key == kKeyRight && inst->duration > 0 && t > inst->duration) t = inst->duration;
    if (t < 0) t = 0;
    inst->PostEvent(kEventPlayPos, 0, t, nullptr, -1);
    return 0;
  }
  // All other fixed keys act only on release.
  if (action != 2) return 0;
  switch (key) {
    // Space stops a running play by sending engine info 290, and otherwise starts playback.
    case kKeySpace:
      if (inst->IsPlaying()) {
        if (inst->engn) inst->engn->SetInfo(290, 0, inst->playPos, nullptr);
      } else {
        StartPlayback();
      }
      break;
    // Ctrl+Minus and Ctrl+Equal use the same factors as the table's zoom functions.
    case kKeyMinus:
      if (ctrl) BoardSetZoom(inst->zoom * 1.2);
      break;
    case kKeyEqual:
      if (ctrl) BoardSetZoom(inst->zoom * 0.85);
      break;
    case 'A':
      if (!ctrl) break;
      if (pressPane == kPaneMedia) {
        MediaSelectAll();
        inst->PostEvent(kEventMediaChanged, 0, 0, this, 0);
      } else {
        BoardSelectAll();
      }
      break;
    case 'B':
      if (TableHoldsFunc(kFuncSplit)) break;
      // Shift lets Ctrl+B split whatever the selection is; otherwise it needs a current item and
      // at most one selected.
      if (ctrl && (shift || (inst->currentItem && inst->GetSelectedCount() <= 1))) {
        BoardSplitAtCursor();
        if (CViewBase* tracks = PaneChild(boardPane, "viewBoardMovie")) tracks->SetDirty(false);
      }
      break;
    case 'C':
      if (ctrl) BoardCopy();
      break;
    case 'E':
      if (ctrl && !TableHoldsFunc(kFuncExport)) OpenExportDialog();
      break;
    case 'F':
      if (ctrl && shift) {
        if (fullScreen) {
          SetCanvasFullWindow(false);
          fullScreen = false;
          RedrawPanes(kPaneNone, true);
        } else {
          SetFullScreen(true);
        }
      }
      break;
    case 'N':
      if (ctrl) TopBarCommand(0x10000101);
      break;
    case 'Q':
      if (ctrl) inst->PostEvent(kEventExit, 1, 0, nullptr, 0);
      break;
    case 'S':
      // Ctrl+S and Ctrl+T send the board item commands 0x10003536 and 0x10003535.
      if (ctrl) BoardItemCommand(0x10003536);
      break;
    case 'T':
      if (ctrl) BoardItemCommand(0x10003535);
      break;
    case 'V':
      if (ctrl) BoardPaste();
      break;
    case 'X':
      if (ctrl) BoardCut();
      break;
    case 'Z':
      // Ctrl+Z redoes and Ctrl+Shift+Z undoes here: the shortcut table maps
      // the usual keys before they arrive.
      if (ctrl) shift ? Undo(0) : Redo(0);
      break;
    // Unlike DeleteByFocus, this delete has no canvas-shape or flag cases.
    case kKeyBackspace:
    case kKeyDelete:
      if (pressPane == kPaneMedia) {
        MediaRemoveChecked();
        inst->PostEvent(kEventMediaChanged, 0, 0, this, 0);
      } else {
        BoardDelete();
        if (CViewBase* tracks = PaneChild(boardPane, "viewBoardMovie")) tracks->SetDirty(false);
        if (CViewBase* head = PaneChild(boardPane, "viewBoardPos")) head->SetDirty(false);
        BoardDraw();
        if (inst->engn) inst->engn->RenderAt(inst->playPos, inst->viewStart, inst->viewEnd, 3);
      }
      break;
    // F2 shows the log without setting a mode, unlike the handler's F2 and F3.
    case kKeyF2:
      ShowLogText();
      break;
    default:
      break;
  }
  return 0;
}

// Builds a GLFW modifier mask from the held state, for character events that arrive without mods.
int32_t CViewEvent::HeldModifiers() const {
  if (!inst) return 0;
  return (inst->shiftDown ? GLFW_MOD_SHIFT : 0) | (inst->controlDown ? GLFW_MOD_CONTROL : 0) |
         (inst->altDown ? GLFW_MOD_ALT : 0);
}

int32_t CViewEvent::OnChar(uint32_t code) { return OnChar(code, HeldModifiers()); }

int32_t CViewEvent::OnChar(uint32_t code, int32_t mods) {
  // A start page takes characters whenever it exists, not only in the initial state as in OnKey.
  if (startPage) return startPage->OnChar(code);
  if (ShortcutChar(code, mods) == 0) return 0;
  if (captureView) return captureView->OnChar(code);
  if (exportDialog) return exportDialog->OnChar(code);
  // A character typed over the monitor goes to the current item's text on
  // the canvas, with the modifiers that were held.
  if (inst && inst->currentItem && pressPane == kPaneMonitor && inst->engn)
    inst->engn->SetParam(inst->currentItem, kParamCanvasChar, (int32_t)code, mods, nullptr, true);
  return 0;
}

// ---- Undo and redo -------------------------------------------------------------------------

namespace {
// Needs the editing state, an engine link, and an available undo or redo step, else kErrState. The
// state is loading for the whole step. The selection is cleared and the current item's id recorded
// before the board drops its tracks, then the board is rebuilt from the engine and the canvas and
// properties reload.
int32_t StepHistory(CViewEvent* top, CViewInst* inst, bool undo, int32_t mode) {
  CViewEngnLink* bridge = inst ? inst->engn : nullptr;
  if (!inst || !inst->IsEditing() || !bridge) return kErrState;
  if (!(undo ? bridge->CanUndo() : bridge->CanRedo())) return kErrState;
  inst->SetState(CViewInst::kStateLoading);
  inst->ClearSelected();
  inst->rememberedItemId = 0;
  if (inst->currentItem) {
    int64_t id = 0;
    // When GetParam fails the id stays 0 and the property pane is not redrawn afterwards.
    if (bridge->GetParam(inst->currentItem, kParamItemId, 0, &id, nullptr) == 0) inst->rememberedItemId = id;
    inst->currentItem = nullptr;
  }
  top->BoardClearTracks();
  if (undo)
    bridge->RequestUndo(mode);
  else
    bridge->RequestRedo(mode);
  top->BoardSyncWithEngine();
  // The restored clips get their decoders before the canvas may compose.
  bridge->SetInfo(41, 0, 0, nullptr);
  inst->SetState(CViewInst::kStateEditing);
  top->RefreshCanvas(3);
  top->PropReload();
  if (inst->rememberedItemId != 0) {
    top->PropSelectItem(inst->currentItem);
    if (top->propPane) {
      top->propPane->SetDirty(true);
      top->propPane->Draw(true);
    }
  }
  return 0;
}
}  // namespace

// The mode is passed through unchanged to the engine's undo or redo request.
int32_t CViewEvent::Undo(int32_t mode) { return StepHistory(this, inst, true, mode); }
int32_t CViewEvent::Redo(int32_t mode) { return StepHistory(this, inst, false, mode); }

// ---- Drag and drop ---------------------------------------------------------------------------

int32_t CViewEvent::DrawDragImage(int32_t x, int32_t y, int32_t, int32_t) {
  // Positions at zero or below are refused.
  if (x <= 0 || y <= 0) return kErrState;
  qorDropTile tile;
  if (!dragTile || GetDragTile(&tile) != 0 || !tile.cover) return kErrState;
  // The image is built on the first move and reused while dragImage stays set. With several
  // checked tiles, their covers at half size tile it two per row, stopping when rows run out or a
  // cell is under 4 px. Example: a 200×120 cover gives 100×60 cells at (0,0), (100,0), (0,60) and
  // (100,60); a fifth tile would start at row 120 and stop.
  if (!dragImage) {
    if (FrameClone(tile.cover, &dragImage) != 0 || !dragImage) return kErrState;
    std::vector<qorDropTile> checked;
    GetCheckedTiles(&checked);
    if (checked.size() > 1) {
      const int32_t cw = dragImage->width / 2, ch = dragImage->height / 2;
      int32_t col = 0, row = 0;
      for (const qorDropTile& t : checked) {
        if (row >= dragImage->height || cw < 4 || ch < 4) break;
        if (t.cover) {
          if (AVFrame* scaled = FrameScale(t.cover, cw, ch, AV_PIX_FMT_RGBA)) {
            ViewBlend(dragImage, scaled, col, row);
            av_frame_free(&scaled);
          }
        }
        col += cw;
        if (col >= dragImage->width) {
          col = 0;
          row += ch;
        }
      }
    }
  }
  // The board draws the drag itself where it accepts the point; elsewhere the painter shows the
  // image at the pointer.
  if (BoardAccepts(x, y) && BoardDrawDrag(dragImage, x, y) == 0) return 0;
  if (inst && inst->painter) {
    qorRect at = {x, y, x + dragImage->width, y + dragImage->height};
    inst->painter->PresentDragImage(dragImage, &at);
  }
  return 0;
}

int32_t CViewEvent::DropMedia(int32_t x, int32_t y, int32_t, int32_t) {
  qorDropTile tile;
  if (!inst || !dragTile || inst->IsStateInitial() || inst->IsReloading() || GetDragTile(&tile) != 0) return kErrState;
  CViewEngnLink* bridge = inst->engn;
  // The tile's texts belong to the library's list. The panes redraw below,
  // and a download that finished meanwhile replaces the dragged tile's texts
  // there: the drop keeps copies of its own.
  const std::string tileName = tile.name ? tile.name : "", tileMedia = tile.mediaFile ? tile.mediaFile : "",
                    tileJson = tile.jsonFile ? tile.jsonFile : "", tileId = tile.itemID ? tile.itemID : "";
  if (tile.name) tile.name = tileName.c_str();
  if (tile.mediaFile) tile.mediaFile = tileMedia.c_str();
  if (tile.jsonFile) tile.jsonFile = tileJson.c_str();
  if (tile.itemID) tile.itemID = tileId.c_str();
  // A non-empty media file is preferred over the JSON file.
  const char* tilePath = tile.mediaFile && *tile.mediaFile ? tile.mediaFile : tile.jsonFile;

  if (tile.mediaType == 23) {  // a draft
    if (!BoardAccepts(x, y) && !MonitorAccepts(x, y)) return kErrState;
    // The name becomes a folder and file name: one that could leave the
    // drafts folder counts as missing.
    if (!SafeDraftName(tile.itemID)) return kErrFormat;
    // Dropping the draft already open does nothing and returns 0.
    if (strcmp(tile.itemID, inst->draftName) == 0) return 0;
    const std::string id = tile.itemID;
    const char* draftRoot = inst->resources ? inst->resources->GetDraftRoot() : "";
    // The draft path is draftRoot + "local/draft/<id>/<id>.qor".
    const std::string path = std::string(draftRoot) + "local/draft/" + id + "/" + id + ".qor";
    inst->OpenDraft(path.c_str(), id.c_str(), 0);
    return 0;
  }
  if (tile.mediaType == 22) {  // a recording device
    if (!BoardAccepts(x, y) && !MonitorAccepts(x, y)) return kErrState;
    void* track = BoardTrackAt(x, y);
    if (!track) return kErrState;
    int32_t type = 0;
    void* engineItem = nullptr;
    // Recording needs an empty spot on a track and no recording already running.
    if (BoardItemAt(track, x, y, &type, &engineItem) || inst->recording) return kErrState;
    const int64_t t = BoardTimeAt(x);
    if (BoardStartRecording(track, t, tile) != 0) return kErrState;
    inst->recording = true;
    inst->SetPlayPos(t, 0, 0);
    RequestCanvasFrame(3);
    return 0;
  }

  if (GetBitmap()) FrameFillRect(GetBitmap(), ColorSwapRB(0xFF000000), nullptr);
  RedrawPanes(31, true);

  if (BoardAccepts(x, y)) {
    void* track = BoardTrackAt(x, y);
    if (!track) return kErrFailed;
    int64_t t = BoardTimeAt(x);
    int32_t underType = 0;
    void* underItem = nullptr;
    // Over an item of the same type, a replacement the engine accepts ends the drop.
    void* underView = BoardItemAt(track, x, y, &underType, &underItem);
    // Replace the media of an item of the same type.
    if (underView && underType == tile.itemType && bridge &&
        bridge->SetParamSelected(underItem, kParamReplaceMedia, 0, t, (void*)tilePath, true) == 0)
      return 0;
    std::vector<qorDropTile> checked;
    GetCheckedTiles(&checked);
    // The checked tiles' texts are copied first: an added or attached item
    // can make the panel reload its list, which frees the tiles the pointers
    // come from.
    struct DropEntry {
      std::string name, mediaFile, jsonFile;
      int64_t mediaBeg, mediaEnd;
      int32_t itemType;
    };
    std::vector<DropEntry> entries;
    entries.reserve(checked.size());
    // Entries are built in reverse of the checked order, and items are added in that reversed
    // order.
    for (auto it = checked.rbegin(); it != checked.rend(); ++it)
      entries.push_back({it->name ? it->name : "", it->mediaFile ? it->mediaFile : "", it->jsonFile ? it->jsonFile : "",
                         it->mediaBeg, it->mediaEnd, it->itemType});
    // Attach to a video item, one child after the other.
    if (underView && underType == 1 && tile.itemType != 1 && tile.itemType != 7 && tile.itemType != 300) {
      for (const DropEntry& e : entries) {
        if (e.itemType == 1 || e.itemType == 7) continue;
        const std::string& path = e.mediaFile.empty() ? e.jsonFile : e.mediaFile;
        qorAttachRequest request;
        request.itemType = e.itemType;
        request.path = path.c_str();
        // With no engine link the loop stops, but the attach is still finished and announced.
        if (!bridge) break;
        bridge->SetParam(underItem, kParamAttach, 0, t, &request, true);
        if (!request.created) continue;  // refused: the time does not advance
        const int64_t length = BoardAttachChild(underView, request.created, tile.itemType);
        if (length > 0) t += length;
      }
      BoardAttachDone(underView);
      inst->PostEvent(kEventItemsAdded, 0, 0, nullptr, -1);
      if (bridge) bridge->SaveProject(nullptr, false);
      return 0;
    }
    // Add every checked tile at the drop point.
    const bool tileHasMedia = tile.mediaFile && *tile.mediaFile, tileHasJson = tile.jsonFile && *tile.jsonFile;
    const int32_t count = (int32_t)entries.size();
    CViewMsgBox* box = nullptr;
    if (count > 5) box = ShowStatusBox();
    int32_t added = 0;
    for (const DropEntry& e : entries) {
      if (tileHasMedia) {
        if (bridge) {
          // Engine info 53 and 54 receive each entry's begin and end before the item is added.
          bridge->SetInfo(53, 0, e.mediaBeg, nullptr);
          bridge->SetInfo(54, 0, e.mediaEnd, nullptr);
        }
        void* created = nullptr;
        AddMediaAt(e.mediaFile.c_str(), e.itemType, x, y, &created);
        // A created item of type 4 takes the entry's name as its subtitle text.
        if (created && e.itemType == 4 && bridge)
          bridge->SetParam(created, kParamSubtitleText, 0, 0, (void*)e.name.c_str(), true);
        ++added;
      } else if (tileHasJson) {
        void* created = nullptr;
        AddMediaAt(e.jsonFile.c_str(), e.itemType, x, y, &created);
      }
      // With more than two entries and a message box showing, progress is added × 100 / count.
      // Example: 8 entries with 2 added gives 25.
      if (count > 2 && (box = dynamic_cast<CViewMsgBox*>(messageBox)) != nullptr)
        box->SetProgress(added * 100 / count);
      else
        BoardDraw();
      // A type 7 entry ends the loop after it is added.
      if (e.itemType == 7) break;
    }
    if (bridge) bridge->SaveProject(nullptr, false);
    return 0;
  }

  // On the monitor, a preview item is created at the play position and the tile and start are
  // remembered. The play head moves to the item's start, 50 past it when the start equals the
  // current position, and playback starts.
  if (MonitorAccepts(x, y)) {
    if (!bridge) return kErrState;
    bridge->SetInfo(53, 0, tile.mediaBeg, nullptr);
    bridge->SetInfo(54, 0, tile.mediaEnd, nullptr);
    void* item = bridge->CreatePreviewItem(nullptr, tilePath, tile.itemType, inst->playPos);
    inst->previewItem = item;
    if (item) {
      inst->previewTile = dragTile;
      inst->previewStart = inst->playPos;
      int64_t start = 0;
      bridge->GetParam(item, kParamStart, 0, &start, nullptr);
      inst->SetPlayPos(start == inst->playPos ? start + 50 : start, 0, 0);
      StartPlayback();
    }
    return 0;
  }
  return 0;
}

// Shows the status message with its yes and no buttons hidden, 32 px below the board's top;
// returns null when the message box is not a CViewMsgBox.
CViewMsgBox* CViewEvent::ShowStatusBox() {
  ShowMessage("qorAddMedia", "status", 3, this);
  CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(messageBox);
  if (!box) return nullptr;
  if (box->GetYes()) box->GetYes()->SetShow(false);
  if (box->GetNo()) box->GetNo()->SetShow(false);
  if (boardPane) {
    const int32_t top = boardPane->GetRect().top + 32;
    box->SetViewTop(top);
    box->Relayout();
  }
  box->SetDirty(true);
  box->Draw(true);
  return box;
}

int32_t CViewEvent::AddMediaFiles(int32_t count, int64_t position, void* paths) {
  if (!inst || !boardPane || !mediaPane) return kErrState;
  // x rides in the high 32 bits and y in the low. Example: x 100 and y 200 pack as (100 << 32) |
  // 200.
  const int32_t x = (int32_t)(position >> 32), y = (int32_t)(position & 0xffffffff);
  const bool onBoard = BoardAccepts(x, y);
  if (!onBoard && !MediaListAccepts(x, y)) return kErrState;
  const char* const* list = static_cast<const char* const*>(paths);
  if (!list || count <= 0) return 0;
  CViewEngnLink* bridge = inst->engn;
  char path[kDropPathBytes];
  // A path that does not fit the buffer whole is skipped: a cut one would
  // name another file.
  auto take = [&path](const char* p) {
    if (!p || strlen(p) >= sizeof(path)) return false;
    memcpy(path, p, strlen(p) + 1);
    return true;
  };
  // Only kinds 1 and 2 by extension are added. The first goes at the drop point, and each later
  // one is given the previous item's end time, negated, as its x.
  if (onBoard) {
    CViewMsgBox* box = count > 5 ? ShowStatusBox() : nullptr;
    void* last = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t kind = MediaTrackTypeFromExt(list[i]);
      if ((kind != 1 && kind != 2) || !take(list[i])) continue;
      void* created = nullptr;
      if (!last) {
        AddMediaAt(path, kind, x, y, &created);
      } else {
        int64_t end = 0;
        if (bridge) bridge->GetParam(last, kParamEnd, 0, &end, nullptr);
        AddMediaAt(path, kind, (int32_t)-end, y, &created);
      }
      // last moves only when an item was created, so a failed file does not break the chain.
      if (created) last = created;
      // Progress goes to the box only while it is still the shown message box; otherwise the board
      // redraws.
      if (box && messageBox == box)
        box->SetProgress((i + 1) * 100 / count);
      else
        BoardDraw();
    }
    if (bridge) bridge->SaveProject(nullptr, false);
    return 0;
  }
  // Panel 10 imports every file with kind 0. Any other panel imports a file of type 1–4 only when
  // kPanel[type] matches, as kind kKind[type]. Example: type 3 goes only to panel 13, as kind 1. A
  // negative panel imports nothing.
  const int32_t panel = MediaPanelType();
  if (panel < 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!take(list[i])) continue;
    if (panel == 10) {
      MediaImport(path, 0);
      continue;
    }
    const int32_t type = MediaTypeFromExt(path);
    static const int32_t kPanel[5] = {0, 11, 12, 13, 14};
    static const int32_t kKind[5] = {0, 1, 2, 1, 4};
    if (type >= 1 && type <= 4 && kPanel[type] == panel) MediaImport(path, kKind[type]);
  }
  // The media list redraws once, after all files.
  MediaDraw();
  return 0;
}
