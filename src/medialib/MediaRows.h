// A media-library panel drawn as one column of full-width rows (exported
// movies, the batch list): the rows' layout, hit test and drawing, each row
// with a separator line under it across the panel.
#pragma once
#include <algorithm>
#include <cstdint>

#include "medialib/MediaList.h"

class CViewMediaRowList : public CViewMediaList {
 public:
  static constexpr int32_t kRowHeight = 62;

  using CViewMediaList::CViewMediaList;

  int32_t Relayout() override;
  CViewMediaItem* ItemAt(int32_t x, int32_t y) override;
  int32_t DrawItems(AVFrame* target) override;

 protected:
  int32_t RowWidth() const { return std::max(1, rect.right - rect.left - 64); }
};
