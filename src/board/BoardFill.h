// Plain opaque fills of the board's RGBA row pictures: whole pixel rows at a
// time, the same pixels as a per-pixel fill. The board fills every visible
// row and item body on each redraw, so this is its most frequent drawing.
#pragma once
#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/FrameDraw.h"

namespace board {

// Fills the rectangle (clipped to the frame; the whole frame when null) with
// the colour as stored.
inline void FillRect(AVFrame* frame, uint32_t color, const qorRect* rect) {
  if (!frame || !frame->data[0]) return;
  const qorRect r = rect ? *rect : qorRect{0, 0, frame->width, frame->height};
  const int32_t left = std::max(r.left, 0), right = std::min(r.right, frame->width);
  const int32_t top = std::max(r.top, 0), bottom = std::min(r.bottom, frame->height);
  if (right <= left) return;
  for (int32_t y = top; y < bottom; ++y)
    std::fill_n(reinterpret_cast<uint32_t*>(frame->data[0] + (size_t)y * frame->linesize[0]) + left, right - left,
                color);
}

}  // namespace board
