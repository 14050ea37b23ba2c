// The speed editor under a video item's attached bands: a 128-row curve
// area with the item's speed line and a row of buttons. "Fixed" shows a
// scale of preset speeds (0.1x .. 100x) whose marker the user places;
// "Curve" shows points on the speed line that the user drags. "Yes"
// writes the constant speed or the curve to the engine item, "Reset"
// removes any speed change. "Line" shows movable segments on the 1x line,
// each written as one eased speed change over its span (its height gives
// the peak speed); "Upend" turns reverse playback of the clip on and off.
#pragma once
#include <cstdint>
#include <vector>

#include "item/ItemProp.h"
#include "view/ViewBase.h"

class CViewItemVideo;

class CViewItemVideoSpd : public CViewBase {
 public:
  enum : int32_t { kModeUnset = 0, kModeCurve = 3, kModeFixed = 4, kModeLine = 6 };
  enum : int32_t {
    kButtonYes = 1,
    kButtonReset = 2,
    kButtonCurve = 3,
    kButtonFixed = 4,
    kButtonUpend = 5,
    kButtonLine = 6
  };
  // Held part of a Line segment.
  enum : int32_t { kHoldNone = 0, kHoldLeft = 1, kHoldMiddle = 2, kHoldRight = 3 };
  // Line segments: 48 px wide every 150 px, 16 px high around the 1x line;
  // their middle stays 16 px away from the top and the bottom.
  static constexpr int32_t kSegmentWidth = 48;
  static constexpr int32_t kSegmentStep = 150;
  static constexpr int32_t kSegmentHalf = 8;
  static constexpr int32_t kSegmentMargin = 16;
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
  // Line mode: the segment under a press (2 px tolerance) and the part held.
  virtual int32_t PickSegment(int32_t x, int32_t y);
  // The message box's answer: closing the reverse progress turns it off.
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  // The point sequence a Line edit writes: per segment off the 1x line an
  // eased change from its left edge through its middle (at its height) to
  // its right edge, between fixed points at both ends.
  static std::vector<qorPoint> SegmentPoints(const std::vector<RECTF>& segments);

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
  const std::vector<RECTF>& Segments() const { return segments; }
  int32_t HeldPart() const { return heldPart; }
  int32_t SelectedSegment() const { return selectedSegment; }
  int32_t GetReverse() const { return reverse; }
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
  std::vector<RECTF> segments;
  int32_t selectedSegment = -1;
  int32_t heldPart = kHoldNone;
  int32_t lastX = 0;
  int32_t reverse = 0;
  bool boxShown = false;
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
  void BuildSegments();
  void DragSegment(int32_t x, int32_t y);
  int32_t ToggleReverse();
  int32_t EnterLine();
  void DrawCurvePiece(const qorPoint* p, const qorPoint& q, const qorPoint* r);
  void DrawBezier(double x0, double y0, double x1, double y1, double x2, double y2);
  void SmoothPixel(int32_t x, int32_t y, uint32_t background);
  void AddPointAt(int32_t a);
  void DerivePoints();
  void RefreshBoard();
  int32_t Apply();
};
