// The entries of list-like widgets (menu entries, select rows, tabs, ratio
// choices, colour swatches): a bordered view with one more state, active,
// the mark of the chosen entry, drawn in its own fill and text colours. A
// click is reported to the parent, which decides what it means.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"

class CViewChildBase : public CViewBorderBase {
 public:
  // The code an entry reports to its parent when it is clicked.
  static constexpr int32_t kEventClicked = 1005;

  explicit CViewChildBase(CViewInst* inst);
  ~CViewChildBase() override;

  int32_t DrawBackground() override;
  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // Marks or unmarks the entry; redraws only when the mark is visible.
  void SetActive(bool value);
  bool IsActive() const { return active; }
  uint32_t GetColorActive() const { return colorActive; }
  uint32_t GetTextColorActive() const { return textColorActive; }
  // The fill and text colours of the current state.
  uint32_t StateColor() const;
  uint32_t StateTextColor() const;

 protected:
  bool active = false;
  uint32_t colorActive = kColorUnset;
  uint32_t textColorActive = kColorUnset;
};
