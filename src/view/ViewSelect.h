// Select boxes: a box that shows the text of the chosen row and a small
// arrow; a click opens the list of rows (read from a select list file) as a
// popup 8 px below the box. Choosing a row closes the list, takes the row's
// text and value and tells the box's parent.
#pragma once
#include <cstdint>

#include "view/ViewMenu.h"

class CViewSelectItem : public CViewMenuItem {
 public:
  explicit CViewSelectItem(CViewInst* inst);
  ~CViewSelectItem() override;

  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  const char* GetSecondText() override { return value; }
  // Each non-null text replaces the stored one; always 0.
  virtual int32_t SetItem(int32_t id, const char* image, const char* text, const char* value, const char* sub);
  using CViewMenuItem::SetItem;
  const char* GetValue() const { return value; }

 protected:
  char* value = nullptr;
};

class CViewSelectPanel : public CViewMenu {
 public:
  // The report the box gets when a row is chosen (value: the row id).
  static constexpr int32_t kNotifyRowChosen = 18;

  explicit CViewSelectPanel(CViewInst* inst);
  ~CViewSelectPanel() override;

  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  // Makes the last row with the value current; 0x80100001 for null or none.
  virtual int32_t SelectByValue(const char* value);
  // 0x80100008 when no view has the id.
  virtual int32_t SelectById(int32_t id);
  virtual void ClearCurrent() { current = nullptr; }
  virtual const char* GetItemValue(int32_t id) { return GetItemIcon(id); }
  virtual const char* GetCurrentText();
  virtual const char* GetCurrentValue();
  virtual int32_t GetCurrentId();

 protected:
  const char* ItemPattern() const override { return "viewSelectItem"; }
  CViewBase* MakeItem() override;

  CViewSelectItem* current = nullptr;
};

class CViewSelect : public CViewBorderBase {
 public:
  // The report the parent gets when the user chose another row.
  static constexpr int32_t kNotifyChanged = 12;

  explicit CViewSelect(CViewInst* inst);
  ~CViewSelect() override;

  int32_t ReadProps(CJsonNode* node) override;
  int32_t ApplyMargins() override;
  int32_t Draw(bool present) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // Shows the row with the value without reporting. 0x80100001 for null,
  // before the list was first opened or for an unknown value.
  virtual int32_t SetValue(const char* value);
  virtual const char* GetValue() { return value; }
  virtual int32_t SelectById(int32_t id);
  virtual int32_t GetSelectedId() { return selectedId; }
  virtual int32_t SetSelectFile(const char* path);
  virtual int32_t DrawSelect();
  // 0x80100001 when open already or without a list file.
  virtual int32_t OpenPanel();
  // 0x80100001 when not open.
  virtual int32_t ClosePanel();

  const char* GetText() const { return text; }
  bool IsOpen() const { return open; }
  CViewSelectPanel* GetPanel() const { return panel; }
  int32_t GetPanelX() const { return panelX; }
  int32_t GetPanelY() const { return panelY; }
  const qorRect& GetArrowRect() const { return arrowRect; }
  const qorRect& GetTextRect() const { return textRect; }

 protected:
  // Arrow and text rectangles and the list position from the rectangle.
  void ComputeAreas();

  CViewSelectPanel* panel = nullptr;
  AVFrame* arrowUp = nullptr;
  AVFrame* arrowDown = nullptr;
  qorRect textRect = {0, 0, 0, 0};
  qorRect arrowRect = {0, 0, 0, 0};
  char* text = nullptr;
  char* value = nullptr;
  char* selectFile = nullptr;
  int32_t panelX = 0, panelY = 0;
  bool open = false;
  int32_t selectedId = -1;
};
