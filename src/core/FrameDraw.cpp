/*
 * Draws, blends, copies and rotates pixels in AVFrames whose first plane holds 4-byte pixels;
 * FrameCopy, FrameGetSubFrame, FrameClone and FrameRotate also handle other formats. Every pixel
 * read or write goes through PixelAt, GetPixel and SetPixel, which address plane 0 by linesize and
 * use memcpy, so rows need no alignment. The rounded shapes share one path:
 * RoundRectCornerDistance measures a pixel against a corner circle, EdgeValue turns that into t,
 * and ApplyEdge or the caller then skips the pixel, blends it by coverage or blends it fully.
 * FrameBlend with a null position and FrameCopyRounded read a frame's position from its crop_left
 * and crop_top fields, and FrameGetSubFrame resets those fields on the views it makes. Frames from
 * FrameCreate and FrameClone belong to the caller.
 */
#include "core/FrameDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <libyuv.h>

#include "core/Result.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The offset is formed in 64 bits so that y times linesize cannot overflow int. It assumes 4 bytes
// per pixel in plane 0.
inline uint8_t* PixelAt(const AVFrame* f, int64_t x, int64_t y) {
  return f->data[0] + y * (int64_t)f->linesize[0] + x * 4;
}

// memcpy reads the four bytes as one host-order word whatever the row's alignment.
inline uint32_t GetPixel(const AVFrame* f, int64_t x, int64_t y) {
  uint32_t v;
  memcpy(&v, PixelAt(f, x, y), 4);
  return v;
}

inline void SetPixel(AVFrame* f, int64_t x, int64_t y, uint32_t v) { memcpy(PixelAt(f, x, y), &v, 4); }

// Sums and differences of coordinates (which may come from a layout file with
// any value) are formed in 64 bits and brought back into the int32 range.
inline int32_t ClampI32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }
// Callers use this to refuse a value that does not fit, where ClampI32 would saturate it.
inline bool FitsI32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Width or height of a span that lies inside the frame (0 when reversed).
inline int32_t InsideSpan(int32_t from, int32_t to) { return ClampI32(std::max<int64_t>(0, (int64_t)to - from)); }

// A frame the routines that require RGBA accept.
bool IsRgba(const AVFrame* f) {
  return f != nullptr && f->data[0] != nullptr && f->format == AV_PIX_FMT_RGBA && f->width >= 0 && f->height >= 0;
}

// A frame the routines that assume 4 bytes per pixel accept: rows wide enough
// to hold its width in 4-byte pixels.
bool HasPixels4(const AVFrame* f) {
  return f != nullptr && f->data[0] != nullptr && f->width >= 0 && f->height >= 0 &&
         (int64_t)f->linesize[0] >= (int64_t)f->width * 4;
}

// `!(v > 0)` also sends NaN to 0. The value is truncated, not rounded, so 127.9 gives 127.
uint32_t ClampByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return (uint32_t)v;
}

inline uint32_t Channel(uint32_t c, int k) { return (c >> (8 * k)) & 0xFF; }

// Edge value of a pixel at distance d from its corner centre, radius r.
inline float EdgeValue(float d, float r) { return (float)((double)(d - r) / 1.41); }

// Draws a colour by an edge value: t >= 1 outside (left alone), 0 < t < 1
// an anti-aliased edge, otherwise inside.
inline void ApplyEdge(AVFrame* f, int64_t x, int64_t y, uint32_t color, float t) {
  if (t >= 1.0f) return;
  uint32_t px = GetPixel(f, x, y);
  // t = 0.5 blends at coverage 0.5. Any t of 0 or less gets a full source-over blend.
  SetPixel(f, x, y, t > 0.0f ? ColorBlendCoverage(px, color, 1.0f - t) : ColorBlend(px, color));
}

// Stands in for a null rectangle argument.
qorRect WholeFrame(const AVFrame* f) { return qorRect{0, 0, f->width, f->height}; }

// Rectangle inside the frame, as the rounded fills require.
bool RectInside(const AVFrame* f, const qorRect& r) {
  // Reversed rectangles pass this test. Their spans then come out as 0 through InsideSpan, so
  // nothing is drawn.
  return r.left >= 0 && r.top >= 0 && r.right <= f->width && r.bottom <= f->height;
}

// Blends the visible part of `pic` placed at (x, y) onto `tgt`, skipping
// transparent pixels.
void BlendPicture(AVFrame* tgt, const AVFrame* pic, int64_t x, int64_t y) {
  // j0..j1 and i0..i1 are the picture columns and rows that land in the target. Example: x = -3,
  // picture width 10, target width 5 gives j0 = 3 and j1 = 8, so picture columns 3-7 go to target
  // columns 0-4.
  int64_t j0 = std::max<int64_t>(0, -x), j1 = std::min<int64_t>(pic->width, (int64_t)tgt->width - x);
  int64_t i0 = std::max<int64_t>(0, -y), i1 = std::min<int64_t>(pic->height, (int64_t)tgt->height - y);
  for (int64_t i = i0; i < i1; i++) {
    for (int64_t j = j0; j < j1; j++) {
      uint32_t s = GetPixel(pic, j, i);
      // A fully transparent source pixel leaves the target as it is, instead of being blended to
      // opaque.
      if ((s >> 24) == 0) continue;
      SetPixel(tgt, x + j, y + i, ColorBlend(GetPixel(tgt, x + j, y + i), s));
    }
  }
}

