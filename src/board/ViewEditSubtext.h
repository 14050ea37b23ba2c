// The one-field text editor of the current subtitle item: it shows the text
// of the current item when that item is a subtitle and writes every change
// straight to the item through the engine link; a left-button release after
// typing saves the project once. It is drawn only while exactly one
// subtitle item is current.
#pragma once
#include <cstdint>
#include <string>

#include "view/ViewEditTxt.h"

class CViewEditSubtext : public CViewEditTxt {
 public:
  explicit CViewEditSubtext(CViewInst* inst);

  // Shows the subtitle text of the item (null: the current item) without
  // writing it anywhere; keeps the text while this box has the keyboard
  // focus. 0x80100008 without an item.
  virtual int32_t LoadFromItem(void* item);

  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  int32_t OnChar(uint32_t code) override;
  int32_t SetText(const char* text) override;
  int32_t DeleteSelection() override;
  int32_t DrawTitle() override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  // A hidden box takes no clicks (and so never the keyboard).
  bool HitTest(int32_t x, int32_t y) override;
  // Follows the current item (until the board's tool bar drives it).
  int32_t OnSelectItem(void* item) override;
  // Makes the box in a host from the layout values of its node.
  static CViewEditSubtext* CreateIn(CViewBase* host, CViewInst* inst, int32_t textSize);

  const std::string& GetLastText() const { return lastText; }
  bool IsTyped() const { return typed; }
  // Whether the box shows (one subtitle item current, not several selected).
  bool ShowsForCurrent();

 protected:
  // Writes the editor's text to the current item when it changed.
  void WriteThrough(bool typing);

  std::string lastText;
  bool typed = false;
};
