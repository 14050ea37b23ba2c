// The keyboard shortcut table and the key dispatch of the main window. The
// root view offers every key and character event to it first; it keeps the
// modifier state, gives keys to the focused text field or the export dialog,
// closes overlays with Escape, hands keys and characters to the current
// item when the monitor has the focus, steps the play head with held arrow
// keys and nudges item edges with Ctrl and the arrows, and finally looks the
// key up in the user-editable table "qorShortKeyFunc.json" and runs the
// editor function it names through the root view's pane hooks.
#pragma once
#include <cstdint>

#include "core/BaseList.h"
#include "core/BaseObject.h"

class CViewEvent;
class CViewInst;
class CViewBase;

// One shortcut. Each modifier rule: > 0 the key must be held, 0 it must not
// be held, < 0 either.
struct qorKeyFunc {
  int32_t shift = 0;
  int32_t control = 0;
  int32_t alt = 0;
  int32_t key = 0;   // GLFW key code; letters as upper-case ASCII
  int32_t func = 0;  // editor function code
  char* name = nullptr;
  // Held in a buffer 10 bytes longer than its text: the shortcut dialog
  // rewrites it in place with key names of up to 8 characters.
  char* disp = nullptr;
};

class CViewEventKey : public CBaseObject {
 public:
  static constexpr const char* kFileName = "qorShortKeyFunc.json";
  static constexpr const char* kDefaultPath = "res/json/qorShortKeyFunc.json";
  // Editor function codes.
  enum : int32_t {
    kFuncCopy = 0x20000001,
    kFuncCut = 0x20000002,
    kFuncPaste = 0x20000003,
    kFuncDelete = 0x20000004,
    kFuncSelectAll = 0x20000010,
    kFuncUndo = 0x20000020,
    kFuncRedo = 0x20000021,
    kFuncSplit = 0x20000101,
    kFuncSplitAll = 0x20000102,
    kFuncNextFrame = 0x20000110,
    kFuncPrevFrame = 0x20000111,
    kFuncZoomOut = 0x20000120,
    kFuncZoomIn = 0x20000121,
    kFuncSnapping = 0x20000130,
    kFuncPreview = 0x20000131,
    kFuncPlayPause = 0x20000150,
    kFuncFullScreen = 0x20000151,
    kFuncAddFlag = 0x20000152,
    kFuncNewProject = 0x20000180,
    kFuncExport = 0x20000181,
    kFuncQuit = 0x20000182,
  };

  CViewEventKey(CViewInst* inst, CViewEvent* root);
  ~CViewEventKey() override;
  CViewEventKey(const CViewEventKey&) = delete;
  CViewEventKey& operator=(const CViewEventKey&) = delete;

  // 0 when the event was taken; the root handles it itself otherwise.
  // Actions are GLFW's: 1 press, 2 release, 3 repeat.
  virtual int32_t OnKey(int32_t key, int32_t action, int32_t mods);
  virtual int32_t OnChar(uint32_t code, int32_t mods);
  // Reads the user's copy in the data folder, else the default table of the
  // interface archive. 0, or 0x80100001 when nothing could be read or the
  // table is empty.
  virtual int32_t Load();
  // Writes the table to the user's copy in the data folder.
  virtual int32_t Save();
  virtual int32_t EnsureLoaded();
  // 0 when it took the key, 0x80100001 otherwise (0x80000002 when a held
  // arrow would post the same time again).
  virtual int32_t HandleKey(int32_t key, int32_t action, int32_t mods);
  // Runs an editor function; 0x80100008 until the panes are known.
  virtual int32_t RunFunc(int32_t code);
  // Moves the edge of the current item nearer to the play head by a frame.
  virtual int32_t NudgeItemEdge(bool earlier);

  CObjectList<qorKeyFunc>& Table() { return table; }
  // The record a key with the held modifiers runs, null when none.
  qorKeyFunc* Lookup(int32_t key, bool shift, bool control, bool alt);
  int64_t LastPostedTime() const { return lastPosted; }
  uint32_t FocusPane() const { return focusPane; }

 private:
  void Clear();
  bool Ctrl(int32_t mods) const;
  bool Shift(int32_t mods) const;
  bool Alt(int32_t mods) const;
  int64_t StepTime(bool forward) const;
  int32_t PostTime(int64_t t);
  int32_t PasteIntoField();
  int32_t DeleteByFocus();

  CViewInst* inst;
  CViewEvent* root;
  bool panesCached = false;
  CViewBase* field = nullptr;
  uint32_t focusPane = 4;
  int64_t lastPosted = 0;
  int32_t heldMods = 0;
  CObjectList<qorKeyFunc> table;
};