// Columns of `pic` at x that land inside a target of width tw.
int64_t VisibleColumns(int64_t tw, int64_t pw, int64_t x) {
  // Example: tw = 5, pw = 10, x = -3 gives 8 - 3 = 5. With x = tw the result is 0, so the caller
  // rejects the position.
  return std::min<int64_t>(pw, tw - x) - std::max<int64_t>(0, -x);
}

// Segment checks of FrameDrawSegment.
int32_t SegmentCheck(const qorRect& r) {
  // A negative start is an argument error. A segment running left or up is a state error, so only
  // down-right segments are drawn.
  if (r.left < 0 || r.top < 0) return qor::kErrArg;
  if (r.bottom < r.top || r.right < r.left) return qor::kErrState;
  return 0;
}

// Steps one pixel along the longer axis and places the other coordinate by truncated integer
// interpolation. Example: (0,0)-(4,8) is steep, and row 5 gets x = 5*4/8 = 2. Thickness extends
// rightwards on steep segments and downwards on the others, clipped at the right and bottom edges.
// The end row or column itself is excluded, so a segment with dx = dy = 0 draws nothing. Each
// divisor is positive whenever its loop runs.
void DrawSegment(AVFrame* f, const qorRect& r, uint32_t color, int32_t t) {
  const int64_t dx = (int64_t)r.right - r.left, dy = (int64_t)r.bottom - r.top;
  if (dx < dy) {
    for (int64_t j = r.top; j < r.bottom; j++) {
      if (j >= f->height) break;
      int64_t x = (j - r.top) * dx / dy + r.left;
      for (int64_t k = 0; k < t; k++) {
        if (x + k >= f->width) break;
        SetPixel(f, x + k, j, color);
      }
    }
  } else {
    for (int64_t c = r.left; c < r.right; c++) {
      if (c >= f->width) break;
      int64_t y = (c - r.left) * dy / dx + r.top;
      for (int64_t k = 0; k < t; k++) {
        if (y + k >= f->height) break;
        SetPixel(f, c, y + k, color);
      }
    }
  }
}

// Integer half rounded down, so that a rectangle left of or above the frame
// centres a picture the same way as one inside it.
inline int64_t HalfDown(int64_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// Frame position kept in the crop fields (signed, so that a position left of
// or above the target can be stored).
inline int64_t PosX(const AVFrame* f) { return (int64_t)f->crop_left; }
// The crop fields are unsigned. A position stored from a negative value reads back negative
// through the int64 conversion.
inline int64_t PosY(const AVFrame* f) { return (int64_t)f->crop_top; }

}  // namespace

// ---- Pixel utilities ----------------------------------------------------------

uint32_t ColorBlend(uint32_t dst, uint32_t src) {
  // a is alpha/255. An opaque source is returned unchanged. Otherwise each channel is s*a +
  // d*(1-a), truncated, with alpha forced to 0xFF. Example: source channel 200 at alpha 128 (a ≈
  // 0.502) over 0 gives 100.
  const float a = (float)((src >> 24) / 255.0);
  if (a == 1.0f) return src;
  uint32_t out = 0xFF000000u;
  for (int k = 0; k < 3; k++) {
    float c = (float)Channel(src, k) * a + (float)Channel(dst, k) * (1.0f - a);
    out |= ClampByte(c) << (8 * k);
  }
  return out;
}

// m is the source-over result, as in ColorBlend. It is then mixed with the destination by
// coverage, with two truncations. Example: opaque source 255 over 0 at coverage 0.25 gives 63.
uint32_t ColorBlendCoverage(uint32_t dst, uint32_t src, float coverage) {
  const float a = (float)((src >> 24) / 255.0);
  uint32_t out = 0xFF000000u;
  for (int k = 0; k < 3; k++) {
    float d = (float)Channel(dst, k);
    uint32_t m = 0;
    if (a > 0.0f && a <= 1.0f) m = ClampByte((float)Channel(src, k) * a + d * (1.0f - a));
    out |= ClampByte((float)m * coverage + d * (1.0f - coverage)) << (8 * k);
  }
  return out;
}

// Example: 0x11223344 becomes 0x11443322.
uint32_t ColorSwapRB(uint32_t c) { return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF); }

uint32_t ColorSwapRBOpaque(uint32_t c) { return ColorSwapRB(c) | 0xFF000000u; }

// Negating in unsigned arithmetic avoids signed overflow, so INT32_MIN comes back as INT32_MIN.
int32_t IntAbs(int32_t v) { return v < 0 ? (int32_t)(0u - (uint32_t)v) : v; }

// rx and ry are the pixel's distances from the right and bottom edges, so each corner's centre
// lies r pixels in from both of its edges. Corner squares are tested in order and the first match
// wins, which matters when r exceeds half the size. Example: w = h = 10, r = 4: pixel (0,0) gives
// d ≈ 5.66 (t ≈ 1.17, outside), (1,1) gives 4.24 (t ≈ 0.17, edge), and (2,2) gives 2.83 (inside).
// With r ≤ 0 no branch matches and the result is 0.
float RoundRectCornerDistance(int32_t w, int32_t h, int32_t x, int32_t y, float r) {
  const float fx = (float)x, fy = (float)y;
  const float rx = (float)((int64_t)w - x - 1), ry = (float)((int64_t)h - y - 1);
  double a, b;
  if (r > fx && r > fy) {
    a = r - fx;
    b = r - fy;
  } else if (fx >= (float)w - r && r > fy) {
    a = r - rx;
    b = r - fy;
  } else if (r > fx && fy >= (float)h - r) {
    a = r - fx;
    b = r - ry;
  } else if (fx >= (float)w - r && fy >= (float)h - r) {
    a = r - rx;
    b = r - ry;
  } else {
    return 0.0f;
  }
  return (float)std::sqrt(a * a + b * b);
}

