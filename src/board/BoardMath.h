// Time and pixel arithmetic of the board's time axis, done in 64 bits with
// every division guarded: a scale of 0 (a narrow window, a first layout) or
// a deep zoom never divides by zero nor overflows a pixel coordinate.
#pragma once
#include <cstdint>

namespace board {

// Smallest scale the arithmetic accepts (ms per pixel).
constexpr double kMinScale = 1e-6;
// Pixel offsets are kept inside +-2^30 so that sums of them stay 32-bit.
constexpr int64_t kPixelLimit = (int64_t)1 << 30;

inline double SafeScale(double msPerPixel) { return msPerPixel > kMinScale ? msPerPixel : kMinScale; }

inline int64_t ClampPixels(int64_t v) { return v > kPixelLimit ? kPixelLimit : (v < -kPixelLimit ? -kPixelLimit : v); }

// Pixels that a stretch of time covers at the scale.
inline int64_t MsToPixels(int64_t ms, double msPerPixel) {
  const double v = (double)ms / SafeScale(msPerPixel);
  if (v >= (double)kPixelLimit) return kPixelLimit;
  if (v <= -(double)kPixelLimit) return -kPixelLimit;
  return (int64_t)v;
}

// Time that a pixel distance stands for (truncated toward zero).
inline int64_t PixelsToMs(int64_t px, double msPerPixel) { return (int64_t)((double)px * msPerPixel); }

}  // namespace board
