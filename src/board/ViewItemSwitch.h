// The board view of a transition: a brightened middle band with one outline
// (overlapping both neighbours) or two meeting at the cut, an icon, and a
// selection frame with rounded corners.
#pragma once
#include <cstdint>

#include "board/ViewItemKinds.h"

class CViewItemSwitch : public CViewItemEvent {
 public:
  CViewItemSwitch(CViewBoardTrack* row, CViewInst* inst);
  CViewItemSwitch(CViewItemBase* parentVideo, void* item, CViewInst* inst);
  ~CViewItemSwitch() override;

  int32_t InitFromEngine(void* item) override;
  int32_t DrawBody(AVFrame* bitmap) override;
  int32_t DrawSelection(AVFrame* bitmap, bool force, int32_t rowHeight) override;
  int32_t GetOverlap() const { return overlap; }

 protected:
  int32_t overlap = 0;
  AVFrame* icon = nullptr;
  bool iconFailed = false;
};
