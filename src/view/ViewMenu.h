// Context and drop-down menus: a popup built from a menu file, one entry
// per command (icon, text, right-hand shortcut text) and divider lines. A
// click on an entry tells the owner the entry's id (the command code); the
// owner closes the menu and runs the command.
#pragma once
#include <cstdint>

#include "view/ViewChild.h"
#include "view/ViewPopup.h"

class CViewMenuItem : public CViewChildBase {
 public:
  explicit CViewMenuItem(CViewInst* inst);
  ~CViewMenuItem() override;

  int32_t DrawTitle() override;
  int32_t DrawImage() override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t ApplyMargins() override;
  // Each non-null text replaces the stored one; always 0.
  virtual int32_t SetItem(int32_t id, const char* image, const char* text, const char* sub);
  // 0x80100001 when either width is negative.
  virtual int32_t SetWidths(int32_t icon, int32_t sub);
  virtual const char* GetText() { return text; }
  virtual const char* GetSecondText() { return imageFile; }
  const char* GetSubText() const { return subText; }
  int32_t GetIconWidth() const { return iconWidth; }
  int32_t GetSubTextWidth() const { return subTextWidth; }
  const qorRect& GetIconRect() const { return iconArea; }
  const qorRect& GetTextRect() const { return textArea; }
  const qorRect& GetSubTextRect() const { return subTextArea; }

 protected:
  // Draws the text and the sub text; direct draws into the own bitmap,
  // otherwise into the window overlay at the recorded origins.
  void DrawTexts(bool direct);

  char* text = nullptr;
  char* subText = nullptr;
  int32_t iconWidth = 16;
  int32_t subTextWidth = 0;
  qorRect iconArea = {0, 0, 0, 0};
  qorRect textArea = {0, 0, 0, 0};
  qorRect subTextArea = {0, 0, 0, 0};
  qorWindowPos subTextOrigin;
};

class CViewMenu : public CViewPopup {
 public:
  // The report an owner gets when an entry is chosen (value: the entry id).
  static constexpr int32_t kNotifyChosen = 15;

  explicit CViewMenu(CViewInst* inst);
  ~CViewMenu() override;

  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t CreateChild(CJsonNode* node) override;
  // Enables or disables the last entry with the id; 0 also when none.
  virtual int32_t EnableItem(int32_t id, bool enabled);
  virtual int32_t EnableAll();
  virtual int32_t SetItemActive(int32_t id, bool value);
  virtual int32_t ClearActive();
  // Text and icon of the first entry with the id, null when none.
  virtual const char* GetItemText(int32_t id);
  virtual const char* GetItemIcon(int32_t id);

 protected:
  // The entries' key pattern.
  virtual const char* ItemPattern() const { return "viewMenuItem"; }
  virtual CViewBase* MakeItem();
  // The last child with the id, null when none.
  CViewBase* LastWithId(int32_t id);
};
