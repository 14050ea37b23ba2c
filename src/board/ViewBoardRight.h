// The column at the right of the track rows. Narrow (32 px) it is the
// vertical scroll bar of the rows; wide (320 px) it also holds the item time
// panel. The thumb and the drag and page steps are worked out in 64 bits with
// every divisor checked: an empty board or a column of no height never
// divides by zero.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"

class CViewBoardItem;
class CViewBoardMovie;

// The vertical thumb of a column `height` px high over rows `content` px
// high scrolled by `offset`; `shown` false when there is none.
struct qorVScrollThumb {
  bool shown = false;
  int32_t top = 0;
  int32_t bottom = 0;
};

class CViewBoardRight : public CViewBorderBase {
 public:
  static constexpr uint32_t kTrackColor = 0xff444444;
  static constexpr uint32_t kThumbColor = 0xff888888;
  static constexpr int32_t kNarrow = 32;
  static constexpr int32_t kWide = 320;

  explicit CViewBoardRight(CViewInst* inst);

  static qorVScrollThumb Thumb(int64_t offset, int64_t height, int64_t content);
  // The offset a drag by dy pixels from the press gives, in [0, content - height].
  static int64_t DragOffset(int64_t offsetAtPress, int64_t dy, int64_t height, int64_t content);
  // The offset after paging by `px` pixels of the column (negative: up);
  // never below 0.
  static int64_t PageOffset(int64_t offset, int64_t px, int64_t height, int64_t content);

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  virtual int32_t SetMode(int32_t mode);
  virtual int32_t GetMode() { return mode; }
  // 320 in the wide mode, 32 otherwise.
  virtual int32_t GetColumnWidth() { return mode == 1 ? kWide : kNarrow; }
  virtual int32_t DrawScrollBar();

  CViewBoardItem* GetItemPanel() const { return panel; }
  const qorRect& ThumbRect() const { return thumbRect; }
  const qorRect& TrackRect() const { return trackRect; }
  bool IsDragging() const { return dragging; }

 private:
  CViewBoardMovie* Movie();
  // Scrolls the rows to the offset and redraws the board.
  void ScrollRows(int64_t offset);

  int32_t mode = 0;
  CViewBoardItem* panel = nullptr;
  qorRect trackRect = {0, 0, 0, 0};
  qorRect thumbRect = {0, 0, 0, 0};
  bool dragging = false;
  bool active = false;
  int32_t pressY = 0;
  int64_t offsetAtPress = 0;
};
