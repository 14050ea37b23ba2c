// The shortcut dialog: lists every entry of the live shortcut table with the
// function's name and its key combination, selects an entry with a click
// and gives it the next key pressed, unless another entry (or the entry
// itself) already has that combination. Changes take effect at once (the
// dialog edits the table's records in place); the close button writes the
// table to the user's copy "qorShortKeyFunc.json" when something changed.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"
#include "view/ViewEventKey.h"

class CViewShortCut : public CViewBorderBase {
 public:
  static constexpr int32_t kIdClose = 0x10007020;
  static constexpr const char* kLayout = "res/json/qorView_Shortcut.json";
  static constexpr int32_t kListTop = 48;
  static constexpr int32_t kMaxRowHeight = 24;

  explicit CViewShortCut(CViewInst* inst);
  ~CViewShortCut() override;

  // Draws the list (the dialog has no title text of its own).
  int32_t DrawTitle() override;
  // Creates the dialog from the node "viewShortcut" with the root view as
  // its parent. 0, or 0x80100001 (unreadable, unparsable, no node).
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  // True when some entry, the selected one included, has the same key and
  // modifier values as the candidate.
  virtual bool IsTaken(const qorKeyFunc* candidate);

  // The text a key code shows, null when the display text stays as it is.
  static const char* KeyName(int32_t key, char* buffer, int32_t size);

  CObjectList<qorKeyFunc>* Table() { return table; }
  qorKeyFunc* Selected() const { return selected; }
  bool Changed() const { return changed; }
  int32_t RowHeight() const { return rowHeight; }
  const qorRect& ListRect() const { return listRect; }

 protected:
  // The shortcut table of the root view's key handler, loaded when empty.
  CObjectList<qorKeyFunc>* TakeTable();

  CObjectList<qorKeyFunc>* table = nullptr;
  qorKeyFunc* selected = nullptr;
  qorRect listRect = {0, 0, 0, 0};
  bool changed = false;
  int32_t rowHeight = kMaxRowHeight;
};
