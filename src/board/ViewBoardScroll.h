// The horizontal scroll bar under the track rows: a thumb shows which
// stretch of the movie (and half as much again) is visible; dragging it
// scrolls, a release beside it pages, and the 12-px ends step by 20 pixels'
// worth of time. All positions are worked out in 64 bits with every divisor
// checked, so a three-hour draft at the deepest zoom or a bar narrower than
// its two end buttons never divides by zero.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"

// The thumb of a bar `trackLength` px long (the bar less its two end
// buttons); `shown` false when no thumb is drawn.
struct qorScrollThumb {
  bool shown = false;
  int32_t left = 0;
  int32_t right = 0;
};

class CViewBoardPos : public CViewBorderBase {
 public:
  static constexpr uint32_t kThumbColor = 0xff888888;
  static constexpr int32_t kButton = 12;

  explicit CViewBoardPos(CViewInst* inst);

  // The scrollable total: one and a half times the duration.
  static int64_t Total(int64_t duration);
  static qorScrollThumb Thumb(int64_t duration, int64_t viewStart, int64_t viewEnd, double msPerPixel, double largest,
                              int64_t trackLength);
  // The start a thumb drag by dx pixels gives, kept in [0, total - span].
  static int64_t DragStart(int64_t startAtPress, int64_t dx, int64_t span, int64_t total, int64_t trackLength);
  // The start after a time offset of `px` pixels of the bar.
  static int64_t PageStart(int64_t start, int64_t px, int64_t total, int64_t trackLength);

  int32_t DrawBackground() override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // Scrolls the board's visible stretch to start at the time.
  virtual int32_t ScrollTo(int64_t start);
  int64_t TrackLength();
  const qorScrollThumb& LastThumb() const { return thumb; }

 private:
  bool Scrollable();
  qorScrollThumb thumb;
  int32_t pressX = -1;
  int64_t startAtPress = 0;
  int64_t spanAtPress = 0;
};
