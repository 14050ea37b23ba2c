// Two compact choosers. The combo shows one line of text and an arrow and
// tells its parent when the arrow is clicked; the owner opens its own list
// and writes the chosen text back. The drop-down is a menu button (icon,
// title, arrow) that opens a menu from a menu file and reports the chosen
// entry's id.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "view/ViewMenu.h"

class CViewCombo : public CViewBorderBase {
 public:
  // Width and height of the arrow picture.
  static constexpr int32_t kArrowSide = 28;

  explicit CViewCombo(CViewInst* inst);
  ~CViewCombo() override;

  int32_t DrawTitle() override;
  int32_t DrawImage() override;
  int32_t Draw(bool present) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t AddItem(const char* text);
  virtual int32_t SetText(const char* text);
  virtual int32_t GetSelected() { return selected; }

  const std::string& GetText() const { return text; }
  const std::vector<std::string>& GetItems() const { return items; }

 protected:
  std::string text = "No Select";
  std::vector<std::string> items;
  int32_t selected = 0;
};

class CViewDropdown : public CViewBorderBase {
 public:
  // The report the parent gets when a menu entry was chosen.
  static constexpr int32_t kNotifyChosen = 13;

  explicit CViewDropdown(CViewInst* inst);
  ~CViewDropdown() override;

  int32_t ReadProps(CJsonNode* node) override;
  int32_t ApplyMargins() override;
  int32_t Draw(bool present) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // 0x80100001 for null.
  virtual int32_t SetIcon(const char* name);
  virtual int32_t SetText(const char* text);
  virtual int32_t GetSelected() { return selectedId; }
  virtual int32_t Select(int32_t id);
  virtual int32_t DrawContent();
  // 0x80100001 when open already or without a menu file.
  virtual int32_t OpenMenu();
  // 0x80100001 when not open.
  virtual int32_t CloseMenu();

  bool IsOpen() const { return open; }
  CViewMenu* GetMenu() const { return menu; }
  const qorRect& GetIconRect() const { return iconArea; }
  const qorRect& GetTextRect() const { return textArea; }
  const qorRect& GetArrowRect() const { return arrowArea; }
  int32_t GetMenuX() const { return menuX; }
  int32_t GetMenuY() const { return menuY; }

 protected:
  CViewMenu* menu = nullptr;
  AVFrame* upImage = nullptr;
  AVFrame* downImage = nullptr;
  qorRect iconArea = {0, 0, 0, 0};
  qorRect textArea = {0, 0, 0, 0};
  qorRect arrowArea = {0, 0, 0, 0};
  char* menuFile = nullptr;
  int32_t iconWidth = 0;
  int32_t menuX = 0, menuY = 0;
  bool open = false;
  int32_t selectedId = -1;
};
