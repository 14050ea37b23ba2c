// The linear layout stacks its shown children one under another and
// scrolls them vertically, by the wheel or by its own scroll bar at the
// right edge, when they are taller than its client area. The scroll bar is
// a thin bar with a rounded thumb that reports its position as a fraction.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"

class CViewScrollBar : public CViewBorderBase {
 public:
  static constexpr int32_t kValueScrolled = 16;

  explicit CViewScrollBar(CViewInst* inst);
  ~CViewScrollBar() override;

  int32_t ApplyMargins() override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t buttons, int32_t extra) override;
  // Fractions outside 0..1 give 0x80100001.
  virtual int32_t SetThumbWidth(double f);
  virtual int32_t SetThumbHeight(double f);
  virtual int32_t SetPosX(double f);
  virtual int32_t SetPosY(double f);
  // 0x80100001 when unchanged.
  virtual int32_t SetColor(uint32_t c);
  virtual int32_t SetColorPressed(uint32_t c);
  virtual int32_t SetBarColorOver(uint32_t c);
  virtual int32_t DrawThumb();

  int32_t GetThumbHeight() const { return thumbHeight; }
  int32_t GetThumbY() const { return thumbY; }

 protected:
  CViewBase** CaptureSlot();

  qorRect thumbRect = {0, 0, 0, 0};
  int32_t thumbWidth = 6, thumbHeight = 0;
  int32_t thumbX = 0, thumbY = 0;
  uint32_t color = 0xFF959595;
  uint32_t colorThumbOver = 0xFF959595;
  uint32_t colorPressed = 0xFF606060;
};

class CViewLinearLayout : public CViewBorderBase {
 public:
  explicit CViewLinearLayout(CViewInst* inst);
  ~CViewLinearLayout() override;

  bool NeedRedraw() override;
  int32_t GetPopupTop(CViewBaseProp* child) override;
  int32_t GetPopupLeft(CViewBaseProp* child) override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t Relayout() override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t offsetX, int32_t offsetY) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t buttons, int32_t extra) override;
  virtual int32_t DrawLayoutChildren();
  virtual int32_t Restack();
  virtual int32_t ScrollBy(int32_t delta);

  int32_t GetScrollY() const { return scrollY; }
  int32_t GetContentHeight() const { return contentHeight; }
  int32_t GetContentScroll() const { return contentScroll; }
  CViewScrollBar* GetScrollBar() const { return scrollBar; }

 protected:
  int32_t scrollX = 0, scrollY = 0;
  int32_t wheelStep = 24;
  CViewScrollBar* scrollBar = nullptr;
  int32_t barWidth = 8;
  int32_t contentHeight = 0;
  int32_t childSpacX = 0, childSpacY = 0;
};
