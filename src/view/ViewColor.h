// Colour fields: a rounded swatch of the current colour with a small arrow;
// a click opens a popup grid of 90 fixed colours, and picking a swatch sets
// the field and tells its parent. Colours here are in the layout form
// 0xAARRGGBB (views draw with red and blue exchanged).
#pragma once
#include <cstdint>

#include "view/ViewChild.h"
#include "view/ViewPopup.h"

// A plain popup kept for a colour picker.
class CViewColor : public CViewPopup {
 public:
  explicit CViewColor(CViewInst* inst);
};

class CViewColorSelectItem : public CViewChildBase {
 public:
  explicit CViewColorSelectItem(CViewInst* inst);
  int32_t ReadProps(CJsonNode* node) override;
  virtual int32_t GetValue() { return value; }

 protected:
  int32_t value = 0;
};

class CViewColorSelectPanel : public CViewPopup {
 public:
  // The report the owner gets when another colour was picked.
  static constexpr int32_t kNotifyPicked = 17;
  // Palette rows; a 0 entry ends a row.
  static const uint32_t kPalette[8][12];

  explicit CViewColorSelectPanel(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateFromNode(CJsonNode* node, CViewBase* owner) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  virtual int32_t GetValue() { return value; }
  virtual int32_t SetValue(int32_t color);

 protected:
  int32_t value = -1;
  int32_t selectedBorder = 1;
};

class CViewColorSelect : public CViewBorderBase {
 public:
  // The report the parent gets when the colour changed.
  static constexpr int32_t kNotifyChanged = 14;
  enum : int32_t { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

  explicit CViewColorSelect(CViewInst* inst);
  ~CViewColorSelect() override;

  int32_t ReadProps(CJsonNode* node) override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t GetValue() { return value; }
  virtual int32_t SetValue(int32_t color);
  virtual int32_t DrawContent();
  int32_t OpenPanel();

  bool IsPanelOpen() const { return panelOpen; }
  CViewColorSelectPanel* GetPanel() const { return panel; }
  int32_t GetPosition() const { return position; }

 protected:
  int32_t value = -1;
  bool panelOpen = false;
  int32_t position = kBottom;
  AVFrame* upImage = nullptr;
  AVFrame* downImage = nullptr;
  CViewColorSelectPanel* panel = nullptr;
  qorRect swatchRect = {0, 0, 0, 0};
  qorRect arrowRect = {0, 0, 0, 0};
};
