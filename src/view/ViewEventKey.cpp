/*
 * Routes the main window's key and character events ahead of the root view, and runs the editor
 * functions that a user-editable shortcut table assigns to keys. OnKey records modifier state on
 * the shared view instance and refreshes the cached focus through EnsureLoaded. It then offers the
 * key in turn to the capture field, the export dialog, Escape, the current canvas item,
 * HandleKey's arrow and paste rules, and finally Lookup, whose match goes to RunFunc. Load fills
 * the table from the data folder or the default resource, and OnKey calls it lazily on a key when
 * the table is empty; Save writes the table back. A nonzero return lets the root try its own fixed
 * keys.
 */
#include "view/ViewEventKey.h"
#include "view/ViewKeyCodes.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewBaseProp.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewLogText.h"

using namespace qor;

namespace {

// Parameter codes for the engine's SetParam; the canvas key and character codes are the same ones
// ViewEventRoot.cpp sends.
enum : int32_t {
  kParamShapePoints = 0x10211,
  kParamCanvasKey = 0x4004B,
  kParamCanvasChar = 0x4004D,
};

// Event codes handed to the view instance's PostEvent.
enum : int32_t {
  kEventPlayPos = 0x12000002,
  kEventMediaChanged = 0x50000016,
  kEventExit = 0x18000001,
};

// Paste limit with the terminator included: PasteIntoField keeps at most 1023 bytes of text.
constexpr int32_t kClipboardBytes = 1024;

// Makes a zero-filled heap copy with `extra` spare bytes after the terminator, so the text can
// later grow in place by that much. Null text or a failed calloc gives null. Example: "Ctrl" with
// extra 10 allocates 4 + 1 + 10 = 15 bytes.
char* CopyText(const char* text, size_t extra) {
  if (!text) return nullptr;
  const size_t n = strlen(text);
  char* out = static_cast<char*>(calloc(n + 1 + extra, 1));
  if (out) memcpy(out, text, n);
  return out;
}

// Both texts come from calloc in CopyText and the record from new in Load, so each is released
// with its matching call.
void FreeRecord(qorKeyFunc* f) {
  free(f->name);
  free(f->disp);
  delete f;
}

// A modifier rule against the held state.
bool RuleHolds(int32_t rule, bool held) { return rule > 0 ? held : rule == 0 ? !held : true; }

// The first `limit` bytes of a UTF-8 text at most, cut before a partial
// character.
std::string CutUtf8(const char* text, size_t limit) {
  std::string s(text);
  if (s.size() <= limit) return s;
  // Byte `limit` is the first byte dropped; stepping back over continuation bytes (10xxxxxx) lands
  // the cut on a lead byte. Example: limit 4 over "abcé…" with é in bytes 3–4: s[4] is a
  // continuation byte, n becomes 3, and "abc" is kept.
  size_t n = limit;
  while (n > 0 && ((uint8_t)s[n] & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

// Holds the view instance and root view without owning them; either may be null, and the handlers
// test them before use.
CViewEventKey::CViewEventKey(CViewInst* v, CViewEvent* r) : CBaseObject(nullptr), inst(v), root(r) {
  SetName("CViewEventKey");
}

CViewEventKey::~CViewEventKey() { Clear(); }

// Empties the table and frees every record; Load calls it first so that a reload never doubles the
// entries.
void CViewEventKey::Clear() {
  while (qorKeyFunc* f = table.RemoveHead()) FreeRecord(f);
}

// ---- Table file ------------------------------------------------------------------------------

int32_t CViewEventKey::Load() {
  // After a failed load the table stays empty, so OnKey tries Load again at the next key.
  Clear();
  CRellJson doc;
  bool parsed = false;
  // The user's copy in the data folder comes first; an empty folder path skips it.
  if (inst && inst->dataFolder[0]) {
    const std::string user = std::string(inst->dataFolder) + kFileName;
    parsed = doc.Load(user.c_str()) == 0 && doc.GetRoot();
  }
  // The archive's default table is read only when the user's copy is missing or has no root node.
  if (!parsed && inst && inst->resources) {
    uint8_t* data = nullptr;
    const int32_t size = inst->resources->ReadResource(kDefaultPath, &data);
    if (size > 0 && data) parsed = doc.Parse(reinterpret_cast<const char*>(data), size) == 0 && doc.GetRoot();
  }
  if (!parsed) {
    QLOG_WARN("It open short key json file failed!");
    return kErrFailed;
  }
  // Each child of the root becomes one record in file order; Lookup returns the first match, so an
  // earlier entry wins over a later one.
  CJsonNode* top = doc.GetRoot();
  POSITION pos = top->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* entry = top->m_lstNode.GetNext(pos);
    qorKeyFunc* f = new qorKeyFunc();
    f->name = CopyText(entry->GetValue("name"), 0);
    f->disp = CopyText(entry->GetValue("disp"), 10);
    // A missing modifier reads as 0, which by RuleHolds means that key must be up.
    f->alt = entry->GetInt("alt", false, 0);
    f->control = entry->GetInt("control", false, 0);
    f->shift = entry->GetInt("shift", false, 0);
    f->func = entry->GetInt("func", false, 0);
    f->key = entry->GetInt("key", false, 0);
    table.AddTail(f);
  }
  // A file with no entries fails just as an unreadable one does.
  return table.GetCount() > 0 ? 0 : kErrFailed;
}

int32_t CViewEventKey::Save() {
  // Only the data folder is written, never the default resource; with no folder this returns
  // kErrState.
  if (!inst || !inst->dataFolder[0]) return kErrState;
  CRellJson doc;
  CJsonNode* top = doc.GetRoot();
  if (!top) return kErrFailed;
  POSITION pos = table.GetHeadPosition();
  while (pos) {
    qorKeyFunc* f = table.GetNext(pos);
    // Each record becomes a node named after its name; null texts are written as empty strings.
    CJsonNode* entry = new CJsonNode(f->name ? f->name : "");
    entry->AddString("name", f->name ? f->name : "");
    entry->AddString("disp", f->disp ? f->disp : "");
    entry->AddInt("alt", f->alt);
    entry->AddInt("shift", f->shift);
    entry->AddInt("control", f->control);
    entry->AddInt("func", f->func);
    entry->AddInt("key", f->key);
    top->AddNode(entry);
  }
  return doc.Save((std::string(inst->dataFolder) + kFileName).c_str()) == 0 ? 0 : kErrFailed;
}

// Linear scan for the first record whose key matches and whose three modifier rules hold. Example:
// shift -1, control 1, alt 0, key 'Z' matches both Ctrl+Z and Ctrl+Shift+Z, but not Ctrl+Alt+Z.
qorKeyFunc* CViewEventKey::Lookup(int32_t key, bool shift, bool control, bool alt) {
  POSITION pos = table.GetHeadPosition();
  while (pos) {
    qorKeyFunc* f = table.GetNext(pos);
    if (f->key == key && RuleHolds(f->shift, shift) && RuleHolds(f->control, control) && RuleHolds(f->alt, alt))
      return f;
  }
  return nullptr;
}

// ---- Modifiers and focus ---------------------------------------------------------------------

// A modifier counts as held when the view state saw its key go down, or
// when the event carries it (a quick tap can let go of Ctrl before the
// letter's release arrives).
bool CViewEventKey::Ctrl(int32_t mods) const { return (inst && inst->controlDown) || (mods & GLFW_MOD_CONTROL); }
bool CViewEventKey::Shift(int32_t mods) const { return (inst && inst->shiftDown) || (mods & GLFW_MOD_SHIFT); }
bool CViewEventKey::Alt(int32_t mods) const { return (inst && inst->altDown) || (mods & GLFW_MOD_ALT); }

// Reads no file. On every call it copies the capture view and focused pane from the root;
// panesCached latches true once all five panes exist and is never reset.
int32_t CViewEventKey::EnsureLoaded() {
  if (!root) return kErrState;
  if (!panesCached)
    panesCached = root->topBar && root->mediaPane && root->monitorPane && root->propPane && root->boardPane;
  field = root->captureView;
  focusPane = root->pressPane;
  return 0;
}

// ---- Keys ------------------------------------------------------------------------------------

int32_t CViewEventKey::OnKey(int32_t key, int32_t action, int32_t mods) {
  if (!inst || !root) return kErrState;
  // GLFW press (1) and repeat (3) count as down, release (2) as up.
  const bool down = action == 1 || action == 3;
  if (key == kKeyShiftL || key == kKeyShiftR) inst->shiftDown = down;
  if (key == kKeyCtrlL || key == kKeyCtrlR) inst->controlDown = down;
  if (key == kKeyAltL || key == kKeyAltR) inst->altDown = down;
  EnsureLoaded();
  // A focused field takes every key except those with Ctrl held, so Ctrl+V can still reach
  // HandleKey's paste.
  if (field && !Ctrl(mods)) return field->OnKey(key, action, mods);
  if (root->exportDialog) return root->exportDialog->OnKey(key, action, mods);
  if (key == kKeyEscape) {
    // Each action leaves one layer, as the root's own Escape does.
    root->OnEscape();
    return 0;
  }
  // With Ctrl up, while editing with the monitor focused and not on a repeat, the key goes to the
  // current item: the action fills the high 32 bits and the mods the low. Example: action 1, mods
  // 1 packs to 0x100000001. Only a 0 result consumes the key.
  if (!Ctrl(mods) && inst->IsEditing() && action != 3 && inst->currentItem && focusPane == CViewEvent::kPaneMonitor &&
      inst->engn) {
    const int64_t packed = ((int64_t)action << 32) + (int64_t)(uint32_t)mods;
    if (inst->engn->SetParam(inst->currentItem, kParamCanvasKey, key, packed, nullptr, true) == 0) return 0;
  }
  if (table.GetCount() == 0) Load();
  // Keys below 32 and from 340 up, which covers GLFW's modifier keys, end here and are reported as
  // taken.
  if (key < 32 || key >= 340) return 0;
  // Table keys are stored as upper-case ASCII, so 'a'..'z' are folded to match.
  if (key >= 'a' && key <= 'z') key -= 32;
  if (HandleKey(key, action, mods) == 0) return 0;
  // Table functions fire on release only; a press or repeat that HandleKey did not take ends here
  // as taken.
  if (action != 2) return 0;
  // F2 and F3 are checked before the table, so the table cannot give them another function.
  if (key == kKeyF2 || key == kKeyF3) {
    if (CViewLogText* log = dynamic_cast<CViewLogText*>(root->logView)) log->SetMode(key == kKeyF2 ? 0 : 1);
    root->ShowLogText();
    return 0;
  }
  // Backspace is looked up as Delete, so one table entry serves both keys.
  if (key == kKeyBackspace) key = kKeyDelete;
  if (qorKeyFunc* f = Lookup(key, Shift(mods), Ctrl(mods), Alt(mods))) {
    RunFunc(f->func);
    return 0;
  }
  // Not in the table: the root's own fixed keys (full screen, save, the
  // video item's strips) still answer it.
  return kErrFailed;
}

// Runs in the same order as OnKey, without the Ctrl exception. The canvas result is ignored and 0
// returned, so the root's own character path runs only on a field's or dialog's nonzero result or
// on missing state.
int32_t CViewEventKey::OnChar(uint32_t code, int32_t mods) {
  if (!inst || !root) return kErrState;
  EnsureLoaded();
  if (field) return field->OnChar(code);
  if (root->exportDialog) return root->exportDialog->OnChar(code);
  if (inst->currentItem && focusPane == CViewEvent::kPaneMonitor && inst->engn)
    inst->engn->SetParam(inst->currentItem, kParamCanvasChar, (int32_t)code, mods, nullptr, true);
  return 0;
}

// Moves by frameDuration / 1000 and clamps to [0, duration], with the upper clamp applied only
// while duration is positive. Example: frameDuration 40000 gives a step of 40; stepping back from
// 20 gives -20, clamped to 0.
int64_t CViewEventKey::StepTime(bool forward) const {
  const int64_t frameMs = inst->frameDuration / 1000;
  int64_t t = inst->playPos + (forward ? frameMs : -frameMs);
  if (forward && inst->duration > 0 && t > inst->duration) t = inst->duration;
  if (t < 0) t = 0;
  return t;
}

// The play head moves only when the instance handles the posted event; the time travels as the
// 64-bit argument.
int32_t CViewEventKey::PostTime(int64_t t) { return inst->PostEvent(kEventPlayPos, 0, t, nullptr, -1); }

int32_t CViewEventKey::HandleKey(int32_t key, int32_t action, int32_t mods) {
  if (!inst || !root) return kErrState;
  // A Backspace or Delete repeat reaches the canvas as a release (2 in the high half), because
  // OnKey keeps repeats away from the canvas. The repeat is taken in every case.
  if (action == 3 && (key == kKeyBackspace || key == kKeyDelete)) {
    if (inst->IsEditing() && inst->currentItem && focusPane == CViewEvent::kPaneMonitor && inst->engn) {
      const int64_t packed = ((int64_t)2 << 32) + (int64_t)(uint32_t)mods;
      inst->engn->SetParam(inst->currentItem, kParamCanvasKey, key, packed, nullptr, true);
    }
    return 0;
  }
  // A held arrow steps one frame per repeat; with Ctrl held it nudges the current item's edge
  // instead, Right passing earlier = false.
  if (action == 3 && (key == kKeyRight || key == kKeyLeft)) {
    const bool forward = key == kKeyRight;
    if (Ctrl(mods)) {
      NudgeItemEdge(!forward);
      return 0;
    }
    if (inst->IsPlaying()) root->PausePlayback();
    const int64_t t = StepTime(forward);
    // A held key at either end of the movie would post the same time at
    // every repeat: once is enough.
    if (t == lastPosted) return kAgain;
    lastPosted = t;
    PostTime(t);
    return 0;
  }
  // The remaining rules need a release with Ctrl held; anything else goes on to the table through
  // kErrFailed.
  if (action != 2 || !Ctrl(mods)) return kErrFailed;
  // Without a focused property field this returns kErrFailed, so the table's paste entry for
  // Ctrl+V still runs.
  if (key == kKeyV) return PasteIntoField();
  // Ctrl+arrows nudge both on repeat (above) and on release, so a press, hold and release nudges
  // once per repeat and once more at the end.
  if (key == kKeyRight) return NudgeItemEdge(false);
  if (key == kKeyLeft) return NudgeItemEdge(true);
  return kErrFailed;
}

int32_t CViewEventKey::PasteIntoField() {
  CViewBaseProp* prop = dynamic_cast<CViewBaseProp*>(field);
  if (!prop || !root->window) return kErrFailed;
  // GLFW owns the returned text; CutUtf8 copies it before anything else uses it.
  const char* text = glfwGetClipboardString(static_cast<GLFWwindow*>(root->window));
  if (!text || !*text) return kErrFailed;
  const std::string cut = CutUtf8(text, kClipboardBytes - 1);
  prop->SetTitleEx(cut.c_str());
  return 0;
}

// Refused when there is no current item or when two or more items are selected; the board pane
// does the move.
int32_t CViewEventKey::NudgeItemEdge(bool earlier) {
  if (!inst || !root || !inst->currentItem) return kErrFailed;
  if (inst->GetSelectedCount() >= 2) return kErrFailed;
  return root->BoardNudgeItemEdge(earlier);
}

// ---- Editor functions ------------------------------------------------------------------------

int32_t CViewEventKey::DeleteByFocus() {
  // In canvas mode 3 with the monitor focused, Delete clears the current item's shape points and
  // redraws the monitor, canvas and board. Otherwise, media focus removes the checked media,
  // selected board flags are deleted alone, and in every other case the board deletes its
  // selection.
  if (focusPane == CViewEvent::kPaneMonitor && inst->canvasMode.load() == 3 && inst->currentItem) {
    if (inst->engn) inst->engn->SetParam(inst->currentItem, kParamShapePoints, -1, 0, nullptr, false);
    if (root->monitorPane) root->monitorPane->OnItemParam(inst->currentItem, kParamShapePoints, 0);
    root->RequestCanvasFrame(0);
    if (CViewBase* tracks = CViewEvent::PaneChild(root->boardPane, "viewBoardMovie")) tracks->SetDirty(false);
    root->BoardDraw();
    return 0;
  }
  if (focusPane == CViewEvent::kPaneMedia) {
    root->MediaRemoveChecked();
    inst->PostEvent(kEventMediaChanged, 0, 0, this, 0);
    return 0;
  }
  if (focusPane == CViewEvent::kPaneBoard && root->BoardCountSelectedFlags() > 0)
    return root->BoardDeleteSelectedFlags();
  root->BoardDelete();
  if (CViewBase* tracks = CViewEvent::PaneChild(root->boardPane, "viewBoardMovie")) tracks->SetDirty(false);
  if (CViewBase* head = CViewEvent::PaneChild(root->boardPane, "viewBoardPos")) head->SetDirty(false);
  root->BoardDraw();
  // Renders again at the play head over the visible range after the board's delete.
  if (inst->engn) inst->engn->RenderAt(inst->playPos, inst->viewStart, inst->viewEnd, 3);
  return 0;
}

int32_t CViewEventKey::RunFunc(int32_t code) {
  if (!inst || !root) return kErrState;
  EnsureLoaded();
  // Nothing runs until all five panes exist; each call also refreshes the focused pane that the
  // focus-dependent cases read.
  if (!panesCached) return kErrState;
  switch (code) {
    case kFuncCopy:
      return root->BoardCopy();
    case kFuncCut:
      return root->BoardCut();
    case kFuncPaste:
      return root->BoardPaste();
    case kFuncDelete:
      return DeleteByFocus();
    case kFuncSelectAll:
      if (focusPane == CViewEvent::kPaneMedia) {
        root->MediaSelectAll();
        inst->PostEvent(kEventMediaChanged, 0, 0, this, 0);
        return 0;
      }
      return root->BoardSelectAll();
    case kFuncUndo:
    case kFuncRedo:
      // A preview that runs, or stands paused by Space, holds the board and
      // the history refuses to step under it: it stops first, as a frame
      // step stops it, so that the key is not lost.
      if (inst->IsPlaying()) root->PausePlayback();
      return code == kFuncUndo ? root->Undo(0) : root->Redo(0);
    case kFuncSplit:
    case kFuncSplitAll: {
      // Plain split needs a current item and at most one selected; when that fails it still
      // returns 0, so the key counts as taken. SplitAll skips the check.
      if (code == kFuncSplit && !(inst->currentItem && inst->GetSelectedCount() <= 1)) return 0;
      const int32_t r = root->BoardSplitAtCursor();
      if (CViewBase* tracks = CViewEvent::PaneChild(root->boardPane, "viewBoardMovie")) tracks->SetDirty(false);
      return r;
    }
    case kFuncNextFrame:
    case kFuncPrevFrame:
      if (inst->IsPlaying()) root->PausePlayback();
      // Same step as the held arrows, but without the lastPosted check, so it always posts.
      return PostTime(StepTime(code == kFuncNextFrame));
    case kFuncZoomOut:
      // BoardTimeAt turns pixels into time as t × zoom + viewStart, so a larger zoom shows more
      // time per pixel. Example: zoom 10 becomes 12 here and 8.5 for kFuncZoomIn.
      return root->BoardSetZoom(inst->zoom * 1.2);
    case kFuncZoomIn:
      return root->BoardSetZoom(inst->zoom * 0.85);
    case kFuncSnapping:
      inst->adsorbPos = !inst->adsorbPos;
      return root->BoardToolStates();
    case kFuncPreview:
      inst->previewOn = !inst->previewOn;
      return root->BoardToolStates();
    case kFuncPlayPause:
      // While playing it sends engine info 290 with the play position; with no engine link it
      // returns kErrState.
      if (inst->IsPlaying()) return inst->engn ? inst->engn->SetInfo(290, 0, inst->playPos, nullptr) : kErrState;
      return root->StartPlayback();
    case kFuncFullScreen:
      if (root->fullScreen) {
        root->SetCanvasFullWindow(false);
        root->fullScreen = false;
        root->RedrawPanes(CViewEvent::kPaneNone, true);
        return 0;
      }
      return root->SetFullScreen(true);
    case kFuncAddFlag:
      return root->BoardAddFlag();
    case kFuncNewProject:
      // Top-bar command 0x10000101 is the same command the root's fixed Ctrl+N sends.
      return root->TopBarCommand(0x10000101);
    case kFuncExport:
      return root->OpenExportDialog();
    case kFuncQuit:
      return inst->PostEvent(kEventExit, 1, 0, nullptr, 0);
    // Unknown codes return 0, so a table entry naming an unknown function still consumes its key.
    default:
      return 0;
  }
}
