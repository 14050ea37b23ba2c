// The strip of a clip's one selected vector shape: every clip view owns one.
// It lists the shapes of its clip at the play head, shows the strip only
// while exactly one of them is selected (and the clip view is), draws the
// shape's key frames on it, and lets the shape's time range be moved and
// trimmed on the board. Its engine item is the clip's; its times are the
// selected shape's.
#pragma once
#include <cstdint>
#include <vector>

#include "board/ViewItemKinds.h"

class CShapeItem;

class CViewItemShape : public CViewItemEvent {
 public:
  static constexpr int32_t kClipRowHeight = 72;
  // The board's plain row height; the strip is half of what a clip's row
  // has more.
  static constexpr int32_t kBaseRowHeight = 32;

  CViewItemShape(CViewItemBase* video, CViewInst* inst);

  // The shapes of the clip at the play head are read again.
  int32_t OnItemUpdate(void* item) override;
  int32_t OnItemParam(void* item, int32_t id, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  int32_t Paint(AVFrame* rowBitmap, bool full) override;
  int32_t Refresh(AVFrame* rowBitmap) override;
  using CViewItemBase::OnTrim;
  // The common trim, on the selected shape.
  int32_t OnTrim(int32_t code, int64_t delta, int32_t zone) override;
  int32_t OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) override;
  int32_t GetRowHeight() override;
  int32_t HitZone(int32_t x, int32_t y) override;
  int32_t DrawKeyFrames(AVFrame*) override { return 0; }

  void* GetCurrentShape() const { return current; }
  int32_t GetSelectedShapes() const { return count; }
  const std::vector<CShapeItem*>& Shapes() const { return shapes; }

 protected:
  std::vector<CShapeItem*> shapes;
  void* current = nullptr;
  int32_t count = 0;
  // Position, in and out point of the shape when a strip move began.
  int64_t movePos = -1, moveIn = -1, moveOut = -1;
};
