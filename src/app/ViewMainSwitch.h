// The switch between the two arrangements of the editor's lower panes:
// mode 0 (landscape: media | monitor | property over a full-width board) and
// mode 1 (portrait: media | property over the board, the monitor as a
// full-height column on the right). The move is animated in seven phases of
// eleven pictures each: the panes' current pictures are scaled and slid
// into three scratch bitmaps that are presented straight to the window, one
// pane-sized picture per step; only at the end are the panes laid out anew.
// The preview canvas (a native window) is hidden while the animation runs.
#pragma once
#include <cstdint>

#include "view/ViewBase.h"
#include "view/ViewEvent.h"

class CViewMain;
class CFFMpegResizeCC;
struct AVFrame;

class CViewMainSwitch : public CViewBase, public CViewModeSwitch {
 public:
  // One animation step; its data is the switch.
  static constexpr int32_t kEvSwitchStep = 0x50000020;
  static constexpr int32_t kFirstDelay = 40;
  static constexpr int32_t kStepDelay = 15;

  explicit CViewMainSwitch(CViewInst* inst);
  ~CViewMainSwitch() override;

  // Starts the animated move to `mode`; 0x80100008 when the mode is current
  // or an animation runs.
  virtual int32_t Start(CViewMain* main, int32_t mode);
  // One step of the animation (event kEvSwitchStep); the last one lays the
  // panes out in the new arrangement.
  virtual int32_t Step();
  bool IsAnimating() override { return animating; }
  int32_t GetMode() override { return mode; }
  int32_t SetMode(int32_t value) override {
    mode = value;
    return 0;
  }
  // One phase step each; 0x80000001 after the last picture of the last phase.
  virtual int32_t StepToPortrait();
  virtual int32_t StepToLandscape();
  virtual int32_t Finish();
  static int32_t RectWidth(const qorRect& r) { return r.right - r.left; }
  static int32_t RectHeight(const qorRect& r) { return r.bottom - r.top; }

  int32_t GetPhase() const { return phase; }
  int32_t GetProgress() const { return progress; }

 private:
  enum Slot { kSlotBoard = 0, kSlotProp = 1, kSlotMonitor = 2 };
  enum Kind { kScale = 0, kBlend = 1, kScaleFrom = 2 };
  // Makes (or keeps) the slot's bitmap at that size and screen rectangle.
  AVFrame* SlotBitmap(int32_t slot, int32_t width, int32_t height, const qorRect& screen);
  void FreeSlot(int32_t slot);
  // Draws and presents one picture of the current phase: `picture` goes
  // scaled into the sub-rectangle (x, y, w, h) of the slot's bitmap (kScale;
  // kScaleFrom blackens only from x rightwards), or unscaled at (x, y)
  // (kBlend).
  void DrawPhase(int32_t slot, CViewBase* owner, int32_t tag, AVFrame* picture, int32_t kind, int32_t x, int32_t y,
                 int32_t w, int32_t h);
  // Advances t; true when the phase drew its last picture.
  bool Advance();

  CViewMain* main = nullptr;
  bool animating = false;
  qorRect rectM = {0, 0, 0, 0}, rectV = {0, 0, 0, 0}, rectP = {0, 0, 0, 0}, rectB = {0, 0, 0, 0};
  int32_t phase = 0;
  int32_t progress = 0;
  AVFrame* bitmaps[3] = {nullptr, nullptr, nullptr};
  qorViewBitmap records[3];
  AVFrame* subFrame = nullptr;
  CFFMpegResizeCC* scaler = nullptr;
};
