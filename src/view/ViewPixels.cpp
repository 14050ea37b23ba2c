/*
 * Implements pixel operations on RGBA AVFrames: filling a whole frame, a rounded fill whose
 * corners are anti-aliased, and copying or alpha blending one frame onto another at an offset.
 * Every function first checks that its frames are RGBA with data and a positive size, returning
 * kErrArg otherwise. Rows are found through the frame's byte stride, so padded lines are handled.
 * Copy and blend clip the picture to the target with the shared Overlap columns and lines.
 */
#include "view/ViewPixels.h"

#include <algorithm>
#include <cstring>

#include "core/Result.h"

using namespace qor;

namespace {

bool Rgba(const AVFrame* f) { return f && f->format == AV_PIX_FMT_RGBA && f->data[0] && f->width > 0 && f->height > 0; }

uint32_t* Row(AVFrame* f, int32_t y) { return reinterpret_cast<uint32_t*>(f->data[0] + (size_t)y * f->linesize[0]); }

// One pixel of a rounded fill, as the core library's rounded fill does it.
inline void Edge(uint32_t* px, uint32_t color, float t) {
  // t is the part of the pixel outside the rounded shape: 1 or more leaves the pixel alone, 0 or
  // less blends the colour fully, and values between blend with coverage 1 - t.
  if (t >= 1.0f) return;
  *px = t > 0.0f ? ColorBlendCoverage(*px, color, 1.0f - t) : ColorBlend(*px, color);
}

}  // namespace

// Pixels are replaced, not blended, so a translucent colour's alpha is written as is.
int32_t ViewFillAll(AVFrame* frame, uint32_t color) {
  if (!Rgba(frame)) return kErrArg;
  for (int32_t y = 0; y < frame->height; ++y) std::fill_n(Row(frame, y), frame->width, color);
  return 0;
}

int32_t ViewFillRounded(AVFrame* frame, uint32_t color, const qorCornerRadius* radius) {
  if (!Rgba(frame) || !radius) return kErrArg;
  const int32_t w = frame->width, h = frame->height;
  const int32_t reach = std::max(
      0, std::max(std::max(radius->topLeft, radius->topRight), std::max(radius->bottomLeft, radius->bottomRight)));
  const bool opaque = (color >> 24) == 0xFF;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = Row(frame, y);
    // Only rows within the largest radius of the top or bottom edge get coverage-tested corner
    // columns, using that same radius for every corner. Example: 100 by 40 with reach 8 tests rows
    // 0 to 7 and 32 to 39, columns 0 to 7 and 92 to 99.
    const bool cornerRow = y < reach || y >= h - reach;
    int32_t x0 = 0, x1 = w;
    if (cornerRow) {
      x0 = std::min(reach, w);
      // Keeping x1 at or after x0 stops the two corner loops from overlapping on frames narrower
      // than twice the reach.
      x1 = std::max(x0, w - reach);
      for (int32_t x = 0; x < x0; ++x) Edge(row + x, color, RoundRectCornerCoverage(w, h, x, y, radius));
      for (int32_t x = x1; x < w; ++x) Edge(row + x, color, RoundRectCornerCoverage(w, h, x, y, radius));
    }
    if (opaque) {
      std::fill(row + x0, row + x1, color);
    } else {
      for (int32_t x = x0; x < x1; ++x) row[x] = ColorBlend(row[x], color);
    }
  }
  return 0;
}

namespace {
// The columns [j0, j1) and lines [i0, i1) of the picture that land on the
// target when its corner is at (x, y); false when none do.
struct Overlap {
  int64_t j0, j1, i0, i1;
  // Example: a 30-pixel-wide picture on a 100-pixel target at x = -10 gives columns 10 to 30, and
  // at x = 90 gives columns 0 to 10. The 64-bit arithmetic keeps extreme offsets from overflowing.
  Overlap(const AVFrame* target, const AVFrame* picture, int32_t x, int32_t y)
      : j0(std::max<int64_t>(0, -(int64_t)x)),
        j1(std::min<int64_t>(picture->width, (int64_t)target->width - x)),
        i0(std::max<int64_t>(0, -(int64_t)y)),
        i1(std::min<int64_t>(picture->height, (int64_t)target->height - y)) {}
  bool Empty() const { return j0 >= j1 || i0 >= i1; }
};
}  // namespace

int32_t ViewCopy(AVFrame* target, AVFrame* picture, int32_t x, int32_t y) {
  if (!Rgba(target) || !Rgba(picture)) return kErrArg;
  const Overlap o(target, picture, x, y);
  if (o.Empty()) return 0;
  // Whole clipped rows are copied, alpha included, so translucent picture pixels replace the
  // target's.
  for (int64_t i = o.i0; i < o.i1; ++i)
    memcpy(Row(target, (int32_t)(y + i)) + x + o.j0, Row(picture, (int32_t)i) + o.j0, (size_t)(o.j1 - o.j0) * 4);
  return 0;
}

int32_t ViewBlend(AVFrame* target, AVFrame* picture, int32_t x, int32_t y) {
  if (!Rgba(target) || !Rgba(picture)) return kErrArg;
  const Overlap o(target, picture, x, y);
  if (o.Empty()) return 0;
  const int64_t j0 = o.j0, j1 = o.j1, i0 = o.i0, i1 = o.i1;
  for (int64_t i = i0; i < i1; ++i) {
    const uint32_t* src = Row(picture, (int32_t)i);
    uint32_t* dst = Row(target, (int32_t)(y + i)) + x;
    // A row that is opaque throughout (the common case: views paint their
    // whole bitmap) is copied at once.
    uint32_t all = 0xFFFFFFFFu;
    // The AND of all pixels has alpha 0xFF only when every pixel in the clipped row is opaque.
    for (int64_t k = j0; k < j1; ++k) all &= src[k];
    if ((all >> 24) == 0xFF) {
      memcpy(dst + j0, src + j0, (size_t)(j1 - j0) * 4);
      continue;
    }
    int64_t j = j0;
    while (j < j1) {
      const uint32_t a = src[j] >> 24;
      if (a == 0xFF) {
        int64_t k = j + 1;
        while (k < j1 && (src[k] >> 24) == 0xFF) ++k;
        memcpy(dst + j, src + j, (size_t)(k - j) * 4);
        j = k;
        continue;
      }
      // Fully transparent pixels leave the target unchanged; partly transparent ones are blended
      // one at a time.
      if (a != 0) dst[j] = ColorBlend(dst[j], src[j]);
      ++j;
    }
  }
  return 0;
}
