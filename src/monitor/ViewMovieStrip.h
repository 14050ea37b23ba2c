// The two small strips of the canvas window. The full-screen bar floats
// over the picture in full screen (play, pause, leave full screen, the time
// and a seek line); the title strip runs along the top of the detached
// window (drag it, press it twice to maximise or restore, close it to put
// the canvas back into the pane). Both work in canvas-window pixels and are
// drawn on the interface thread; the canvas thread takes a copy of their
// pictures.
#pragma once
#include <cstdint>

#include "view/ViewBtn.h"

class CViewMovieWnd;

class CViewMovieOverBar : public CViewBar {
 public:
  CViewMovieOverBar(CViewInst* inst, CViewMovieWnd* canvas);

  virtual int32_t GetWindowWidth();
  virtual int32_t GetWindowHeight();
  // Distance of the bar's bottom edge from the window's bottom edge.
  virtual int32_t GetBottomMargin();
  virtual int32_t GetWindowLeft();
  virtual bool HitTestWindow(int32_t x, int32_t y);
  virtual int32_t Play();
  virtual int32_t Pause();
  // A window point in the bar's own coordinates.
  virtual void WindowToBar(int32_t* x, int32_t* y);

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t DrawBackground() override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  const qorRect& GetSeekLine() const { return seekLine; }
  // Horizontal scale of the bar in full screen.
  float Scale();

 protected:
  // The child button under a bar point.
  CViewBase* ButtonAt(int32_t bx, int32_t by);
  void SeekTo(int32_t bx);

  CViewMovieWnd* canvas = nullptr;
  CViewBase* playBtn = nullptr;
  CViewBase* pauseBtn = nullptr;
  qorRect seekLine = {0, 0, 0, 0};
  int32_t workW = 1920, workH = 1080;
  CViewBase* pressedBtn = nullptr;
};

class CViewMovieTitle : public CViewBar {
 public:
  static constexpr int32_t kDoublePressMs = 250;

  CViewMovieTitle(CViewInst* inst, CViewMovieWnd* canvas);

  virtual int32_t Paint();
  virtual bool HitTestWindow(int32_t x, int32_t y);
  virtual int32_t GetWindowWidth();
  virtual int32_t GetStripHeight() { return stripHeight; }
  virtual int32_t ToggleMaximize();

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Relayout() override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  bool IsDragging() const { return dragging; }
  bool IsMaximized() const { return maximized; }

 protected:
  CViewBase* ButtonAt(int32_t x, int32_t y);

  CViewMovieWnd* canvas = nullptr;
  CViewBase* closeBtn = nullptr;
  CViewBase* maxBtn = nullptr;
  int32_t stripHeight = 16;
  int32_t restoreW = 0, restoreH = 0;
  bool maximized = false;
  int32_t savedX = 0, savedY = 0;
  int32_t lastPressTick = -100000;
  int32_t pressWinX = 0, pressWinY = 0;  // pointer on the screen at the press
  int32_t pressPosX = 0, pressPosY = 0;  // window position at the press
  bool dragging = false;
};
