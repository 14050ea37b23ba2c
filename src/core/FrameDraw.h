// Drawing primitives on RGBA frames (FFmpeg AVFrames): fills, rounded
// rectangles, gradients, circles, lines, alpha blending of pictures, copies,
// sub-frame views, creation, scaling and rotation, and a few rectangle and
// colour helpers.
//
// Colours are 32-bit words read from a pixel as a little-endian word: bits
// 0-7 are the first byte in memory (red in an RGBA frame), then green, blue,
// and alpha in bits 24-31. The blends treat the three low bytes alike, so the
// same routines serve BGRA pictures.
//
// Every routine stays inside the frames it is given: positions and rectangles
// that reach past any edge, negative ones included, are clipped.
#pragma once
#include <cstdint>

#include "core/QorRecords.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/frame.h>
}

// Integer rectangle; right and bottom are exclusive.
struct qorRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// One radius per corner.
struct qorCornerRadius {
  int32_t topLeft;
  int32_t topRight;
  int32_t bottomLeft;
  int32_t bottomRight;
};

// ---- Pixel utilities ----------------------------------------------------------

// Source-over by the source's alpha; the result is opaque.
uint32_t ColorBlend(uint32_t dst, uint32_t src);
// ColorBlend mixed with the destination by a coverage in 0..1; opaque.
uint32_t ColorBlendCoverage(uint32_t dst, uint32_t src, float coverage);
// Exchanges bits 0-7 and 16-23; the Opaque form also forces alpha to 0xFF.
uint32_t ColorSwapRB(uint32_t color);
uint32_t ColorSwapRBOpaque(uint32_t color);
int32_t IntAbs(int32_t value);
// Distance from (x, y) to the centre of the corner circle whose square holds
// the pixel (corners tested top-left, top-right, bottom-left, bottom-right),
// 0 when the pixel lies in no corner square.
float RoundRectCornerDistance(int32_t width, int32_t height, int32_t x, int32_t y, float radius);
// Edge value t = (d - r) / 1.41 of the pixel against the corner radii; -1
// (inside) when the pixel lies in no corner square or the corner's radius is
// 0 or less. t >= 1 is outside, 0 < t < 1 an anti-aliased edge.
float RoundRectCornerCoverage(int32_t width, int32_t height, int32_t x, int32_t y, const qorCornerRadius* radius);

// ---- Rectangles ----------------------------------------------------------------

void RectMake(int32_t left, int32_t top, int32_t right, int32_t bottom, qorRect* out);
// Adds dx to left and dy to top, subtracts them from right and bottom.
void RectDeflate(qorRect* rect, int32_t dx, int32_t dy);
// The unit square 0, 0, 1, 1.
void RectFReset(RECTF* rect);

// ---- Drawing and blending --------------------------------------------------------
// Results: 0; qor::kErrArg bad argument (missing or non-RGBA frame where the
// routine requires RGBA, sizes that do not fit); qor::kErrState position outside;
// qor::kErrFailed empty target area. Nothing is written when a routine fails.

// Writes the colour unblended into the rectangle (null: whole frame).
// qor::kErrState when left or top lies outside the frame.
int32_t FrameFillRect(AVFrame* frame, uint32_t color, const qorRect* rect);
// Blends the colour over the rectangle (null: whole frame) with anti-aliased
// rounded corners. qor::kErrArg when the rectangle leaves the frame.
int32_t FrameFillRoundRect(AVFrame* frame, uint32_t color, const qorRect* rect, int32_t radius);
int32_t FrameFillRoundRectEx(AVFrame* frame, uint32_t color, const qorRect* rect, const qorCornerRadius* radius);
// Horizontal gradient from colorLeft to colorRight with rounded corners.
int32_t FrameFillGradient(AVFrame* frame, uint32_t colorLeft, uint32_t colorRight, const qorRect* rect, int32_t radius);
// Rounded-rectangle outline of the border width.
int32_t FrameDrawRoundRect(AVFrame* frame, uint32_t color, const qorRect* rect, int32_t radius, int32_t border);
// Anti-aliased filled circle in the square of the diameter at (x, y).
int32_t FrameFillCircle(AVFrame* frame, uint32_t color, int32_t x, int32_t y, int32_t diameter);
// Disc without anti-aliasing; its bounding square must lie inside the frame.
int32_t FrameFillDisc(AVFrame* frame, int32_t cx, int32_t cy, int32_t radius, uint32_t color);
// Straight line written unblended; coordinates may equal width or height.
int32_t FrameDrawLine(AVFrame* frame, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color,
                      int32_t thickness);
// Line from (left, top) to (right, bottom).
int32_t FrameDrawSegment(AVFrame* frame, const qorRect* rect, uint32_t color, int32_t thickness);
// Rectangle outline, `thickness` pixels towards the inside.
int32_t FrameDrawRect(AVFrame* frame, const qorRect* rect, uint32_t color, int32_t thickness);

// Blends the picture with its top-left corner at (pos->left, pos->top),
// skipping transparent pixels.
int32_t FrameOverlay(AVFrame* target, AVFrame* picture, const qorRect* pos);
// Centred in the rectangle when the picture is narrower and lower than it,
// else at its top-left corner.
int32_t FrameOverlayCentered(AVFrame* target, AVFrame* picture, const qorRect* rect);
// Aligned inside the target: flags 2 centre / 4 right, 0x20 middle / 0x40 bottom.
int32_t FrameOverlayAligned(AVFrame* target, AVFrame* picture, int32_t flags);
// Blends at (pos->left, pos->top), or at the picture's own position
// (crop_left, crop_top) when pos is null.
int32_t FrameBlend(AVFrame* target, AVFrame* picture, const qorRect* pos);
// Blends the picture at a rectangle of the target that may start at negative
// coordinates.
int32_t FrameOverlayClip(AVFrame* target, AVFrame* picture, const qorRect* rect);
// Copies the picture into the target at the target's own position (crop_left,
// crop_top) with rounded corners.
int32_t FrameCopyRounded(AVFrame* picture, AVFrame* target, int32_t radius);
// Copies the planes of two frames of the same size.
int32_t FrameCopy(AVFrame* target, AVFrame* source);
// Copies the target's size out of the source at (pos->left, pos->top).
int32_t FrameCopyOut(AVFrame* source, AVFrame* target, const qorRect* pos);
// Makes `out` view a part of the source without copying; the size is cut to
// the source. `out` owns no buffer.
int32_t FrameGetSubFrame(AVFrame* source, int32_t x, int32_t y, int32_t width, int32_t height, AVFrame* out);
int32_t FrameGetSubFrameRect(AVFrame* source, const qorRect* rect, AVFrame* out);
// New frame (32-byte aligned) holding a copy of the source; free with av_frame_free.
int32_t FrameClone(AVFrame* source, AVFrame** out);
// New frame; buffers are allocated only when align is above 0. Null on failure.
AVFrame* FrameCreate(int32_t width, int32_t height, int32_t format, int32_t align);
// Rotates by 90, 180 or 270 degrees into a target of matching size and format.
int32_t FrameRotate(AVFrame* source, AVFrame* target, int32_t angle);