// Corner tests use 64-bit W and H so that W - radius cannot overflow. As above, the first matching
// corner wins. Example: topLeft = 4 at pixel (1,1) gives d ≈ 4.24 and t ≈ 0.17.
float RoundRectCornerCoverage(int32_t w, int32_t h, int32_t x, int32_t y, const qorCornerRadius* rad) {
  if (rad == nullptr) return -1.0f;
  int32_t r;
  double a, b;
  const int64_t W = w, H = h;
  if (x < rad->topLeft && y < rad->topLeft) {
    r = rad->topLeft;
    a = (double)r - x;
    b = (double)r - y;
  } else if (x >= W - rad->topRight && y < rad->topRight) {
    r = rad->topRight;
    a = (double)r - (double)(W - x - 1);
    b = (double)r - y;
  } else if (x < rad->bottomLeft && y >= H - rad->bottomLeft) {
    r = rad->bottomLeft;
    a = (double)r - x;
    b = (double)r - (double)(H - y - 1);
  } else if (x >= W - rad->bottomRight && y >= H - rad->bottomRight) {
    r = rad->bottomRight;
    a = (double)r - (double)(W - x - 1);
    b = (double)r - (double)(H - y - 1);
  } else {
    return -1.0f;
  }
  if (r <= 0) return -1.0f;
  return EdgeValue((float)std::sqrt(a * a + b * b), (float)r);
}

// ---- Rectangles ----------------------------------------------------------------

void RectMake(int32_t left, int32_t top, int32_t right, int32_t bottom, qorRect* out) {
  if (out == nullptr) return;
  out->left = left;
  out->top = top;
  out->right = right;
  out->bottom = bottom;
}

// Each sum saturates at the int32 limits. Nothing keeps left ≤ right: deflating {0,0,10,10} by dx
// = 6 gives left 6 and right 4.
void RectDeflate(qorRect* rect, int32_t dx, int32_t dy) {
  if (rect == nullptr) return;
  rect->left = ClampI32((int64_t)rect->left + dx);
  rect->right = ClampI32((int64_t)rect->right - dx);
  rect->top = ClampI32((int64_t)rect->top + dy);
  rect->bottom = ClampI32((int64_t)rect->bottom - dy);
}

void RectFReset(RECTF* rect) {
  if (rect == nullptr) return;
  rect->left = 0.0f;
  rect->top = 0.0f;
  rect->right = 1.0f;
  rect->bottom = 1.0f;
}

// ---- Fills ----------------------------------------------------------------------

int32_t FrameFillRect(AVFrame* frame, uint32_t color, const qorRect* rect) {
  // Only left and top must lie in the frame; right and bottom are clipped to it. Example: a frame
  // 100 wide with left 90 and right 120 writes 10 pixels per row. The colour, alpha included,
  // replaces the pixels.
  if (!IsRgba(frame)) return qor::kErrArg;
  const qorRect r = rect ? *rect : WholeFrame(frame);
  if (r.left < 0 || r.left >= frame->width || r.top < 0 || r.top >= frame->height) return qor::kErrState;
  const int32_t right = std::min(r.right, frame->width), bottom = std::min(r.bottom, frame->height);
  // A rectangle clipped to nothing succeeds without writing.
  if (right <= r.left) return 0;
  // Whole pixel rows at a time: the same pixels as a per-pixel store, at
  // the speed of a plain fill (the board fills every row and body this way).
  const size_t count = (size_t)(right - r.left);
  for (int32_t y = r.top; y < bottom; y++) {
    uint8_t* row = PixelAt(frame, r.left, y);
    // fill_n through a uint32_t pointer needs 4-byte alignment; other rows fall back to byte
    // copies.
    if (reinterpret_cast<uintptr_t>(row) % alignof(uint32_t) == 0) {
      std::fill_n(reinterpret_cast<uint32_t*>(row), count, color);
    } else {
      for (size_t x = 0; x < count; x++) memcpy(row + x * 4, &color, 4);
    }
  }
  return 0;
}

