// The speed editor under a video item's attached bands: a 128-row curve
// area with the item's speed line and a row of buttons. "Fixed" shows a
// scale of preset speeds (0.1x .. 100x) whose marker the user places;
// "Curve" shows points on the speed line that the user drags. "Yes"
// writes the constant speed or the curve to the engine item, "Reset"
// removes any speed change.
#pragma once
#include <cstdint>
#include <vector>

#include "item/ItemProp.h"
#include "view/ViewBase.h"

class CViewItemVideo;

class CViewItemVideoSpd : public CViewBase {
 public:
  enum : int32_t { kModeUnset = 0, kModeCurve = 3, kModeFixed = 4 };
  enum : int32_t { kButtonYes = 1, kButtonReset = 2, kButtonCurve = 3, kButtonFixed = 4 };
  static constexpr int32_t kHalf = 64;
  static constexpr int32_t kButtonRow = 30;
  static constexpr int32_t kHeight = kButtonRow + 2 * kHalf;
  static constexpr int32_t kSamples = 8192;
  static constexpr int32_t kScaleLeft = 30;
  static constexpr int32_t kPresetCount = 8;
  static const double kPresets[kPresetCount];

  CViewItemVideoSpd(CViewItemVideo* owner, CViewInst* inst);
  ~CViewItemVideoSpd() override;

  // 158 while shown, 0 while hidden.
  int32_t StripHeight() { return viewShow ? kHeight : 0; }
  // Draws the strip into the owner's row bitmap at row `top`.
  virtual int32_t DrawInto(AVFrame* frame, int32_t top);
  // x relative to the owner's left, y to the strip's top.
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // 1 Fixed (re-reads the speed), 2 Curve, 0 reset.
  virtual int32_t SetMode(int32_t kind);
  virtual void SetSpeedValue(double speed);
  virtual int32_t PickPresetSpeed(int32_t x);
  virtual int32_t OnButton(int32_t x, int32_t y);
  virtual void ClearPoints();
  virtual int32_t PickPoint(int32_t x, int32_t y);

  // The speed at x of a scale whose marks are `cell` pixels apart, snapped
  // to a preset within 5 %; -1 left of the first mark.
  static double ScaleSpeed(int32_t x, int32_t cell);
  static int32_t CellWidth(int32_t stripWidth) { return (stripWidth - 64) / 7; }
  // Width of the strip drawn into a row bitmap of `width` columns (the
  // sample array bounds it).
  static int32_t StripWidth(int32_t width) { return width < 0 ? 0 : (width > kSamples ? kSamples : width); }

  bool PendingRedraw() const { return dirty; }
  bool Shown() const { return viewShow; }
  int32_t GetMode() const { return mode; }
  double GetShownSpeed() const { return shownSpeed; }
  bool IsChanged() const { return changed; }
  int32_t GetCellWidth() const { return cell; }
  const std::vector<qorPoint>& Points() const { return points; }
  // The speed line's row in every column (64 = 1x).
  const std::vector<int32_t>& Samples() const { return samples; }
  qorRect ButtonRect(int32_t n) const;

 protected:
  CViewItemVideo* owner;
  void* item;
  int32_t mode = kModeUnset;
  std::vector<int32_t> samples;
  std::vector<qorPoint> points;
  int32_t selectedPoint = -1;
  qorRect neighbours = {0, 0, 0, 0};
  bool changed = false;
  double zoomMemo = 0;
  double shownSpeed = -1;
  int32_t cell = 150;
  int32_t width = 0;
  bool picked = false;
  bool markerDrag = false;
  qorRect markerBox = {0, 0, 0, 0};
  AVFrame* strip = nullptr;

  int32_t EngineMode();
  double EngineSpeed();
  void LoadSamples();
  // The samples of a curved item read from its speed segments.
  void LoadCurveSamples();
  void DrawMode();
  void DrawGrid();
  void DrawButton(int32_t n);
  void DrawCurvePiece(const qorPoint* p, const qorPoint& q, const qorPoint* r);
  void DrawBezier(double x0, double y0, double x1, double y1, double x2, double y2);
  void SmoothPixel(int32_t x, int32_t y, uint32_t background);
  void AddPointAt(int32_t a);
  void DerivePoints();
  void RefreshBoard();
  int32_t Apply();
};
