// The board's tool bar: the 36-px strip at the top of the timeline pane. Its
// button releases become board and engine operations (undo and redo with
// their history menus, delete, split, freeze frame, in and out points, merge
// and unmerge, flags, zoom, the three timeline switches, the speed strip and
// the expanded display of attached items, the item time panel); it keeps the
// buttons' enabled and shown states in step with the current item, hosts the
// subtitle text box and mirrors the zoom on a slider.
#pragma once
#include <cstdint>

#include "view/ViewBtn.h"

class CViewBoard;
class CViewEditSubtext;
class CViewEngn;
class CViewItemBase;
class CViewMenu;
class CViewSlider;

class CViewBoardBar : public CViewBar {
 public:
  enum : int32_t {
    kPointer = 0x10003001,
    kPointerSelect = 0x10003002,
    kPointerCut = 0x10003003,
    kUndo = 0x10003004,
    kRedo = 0x10003005,
    kDelete = 0x10003006,
    kSplit = 0x10003007,
    kFreeze = 0x10003101,
    kItemPanel = 0x10003109,
    kAdsorb = 0x10003110,
    kPreview = 0x10003114,
    kSpeed = 0x10003115,
    kBigTrack = 0x10003116,
    kAddFlag = 0x10003117,
    kDeleteFlags = 0x10003118,
    kKeyFrame = 0x10003119,
    kMerge = 0x1000311A,
    kCanvas = 0x1000311B,
    kSubtext = 0x1000311C,
    kTrimIn = 0x1000311D,
    kTrimOut = 0x1000311E,
    kUnmerge = 0x1000311F,
    kZoomOut = 0x10003021,
    kZoomIn = 0x10003022,
    kZoomAll = 0x10003023,
    kZoomSlider = 0x10003024,
    kUndoMenuBase = 0x10001600,
    kRedoMenuBase = 0x10001650,
  };
  static constexpr int32_t kEventDelete = 0x14000000;
  static constexpr int32_t kFreezeMs = 2000;
  static constexpr int32_t kHistoryEntries = 12;

  explicit CViewBoardBar(CViewInst* inst);
  ~CViewBoardBar() override;

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t Relayout() override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnRefresh() override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  // Brings the buttons' enabled and shown states in step with the history,
  // the selection and the current item.
  virtual int32_t RefreshButtons();
  // Builds the undo (or redo) history menu, newest snapshot first;
  // 0x80100008 for an empty list.
  virtual int32_t ShowHistoryMenu(bool undo);
  // What a release of the button with the id runs (0x80100008 when it is
  // not possible now).
  virtual int32_t RunCommand(int32_t id);
  int32_t AddFlagAtCursor();
  int32_t DeleteFlagsAtCursor();
  int32_t UpdateZoomSlider();

  CViewBase* Button(int32_t id);
  // Shows a switch button's state.
  void SetSwitch(int32_t id, bool on);
  CViewSlider* ZoomSlider() const { return slider; }
  CViewEditSubtext* SubtextBox() const { return subtext; }
  CViewMenu* HistoryMenu() const { return history; }

 private:
  CViewBoard* Board();
  CViewEngn* Bridge();
  CViewItemBase* CurrentView();
  CViewItemBase* FirstSelectedView();
  int32_t Zoom(int32_t id);
  void CloseHistory();

  CViewSlider* slider = nullptr;
  CViewEditSubtext* subtext = nullptr;
  CViewMenu* history = nullptr;
};