// The rectangle must lie wholly inside the frame; a reversed one gives w or h of 0 and draws
// nothing.
int32_t FrameFillRoundRect(AVFrame* frame, uint32_t color, const qorRect* rect, int32_t radius) {
  if (!IsRgba(frame)) return qor::kErrArg;
  const qorRect r = rect ? *rect : WholeFrame(frame);
  if (!RectInside(frame, r)) return qor::kErrArg;
  const int32_t w = InsideSpan(r.left, r.right), h = InsideSpan(r.top, r.bottom);
  const float fr = (float)radius;
  // Away from the four corner squares the corner distance is 0, so every
  // such pixel gets the same edge value: those spans are drawn without the
  // per-pixel distance, an opaque colour as a plain fill.
  const float inner = EdgeValue(0.0f, fr);
  // inner is -radius/1.41, so any radius of 0 or more gives full blends in the interior. An opaque
  // colour blends to itself, so it can be filled directly. A radius of -2 or less gives inner ≥ 1,
  // and the interior is left alone.
  const bool plainFill = inner <= 0.0f && (color >> 24) == 0xFF;
  auto interior = [&](int32_t i, int32_t from, int32_t to) {
    if (from >= to || inner >= 1.0f) return;
    if (plainFill) {
      uint32_t* row = reinterpret_cast<uint32_t*>(PixelAt(frame, r.left + from, r.top + i));
      std::fill(row, row + (to - from), color);
      return;
    }
    for (int32_t j = from; j < to; j++) ApplyEdge(frame, r.left + j, r.top + i, color, inner);
  };
  const float fh = (float)h;
  // The corner squares' columns: x < radius on the left, x >= w - radius on
  // the right (all columns when the two meet); only those need the distance.
  const int32_t reach = std::max(radius, 0);
  // Example: w = 10, radius 4 gives corner columns 0-3 and 6-9 with interior columns 4-5. With w =
  // 6, leftEnd = 4 and rightStart = 4, so no interior remains.
  const int32_t leftEnd = std::min(w, reach), rightStart = std::max(leftEnd, w - reach);
  for (int32_t i = 0; i < h; i++) {
    const float fy = (float)i;
    // Rows outside the top and bottom corner bands hold no corner pixel and are filled as
    // interior.
    if (!(fr > fy || fy >= fh - fr)) {
      interior(i, 0, w);
      continue;
    }
    auto corner = [&](int32_t j) {
      ApplyEdge(frame, r.left + j, r.top + i, color, EdgeValue(RoundRectCornerDistance(w, h, j, i, fr), fr));
    };
    for (int32_t j = 0; j < leftEnd; j++) corner(j);
    interior(i, leftEnd, rightStart);
    for (int32_t j = rightStart; j < w; j++) corner(j);
  }
  return 0;
}

// Unlike FrameFillRoundRect, every pixel gets its own corner test. Pixels in no corner square get
// -1 and a full blend.
int32_t FrameFillRoundRectEx(AVFrame* frame, uint32_t color, const qorRect* rect, const qorCornerRadius* radius) {
  if (!IsRgba(frame) || radius == nullptr) return qor::kErrArg;
  const qorRect r = rect ? *rect : WholeFrame(frame);
  if (!RectInside(frame, r)) return qor::kErrArg;
  const int32_t w = InsideSpan(r.left, r.right), h = InsideSpan(r.top, r.bottom);
  for (int32_t i = 0; i < h; i++)
    for (int32_t j = 0; j < w; j++)
      ApplyEdge(frame, r.left + j, r.top + i, color, RoundRectCornerCoverage(w, h, j, i, radius));
  return 0;
}

// The colour depends only on the column, f = j/w, so w = 4 gives f = 0, 0.25, 0.5, 0.75, and the
// last column stops short of colorRight. Inside pixels are written opaque and unblended; edge
// pixels are coverage-blended.
int32_t FrameFillGradient(AVFrame* frame, uint32_t colorLeft, uint32_t colorRight, const qorRect* rect,
                          int32_t radius) {
  if (!IsRgba(frame)) return qor::kErrArg;
  const qorRect r = rect ? *rect : WholeFrame(frame);
  if (!RectInside(frame, r)) return qor::kErrArg;
  const int32_t w = InsideSpan(r.left, r.right), h = InsideSpan(r.top, r.bottom);
  const float fr = (float)radius;
  for (int32_t j = 0; j < w; j++) {
    const float f = (float)j / (float)w;
    uint32_t color = 0xFF000000u;
    for (int k = 0; k < 3; k++)
      color |= ClampByte((1.0f - f) * (float)Channel(colorLeft, k) + f * (float)Channel(colorRight, k)) << (8 * k);
    for (int32_t i = 0; i < h; i++) {
      const float t = EdgeValue(RoundRectCornerDistance(w, h, j, i, fr), fr);
      if (t >= 1.0f) continue;
      const int32_t x = r.left + j, y = r.top + i;
      SetPixel(frame, x, y, t > 0.0f ? ColorBlendCoverage(GetPixel(frame, x, y), color, 1.0f - t) : color);
    }
  }
  return 0;
}

// No RectInside test is made here: the loops visit only the part of the rectangle inside the
// frame. Straight border runs between the corners are blended directly. Corner and interior pixels
// pass two edge tests: the outer radius decides outside or edge, and radius - border cuts out the
// hole. Example: radius 8, border 2 at d = 5 gives t2 ≈ -0.71 (hole, skipped), and at d = 7 gives
// t2 ≈ 0.71 (coverage 0.71).
int32_t FrameDrawRoundRect(AVFrame* frame, uint32_t color, const qorRect* rect, int32_t radius, int32_t border) {
  if (!IsRgba(frame)) return qor::kErrArg;
  const qorRect r = rect ? *rect : WholeFrame(frame);
  const int64_t w = (int64_t)r.right - r.left, h = (int64_t)r.bottom - r.top;
  const float fr = (float)radius;
  // Only the part of the rectangle inside the frame is visited.
  const int64_t i0 = std::max<int64_t>(0, -(int64_t)r.top), i1 = std::min<int64_t>(h, (int64_t)frame->height - r.top);
  const int64_t j0 = std::max<int64_t>(0, -(int64_t)r.left), j1 = std::min<int64_t>(w, (int64_t)frame->width - r.left);
  for (int64_t i = i0; i < i1; i++) {
    for (int64_t j = j0; j < j1; j++) {
      const int64_t x = r.left + j, y = r.top + i;
      // Rows of the top or bottom border, between the corner columns.
      if (radius <= j && j < w - radius && (i < border || h - i <= border)) {
        SetPixel(frame, x, y, ColorBlend(GetPixel(frame, x, y), color));
        continue;
      }
      // Columns of the left or right border, between the corner rows.
      if (radius <= i && i < h - radius && (j < border || w - j <= border)) {
        SetPixel(frame, x, y, ColorBlend(GetPixel(frame, x, y), color));
        continue;
      }
      const float d = RoundRectCornerDistance(ClampI32(w), ClampI32(h), (int32_t)j, (int32_t)i, fr);
      const float t = EdgeValue(d, fr);
      if (t >= 1.0f) continue;
      const uint32_t px = GetPixel(frame, x, y);
      if (t > 0.0f) {
        SetPixel(frame, x, y, ColorBlendCoverage(px, color, 1.0f - t));
        continue;
      }
      const float t2 = EdgeValue(d, (float)((int64_t)radius - border));
      if (t2 <= 0.0f) continue;
      SetPixel(frame, x, y, t2 < 1.0f ? ColorBlendCoverage(px, color, t2) : ColorBlend(px, color));
    }
  }
  return 0;
}

