// Two passive views: the divider, a rectangle filled with its fill colour
// between groups of controls, and the angle view, which draws like a plain
// view and swallows the mouse input that falls on it.
#pragma once
#include <cstdint>

#include "view/ViewJson.h"

class CViewDivider : public CViewJson {
 public:
  explicit CViewDivider(CViewInst* inst);
  int32_t Draw(bool present) override;
  virtual int32_t Fill();
};

class CViewAngle : public CViewBase {
 public:
  explicit CViewAngle(CViewInst* inst);
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t OnMouse(int32_t x, int32_t y, int32_t flags, int32_t extra);
};
