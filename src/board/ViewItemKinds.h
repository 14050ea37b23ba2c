// The item views of the plain kinds: the common context-menu layer every
// kind derives from, and the colour, effect, filter and image views (their
// body colour and type icon; effect, filter and image drag their left edge
// without moving the media), plus the factory that picks the view of an
// item type.
#pragma once
#include <cstdint>
#include <vector>

#include "board/ViewItemBase.h"

class CViewMenu;

// Base of the kinds' views (the context-menu layer lives here).
class CViewItemEvent : public CViewItemBase {
 public:
  // Menu entries.
  enum : int32_t {
    kMenuCopy = 0x10003500,
    kMenuCut = 0x10003501,
    kMenuDelete = 0x10003503,
    kMenuRippleDelete = 0x10003504,
    kMenuExportSubtitles = 0x10003506,
    kMenuRecognise = 0x10003507,
    kMenuFlagAdd = 0x10003520,
    kMenuFlagDelete = 0x10003521,
    kMenuFlagClear = 0x10003522,
    kMenuSplit = 0x10003531,
    kMenuFreeze = 0x10003532,
    kMenuSpeed = 0x10003536,
    kMenuDetachAudio = 0x10003538,
    kMenuGroup = 0x10003550,
    kMenuSaveShot = 0x10003551,
    kMenuSavePreset = 0x10003552,
    kMenuUngroup = 0x10003553,
  };
  static constexpr int32_t kEventDelete = 0x14000000;
  static constexpr int32_t kNarrowMenuWidth = 360;

  CViewItemEvent(CViewBoardTrack* row, CViewInst* inst);
  // The attached form: drawn in the parent video view's row.
  CViewItemEvent(CViewItemBase* parentVideo, void* item, CViewInst* inst);
  ~CViewItemEvent() override;

  // Opens the item's (or a flag marker's) menu; x in row pixels.
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // Runs a chosen menu entry (kind 15).
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  // The item menu's file for this view's kind and the selection.
  const char* ChooseMenuFile();
  // Merges the row's selected clips and transitions into one group item
  // through the engine (0x80100008 with fewer than two selected, 0x80100001
  // for another kind or row), or dissolves this group item; the rows are
  // then made anew from the engine with one undo snapshot. This view may be
  // destroyed by a successful call.
  virtual int32_t Group();
  virtual int32_t Ungroup();
  // Saves the item as a shot (in the draft's "footage/" folder) or as a
  // preset (in the material folder's "local/preset/"): the save dialog
  // proposes a time-stamped ".jpg" name; on its answer the preview canvas
  // saves its picture there and the engine writes the item's preset file
  // beside it with ".json". 0 when the dialog was shown; the answer comes
  // later on the interface thread.
  virtual int32_t SaveAsShot();
  virtual int32_t SaveAsPreset();
  // A new "qor_<date>_<time>" path with ".json" or ".jpg" (0x80100004 when
  // the folder's path does not fit the buffer).
  virtual int32_t MakePresetPath(char* buffer, int32_t size, bool preset, bool json);
  // What the dialog's answer runs: the picture and the preset file for the
  // chosen ".jpg" path. Answers the engine's result of the preset write.
  static int32_t WriteShot(CViewInst* inst, CViewBoardMovie* area, void* item, const char* jpgPath);
  // The event that asks the main view for the canvas picture (data: the
  // path, handled at once).
  static constexpr int32_t kEventShotPicture = 0x50000610;
  CViewMenu* GetMenu() const { return menu; }
  int64_t GetClickedFlag() const { return clickedFlag; }
  // Closes and destroys the open menu.
  void CloseMenu();

 protected:
  CViewMenu* menu = nullptr;
  int64_t clickedFlag = -1;

  // Sets the object name, the body colour by key and the type icon (only
  // for the row form).
  void SetLook(const char* objectName, const char* colorKey, uint32_t def, const char* icon);
};

class CViewItemColor : public CViewItemEvent {
 public:
  CViewItemColor(CViewBoardTrack* row, CViewInst* inst);
};

// Effect, filter and image: a selected view's left edge moves the start and
// keeps the end.
class CViewItemLeftEdge : public CViewItemEvent {
 public:
  using CViewItemBase::OnTrim;
  using CViewItemEvent::CViewItemEvent;
  int32_t OnTrim(int32_t code, int64_t delta, int32_t zone) override;
};

class CViewItemEffect : public CViewItemLeftEdge {
 public:
  CViewItemEffect(CViewBoardTrack* row, CViewInst* inst);
  CViewItemEffect(CViewItemBase* parentVideo, void* item, CViewInst* inst);
};

class CViewItemFilter : public CViewItemLeftEdge {
 public:
  CViewItemFilter(CViewBoardTrack* row, CViewInst* inst);
  CViewItemFilter(CViewItemBase* parentVideo, void* item, CViewInst* inst);
};

class CViewItemImage : public CViewItemLeftEdge {
 public:
  CViewItemImage(CViewBoardTrack* row, CViewInst* inst);
  CViewItemImage(CViewItemBase* parentVideo, void* item, CViewInst* inst);
};

// Video clips until their own view: the common body in the video colour,
// and the list of the item views attached to the clip.
class CViewItemClip : public CViewItemEvent {
 public:
  CViewItemClip(CViewBoardTrack* row, CViewInst* inst);
  ~CViewItemClip() override;
  // Appends the view and tells the engine that the clip shows its attached
  // items.
  int32_t AddAttached(CViewItemBase* view) override;
  int32_t RemoveAttached(CViewItemBase* view) override;
  int32_t LayoutAttached() override;
  const std::vector<CViewItemBase*>* AttachedViews() const override { return &attached; }

 protected:
  std::vector<CViewItemBase*> attached;
};

CViewItemBase* MakeItemView(CViewBoardTrack* row, CViewInst* inst, int32_t type);

// Keeps the attached item views in step with the engine: a view for an item
// the engine attached to a clip (0x80100001 when the item has no parent
// clip with a view, or is of a kind that rides on no clip), and the removal
// of the attached view of an item (0x80100001 when no clip carries one).
int32_t BoardAddChildItem(CViewBoardMovie* area, void* item);
int32_t BoardRemoveChildItem(CViewBoardMovie* area, void* item, int32_t a, int32_t b);
// An item the engine reports as added: its existing view is read again;
// without one it gets an attached view on its clip (BoardAddChildItem), and
// when no clip view carries it, a view in the row of the engine track that
// holds it or its clip. 0x80100001 when no track holds either.
int32_t BoardItemAdded(CViewBoardMovie* area, void* item);