// r is half the diameter rounded down, so diameter 9 gives r = 4. The circle is the diameter
// square with four corners of that radius. Loops start past any rows or columns above or left of
// the frame and stop at the right or bottom edge. Example: x = -3 starts at column j = 3.
int32_t FrameFillCircle(AVFrame* frame, uint32_t color, int32_t x, int32_t y, int32_t diameter) {
  if (!IsRgba(frame)) return qor::kErrArg;
  const float r = (float)(diameter / 2);
  // Rows and columns above or left of the frame are skipped, not walked.
  for (int32_t i = (int32_t)std::min<int64_t>(std::max<int64_t>(0, -(int64_t)y), INT32_MAX); i < diameter; i++) {
    const int64_t py = (int64_t)y + i;
    if (py < 0) continue;
    if (py >= frame->height) break;
    for (int32_t j = (int32_t)std::min<int64_t>(std::max<int64_t>(0, -(int64_t)x), INT32_MAX); j < diameter; j++) {
      const int64_t px = (int64_t)x + j;
      if (px < 0) continue;
      if (px >= frame->width) break;
      ApplyEdge(frame, px, py, color, EdgeValue(RoundRectCornerDistance(diameter, diameter, j, i, r), r));
    }
  }
  return 0;
}

// The square from cx - radius to cx + radius must lie inside the frame, but the loops stop one
// short of x1 and y1. Pixels exactly on the radius are averaged 50/50 with the destination and
// made opaque; pixels inside are written raw. Example: radius 5 at offset (3,4) gives d = 5, an
// averaged pixel.
int32_t FrameFillDisc(AVFrame* frame, int32_t cx, int32_t cy, int32_t radius, uint32_t color) {
  if (!HasPixels4(frame)) return qor::kErrArg;
  const int64_t x0 = (int64_t)cx - radius, x1 = (int64_t)cx + radius;
  const int64_t y0 = (int64_t)cy - radius, y1 = (int64_t)cy + radius;
  if (x0 < 0 || x1 >= frame->width || y0 < 0 || y1 >= frame->height) return qor::kErrArg;
  for (int64_t row = y0; row < y1; row++) {
    for (int64_t col = x0; col < x1; col++) {
      const double ddx = (double)(cx - col), ddy = (double)(cy - row);
      const double d = std::sqrt(ddx * ddx + ddy * ddy);
      if (d > radius) continue;
      if (d == (double)radius) {
        const uint32_t px = GetPixel(frame, col, row);
        uint32_t out = 0xFF000000u;
        for (int k = 0; k < 3; k++) out |= ((Channel(px, k) + Channel(color, k)) / 2) << (8 * k);
        SetPixel(frame, col, row, out);
      } else {
        SetPixel(frame, col, row, color);
      }
    }
  }
  return 0;
}

// ---- Lines ----------------------------------------------------------------------

int32_t FrameDrawLine(AVFrame* frame, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color,
                      int32_t thickness) {
  if (!HasPixels4(frame)) return qor::kErrArg;
  // End points may equal width or height, the exclusive edge. Equal end points are refused.
  if (x0 < 0 || y0 < 0 || x1 < 0 || y1 < 0) return qor::kErrArg;
  if (x0 > frame->width || x1 > frame->width || y0 > frame->height || y1 > frame->height) return qor::kErrArg;
  if (x0 == x1 && y0 == y1) return qor::kErrArg;
  const int32_t w = frame->width, h = frame->height, t = thickness;

  // A vertical line covers rows min..max-1, with thickness extending rightwards and clipped at the
  // width.
  if (x0 == x1) {
    for (int32_t row = std::min(y0, y1); row < std::max(y0, y1); row++)
      for (int32_t k = 0; k < t && x0 + k < w; k++) SetPixel(frame, x0 + k, row, color);
    return 0;
  }
  // A horizontal line covers columns min..max-1, with thickness extending downwards and clipped at
  // the height.
  if (y0 == y1) {
    for (int32_t k = 0; k < t && y0 + k < h; k++)
      for (int32_t col = std::min(x0, x1); col < std::max(x0, x1); col++) SetPixel(frame, col, y0 + k, color);
    return 0;
  }

  const int32_t dx = IntAbs(x1 - x0), dy = IntAbs(y1 - y0);
  // A thick line steps more finely; the slope keeps the end points' values.
  const int64_t sdx = t > 1 ? (int64_t)dx + t : dx, sdy = t > 1 ? (int64_t)dy + t : dy;
  // x advances in steps of the short-to-long axis ratio divided by 100. Example: dx = 10, dy = 5,
  // thickness 1 gives step 0.005, about 2000 samples. Each sample truncates to a pixel, so
  // neighbouring samples often write the same pixel again.
  const double step = (double)std::min(sdx, sdy) / ((double)std::max(sdx, sdy) * 100.0);
  const int32_t xmin = std::min(x0, x1), xmax = std::max(x0, x1);
  const bool yGrows = y1 > y0;
  for (double hx = xmin; hx <= xmax; hx += step) {
    if (hx >= w) break;
    const double l = (hx - xmin) * dy / dx;
    double yv;
    // Interpolation starts from whichever end point has the smaller x, so the direction of y
    // follows from which end that is.
    if (x0 < x1)
      yv = yGrows ? y0 + l : y0 - l;
    else
      yv = yGrows ? y1 - l : y1 + l;
    const int64_t row = (int64_t)yv, col = (int64_t)hx;
    for (int64_t k = 0; k < t; k++) {
      if (row + k >= h) break;
      if (row + k < 0) continue;
      SetPixel(frame, col, row + k, color);
    }
  }
  return 0;
}

