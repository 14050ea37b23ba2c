/*
 * Lays out, hit-tests and draws a single column of full-width rows. Relayout stacks the tiles one
 * cellHeight apart and frees the row cache, so DrawItems builds a new one at the new width. ItemAt
 * turns screen points into content coordinates using the scroll offset. DrawItems draws each
 * visible tile into that one shared cache frame and copies the frame's lines into the target below
 * headerHeight.
 */
#include "medialib/MediaRows.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

#include "core/FrameDraw.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"

using qor::kErrArg;
using qor::kErrFailed;

// With a cellHeight of 62 and three tiles, the tops are 0, 62 and 124, and contentHeight is 186 +
// 31 = 217: half a row of slack sits below the last row.
int32_t CViewMediaRowList::Relayout() {
  CViewBorderBase::Relayout();
  cellWidth = RowWidth();
  int32_t y = 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    tiles.GetNext(pos)->GetRect() = {0, y, cellWidth, y + cellHeight};
    y += cellHeight;
  }
  contentHeight = y + cellHeight / 2;
  // The cache's size depends on cellWidth, so it is dropped here and recreated on the next draw.
  av_frame_free(&cache);
  scroll = ClampScroll(scroll);
  return 0;
}

CViewMediaItem* CViewMediaRowList::ItemAt(int32_t x, int32_t y) {
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop() + scroll;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    const qorRect& r = t->GetRect();
    // The edges are inclusive, and the first match wins, so a point on the line between two rows
    // hits the upper row.
    if (px >= r.left && px <= r.right && py >= r.top && py <= r.bottom) return t;
  }
  return nullptr;
}

int32_t CViewMediaRowList::DrawItems(AVFrame* target) {
  if (!target) return kErrArg;
  const int32_t rowW = cellWidth, rowH = cellHeight;
  // One frame with a 32-pixel margin is reused for every row; each row is filled and redrawn into
  // it in turn.
  if (!cache) cache = FrameCreate(rowW + 32, rowH + 32, AV_PIX_FMT_RGBA, 32);
  if (!cache) return kErrFailed;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    const qorRect cell = t->GetRect();
    if (cell.bottom <= scroll) continue;
    // Rows come in increasing y order, so the first row that starts below the target ends the
    // loop.
    if (cell.top - scroll >= target->height) break;
    FrameFillRect(cache, colorFill == kColorUnset ? 0xff1c1b1b : colorFill, nullptr);
    qorRect at = {0, 0, rowW, rowH};
    t->DrawTo(cache, &at);
    const int32_t x1 = std::min(target->width, cell.left + rowW);
    int32_t last = -1;
    for (int32_t i = 0; i < rowH && x1 > cell.left; ++i) {
      const int32_t row = cell.top + i + headerHeight - scroll;
      // Lines that would land in the header band are skipped, so rows scroll under the header.
      if (row < headerHeight) continue;
      if (row >= target->height) break;
      memcpy(target->data[0] + (size_t)row * target->linesize[0] + (size_t)cell.left * 4,
             cache->data[0] + (size_t)i * cache->linesize[0], (size_t)(x1 - cell.left) * 4);
      if (i == rowH - 1) last = row;
    }
    if (last >= 0) {
      // A separator line under every row, across the whole panel.
      qorRect sep = {0, last, target->width, last + 1};
      FrameFillRect(target, ColorSwapRB(0xFF222222), &sep);
    }
  }
  return 0;
}
