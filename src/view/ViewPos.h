// Small marker widgets: the position marker paints a vertical band at a
// position within a value range scaled to its width (the base of the
// board's play head); the range view is a plain layout view; the ratio
// group is a radio group whose items carry integer values.
#pragma once
#include <cstdint>

#include "view/ViewChild.h"

class CViewPos : public CViewJson {
 public:
  explicit CViewPos(CViewInst* inst);
  int32_t DrawBackground() override;

  // Owners and subclasses set the marker directly.
  int32_t total = 100;
  int32_t pos = 0;
  int32_t length = 0;
  uint32_t color = 0xFF888888;  // as drawn (red and blue exchanged)
  int32_t offset = 0;
  int32_t extra1 = 0;
  int32_t extra2 = -1, extra3 = -1;
};

class CViewRange : public CViewJson {
 public:
  explicit CViewRange(CViewInst* inst);
};

class CViewRatioItem : public CViewChildBase {
 public:
  explicit CViewRatioItem(CViewInst* inst);
  int32_t ReadProps(CJsonNode* node) override;
  int32_t GetValue() const { return value; }

 protected:
  int32_t value = 0;
};

class CViewRatio : public CViewJson {
 public:
  // The report the parent gets when an item is clicked.
  static constexpr int32_t kNotifyChosen = 9;

  explicit CViewRatio(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t CreateChild(CJsonNode* node) override;
  virtual int32_t GetSelectedId() { return selectedId; }
  virtual int32_t GetSelectedValue() { return selectedValue; }
  virtual int32_t SelectById(int32_t id);
  virtual int32_t SelectByValue(int32_t value);

 protected:
  int32_t selectedId = -1;
  int32_t selectedValue = 0;
};