int32_t FrameDrawSegment(AVFrame* frame, const qorRect* rect, uint32_t color, int32_t thickness) {
  if (!HasPixels4(frame) || rect == nullptr) return qor::kErrArg;
  // The segment is checked before anything is drawn, and its status code is returned as is.
  const int32_t rc = SegmentCheck(*rect);
  if (rc != 0) return rc;
  DrawSegment(frame, *rect, color, thickness);
  return 0;
}

int32_t FrameDrawRect(AVFrame* frame, const qorRect* rect, uint32_t color, int32_t thickness) {
  if (!HasPixels4(frame) || rect == nullptr) return qor::kErrArg;
  // Example: L = T = 0, R = B = 10, t = 2: the left side covers columns 0-1 of rows 0-7, the
  // bottom covers rows 8-9 of columns 0-9, the right covers columns 8-9 of rows 0-7, and the top
  // covers rows 0-1 of columns 0-7. A thickness above the height makes bt < tp, and SegmentCheck
  // then refuses the rectangle.
  const int64_t L = rect->left, T = rect->top, R = rect->right, B = rect->bottom, t = thickness;
  // A side whose corner lies outside the int32 range is refused as a bad one.
  for (int64_t v : {B - t, R - t})
    if (!FitsI32(v)) return qor::kErrArg;
  const int32_t l = (int32_t)L, tp = (int32_t)T, r = (int32_t)R, bt = (int32_t)(B - t), rt = (int32_t)(R - t);
  const qorRect sides[4] = {
      {l, tp, l, bt},    // left
      {l, bt, r, bt},    // bottom
      {rt, tp, rt, bt},  // right
      {l, tp, rt, tp},   // top
  };
  // Every side is checked before anything is drawn.
  for (const qorRect& s : sides) {
    const int32_t rc = SegmentCheck(s);
    if (rc != 0) return rc;
  }
  for (const qorRect& s : sides) DrawSegment(frame, s, color, thickness);
  return 0;
}

// ---- Pictures -------------------------------------------------------------------

int32_t FrameOverlay(AVFrame* target, AVFrame* picture, const qorRect* pos) {
  if (!HasPixels4(target) || !HasPixels4(picture) || pos == nullptr) return qor::kErrArg;
  // Only the rectangle's left and top are used; the picture's own size sets the extent, and it is
  // clipped by BlendPicture.
  BlendPicture(target, picture, pos->left, pos->top);
  return 0;
}

int32_t FrameOverlayCentered(AVFrame* target, AVFrame* picture, const qorRect* rect) {
  if (!HasPixels4(target) || !HasPixels4(picture) || rect == nullptr) return qor::kErrArg;
  qorRect pos = {rect->left, rect->top, 0, 0};
  // Centring needs the picture strictly smaller on both axes. Example: rect 0-100 with a picture
  // 40 wide gives 50 - 20 = 30. HalfDown keeps odd negative sums consistent: -11 halves to -6.
  if (picture->width < (int64_t)rect->right - rect->left && picture->height < (int64_t)rect->bottom - rect->top) {
    pos.left = (int32_t)(HalfDown((int64_t)rect->left + rect->right) - picture->width / 2);
    pos.top = (int32_t)(HalfDown((int64_t)rect->top + rect->bottom) - picture->height / 2);
  }
  return FrameOverlay(target, picture, &pos);
}

int32_t FrameOverlayAligned(AVFrame* target, AVFrame* picture, int32_t flags) {
  if (!IsRgba(target) || !IsRgba(picture)) return qor::kErrArg;
  if (picture->width > target->width || picture->height > target->height) return qor::kErrArg;
  int32_t x = 0, y = 0;
  // Centre (2) wins over right (4), and middle (0x20) over bottom (0x40). Without either flag the
  // offset is 0. Example: target 100 and picture 30 give 35 centred, 70 right.
  if (flags & 2)
    x = (target->width - picture->width) / 2;
  else if (flags & 4)
    x = target->width - picture->width;
  if (flags & 0x20)
    y = (target->height - picture->height) / 2;
  else if (flags & 0x40)
    y = target->height - picture->height;
  BlendPicture(target, picture, x, y);
  return 0;
}

int32_t FrameBlend(AVFrame* target, AVFrame* picture, const qorRect* pos) {
  if (!IsRgba(target) || !IsRgba(picture)) return qor::kErrArg;
  if (picture->width > target->width || picture->height > target->height) return qor::kErrArg;
  const int64_t x = pos ? pos->left : PosX(picture), y = pos ? pos->top : PosY(picture);
  // Only the columns are tested here; rows outside the target are clipped by BlendPicture.
  if (VisibleColumns(target->width, picture->width, x) <= 0) return qor::kErrArg;
  BlendPicture(target, picture, x, y);
  return 0;
}

