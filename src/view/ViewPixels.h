// Pixel loops of the paint cycle on RGBA view bitmaps. They give the same
// pixels as the core library's fills and blends (they call its colour
// helpers wherever a pixel is partly covered or partly transparent) but
// move whole rows where nothing needs blending: opaque runs are copied, an
// opaque colour is stored, and only the corner squares of a rounded fill
// are tested against the curve.
#pragma once
#include <cstdint>

#include "core/FrameDraw.h"

// Stores the colour into every pixel of the frame (no blending).
int32_t ViewFillAll(AVFrame* frame, uint32_t color);
// Blends the colour over the whole frame with the four corner radii: pixels
// outside the corners untouched, pixels on the curve by coverage.
int32_t ViewFillRounded(AVFrame* frame, uint32_t color, const qorCornerRadius* radius);
// Blends the picture with its top-left corner at (x, y), clipped to the
// target: transparent pixels skipped, opaque ones copied, others blended.
int32_t ViewBlend(AVFrame* target, AVFrame* picture, int32_t x, int32_t y);
// Copies the picture with its top-left corner at (x, y), clipped to the
// target, for a picture its owner knows to be opaque throughout: the pixels
// ViewBlend gives then, without testing each row for transparency.
int32_t ViewCopy(AVFrame* target, AVFrame* picture, int32_t x, int32_t y);