int32_t FrameOverlayClip(AVFrame* target, AVFrame* picture, const qorRect* rect) {
  if (!IsRgba(target) || !IsRgba(picture) || rect == nullptr) return qor::kErrArg;
  if (picture->width > target->width || picture->height > target->height) return qor::kErrArg;
  const qorRect& r = *rect;
  // right and bottom must lie in 1..size of the target. Failure here is reported as kErrFailed,
  // not kErrArg.
  if (r.right <= 0 || r.bottom <= 0 || r.right > target->width || r.bottom > target->height) return qor::kErrFailed;
  const int64_t tx = std::max(r.left, 0), ty = std::max(r.top, 0);
  // tx and ty move a negative start to 0, and px and py skip the picture part cut off by it.
  // Example: left -5, right 20, picture width 30 gives picture columns 5-24 at target columns
  // 0-19.
  const int64_t px = std::max(-(int64_t)r.left, (int64_t)0), py = std::max(-(int64_t)r.top, (int64_t)0);
  // A rectangle larger than the picture is cut to the picture.
  const int64_t rows = std::min<int64_t>(r.bottom - ty, picture->height - py);
  const int64_t cols = std::min<int64_t>(r.right - tx, picture->width - px);
  for (int64_t i = 0; i < rows; i++) {
    for (int64_t j = 0; j < cols; j++) {
      const uint32_t s = GetPixel(picture, px + j, py + i);
      if ((s >> 24) == 0) continue;
      SetPixel(target, tx + j, ty + i, ColorBlend(GetPixel(target, tx + j, ty + i), s));
    }
  }
  return 0;
}

int32_t FrameCopyRounded(AVFrame* picture, AVFrame* target, int32_t radius) {
  if (!IsRgba(picture) || !IsRgba(target)) return qor::kErrArg;
  // The target's crop position places the picture. Inside pixels are copied raw, alpha included;
  // edge pixels are coverage-blended; outside pixels are left alone.
  const int64_t x = PosX(target), y = PosY(target);
  const int32_t w = picture->width, h = picture->height;
  const float fr = (float)radius;
  const int64_t j0 = std::max<int64_t>(0, -x), j1 = std::min<int64_t>(w, (int64_t)target->width - x);
  const int64_t i0 = std::max<int64_t>(0, -y), i1 = std::min<int64_t>(h, (int64_t)target->height - y);
  for (int64_t i = i0; i < i1; i++) {
    for (int64_t j = j0; j < j1; j++) {
      const float t = EdgeValue(RoundRectCornerDistance(w, h, (int32_t)j, (int32_t)i, fr), fr);
      if (t >= 1.0f) continue;
      const uint32_t s = GetPixel(picture, j, i);
      SetPixel(target, x + j, y + i, t > 0.0f ? ColorBlendCoverage(GetPixel(target, x + j, y + i), s, 1.0f - t) : s);
    }
  }
  return 0;
}

int32_t FrameCopy(AVFrame* target, AVFrame* source) {
  if (target == nullptr || source == nullptr || target->data[0] == nullptr || source->data[0] == nullptr)
    return qor::kErrArg;
  if (target->width != source->width || target->height != source->height) return qor::kErrArg;
  // Rows of the planes after the first follow the format's vertical chroma
  // subsampling (half the rows, rounded up, for 4:2:0 formats).
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)source->format);
  // Example: height 7 with log2_chroma_h 1 gives AV_CEIL_RSHIFT = 4 rows. Without a descriptor,
  // half the height rounded down is used.
  const int chromaRows = desc ? AV_CEIL_RSHIFT(source->height, desc->log2_chroma_h) : source->height / 2;
  for (int p = 0; p < 3; p++) {
    // Only plane 0 is required. Frames such as RGBA have no planes 1 and 2, which are simply
    // skipped.
    if (source->data[p] == nullptr || target->data[p] == nullptr) {
      if (p == 0) return qor::kErrArg;
      continue;
    }
    const int rows = p == 0 ? source->height : chromaRows;
    // The shorter of the two absolute linesizes is copied per row, so padding comes along. Rows
    // follow the signed linesizes.
    const int bytes = std::min(std::abs(source->linesize[p]), std::abs(target->linesize[p]));
    for (int i = 0; i < rows; i++)
      memcpy(target->data[p] + (int64_t)i * target->linesize[p], source->data[p] + (int64_t)i * source->linesize[p],
             bytes);
  }
  return 0;
}

int32_t FrameCopyOut(AVFrame* source, AVFrame* target, const qorRect* pos) {
  if (!HasPixels4(source) || !HasPixels4(target) || pos == nullptr) return qor::kErrArg;
  const int64_t x = pos->left, y = pos->top;
  // The region's right and bottom must lie within the source; a negative start is allowed.
  if (y + target->height > source->height || x + target->width > source->width) return qor::kErrArg;
  // The part of the region that lies left of or above the source stays as it is.
  const int64_t j0 = std::max<int64_t>(0, -x), i0 = std::max<int64_t>(0, -y);
  if (j0 >= target->width) return 0;
  for (int64_t i = i0; i < target->height; i++)
    memcpy(PixelAt(target, j0, i), PixelAt(source, x + j0, y + i), (size_t)(target->width - j0) * 4);
  return 0;
}

int32_t FrameGetSubFrame(AVFrame* source, int32_t x, int32_t y, int32_t width, int32_t height, AVFrame* out) {
  if (source == nullptr || out == nullptr || x < 0 || y < 0) return qor::kErrArg;
  if (width > source->width || height > source->height) return qor::kErrArg;
  out->format = source->format;
  // The view size is cut to what remains past the start. Example: source 100 wide, x = 80, width
  // 50 gives 20; x = 150 gives 0.
  out->width = std::max(0, std::min(width, source->width - std::min(x, source->width)));
  out->height = std::max(0, std::min(height, source->height - std::min(y, source->height)));
  for (int p = 0; p < AV_NUM_DATA_POINTERS; p++) {
    out->linesize[p] = source->linesize[p];
    // Planes beyond those set below stay null. The linesizes are shared, so the view addresses the
    // source's own rows and is valid only while those buffers live.
    out->data[p] = nullptr;
  }
  // A start past the source's end views an empty area at its edge.
  const int64_t cx = std::min(x, source->width), cy = std::min(y, source->height);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)source->format);
  if (desc == nullptr) {
    // Without a descriptor only plane 0 is set, at 4 bytes per pixel.
    if (source->data[0]) out->data[0] = source->data[0] + cy * source->linesize[0] + cx * 4;
  } else {
    // Offsets per plane from the format's pixel step and chroma subsampling.
    int steps[4] = {0, 0, 0, 0};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    for (int p = 0; p < 3; p++) {
      if (source->data[p] == nullptr) continue;
      if (p == 1 && (desc->flags & AV_PIX_FMT_FLAG_PAL)) {
        out->data[1] = source->data[1];  // the palette, not a picture plane
        continue;
      }
      // RGB planar formats have full-size planes 1 and 2; only YUV chroma planes are shifted by
      // the subsampling.
      const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
      const int64_t px = chroma ? (cx >> desc->log2_chroma_w) : cx;
      const int64_t py = chroma ? (cy >> desc->log2_chroma_h) : cy;
      out->data[p] = source->data[p] + py * source->linesize[p] + px * steps[p];
    }
  }
  out->extended_data = out->data;
  // Zero crop offsets make a later FrameBlend with a null position place the view at the target's
  // origin.
  out->crop_left = 0;
  out->crop_top = 0;
  out->crop_right = (size_t)out->width;
  out->crop_bottom = (size_t)out->height;
  return 0;
}

int32_t FrameGetSubFrameRect(AVFrame* source, const qorRect* rect, AVFrame* out) {
  if (rect == nullptr) return qor::kErrArg;
  const int64_t width = (int64_t)rect->right - rect->left, height = (int64_t)rect->bottom - rect->top;
  // A width or height that does not fit is refused. A reversed rectangle passes this test and
  // gives an empty view.
  if (!FitsI32(width) || !FitsI32(height)) return qor::kErrArg;
  return FrameGetSubFrame(source, rect->left, rect->top, (int32_t)width, (int32_t)height, out);
}

int32_t FrameClone(AVFrame* source, AVFrame** out) {
  if (source == nullptr || out == nullptr) return qor::kErrArg;
  // The copy needs buffers of the source's size and format, so allocation failure and copy failure
  // both yield kErrFailed. On either failure *out is left unchanged.
  AVFrame* f = FrameCreate(source->width, source->height, source->format, 32);
  if (f == nullptr) return qor::kErrFailed;
  if (av_frame_copy(f, source) < 0) {
    av_frame_free(&f);
    return qor::kErrFailed;
  }
  *out = f;
  return 0;
}

AVFrame* FrameCreate(int32_t width, int32_t height, int32_t format, int32_t align) {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return nullptr;
  f->width = width;
  f->height = height;
  f->format = format;
  // With align ≤ 0 the frame has no buffers and the caller must provide them. A failed allocation
  // frees the frame and sets f to null.
  if (align > 0 && av_frame_get_buffer(f, align) < 0) av_frame_free(&f);
  return f;
}

int32_t FrameRotate(AVFrame* source, AVFrame* target, int32_t angle) {
  if (source == nullptr || target == nullptr || source->data[0] == nullptr || target->data[0] == nullptr)
    return qor::kErrArg;
  if (source->format != target->format) return qor::kErrArg;
  libyuv::RotationMode mode;
  if (angle == 180) {
    // A half turn keeps the size; quarter turns need the width and height swapped.
    if (source->width != target->width || source->height != target->height) return qor::kErrArg;
    mode = libyuv::kRotate180;
  } else if (angle == 90 || angle == 270) {
    if (target->width != source->height || target->height != source->width) return qor::kErrArg;
    mode = angle == 90 ? libyuv::kRotate90 : libyuv::kRotate270;
  } else {
    return qor::kErrArg;
  }
  const int fmt = source->format;
  if (fmt == AV_PIX_FMT_RGBA || fmt == AV_PIX_FMT_BGRA) {
    // RGBA and BGRA differ only in channel order, which rotation does not touch, so the
    // 4-byte-pixel rotation serves both.
    libyuv::ARGBRotate(source->data[0], source->linesize[0], target->data[0], target->linesize[0], source->width,
                       source->height, mode);
  } else if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
    // I420 rotation needs all three planes in both frames.
    if (!source->data[1] || !source->data[2] || !target->data[1] || !target->data[2]) return qor::kErrArg;
    libyuv::I420Rotate(source->data[0], source->linesize[0], source->data[1], source->linesize[1], source->data[2],
                       source->linesize[2], target->data[0], target->linesize[0], target->data[1], target->linesize[1],
                       target->data[2], target->linesize[2], source->width, source->height, mode);
  }
  return 0;
}
