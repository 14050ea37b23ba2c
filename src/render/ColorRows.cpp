#include "render/ColorRows.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ThreadWork.h"

namespace {

constexpr float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};
constexpr float kInv255 = 1.0f / 255.0f;
// Added and taken away again, it rounds a float below 2^22 to the nearest
// whole number, ties to even, as the rasteriser's conversion does.
constexpr float kRound = 12582912.0f;

// Written as two selects, each of which the compiler turns into one max or
// min instruction, so that the row loops vectorise.
inline float Clamp01(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

// Pixels of a row worked on together: the colour pass takes them apart into
// planes so that its arithmetic runs over plain arrays of floats.
constexpr int32_t kBlock = 256;

// One row of the colour pass; `dx2` holds each column's squared distance
// from the centre in texture units, `dy2` the row's.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void GradeRow(const uint8_t* __restrict s,
                                                                                uint8_t* __restrict d, int32_t w,
                                                                                const float* __restrict dx2, float dy2,
                                                                                const ColorGrade& g) {
  const float m0 = g.mat[0], m1 = g.mat[1], m2 = g.mat[2], m3 = g.mat[3], m4 = g.mat[4], m5 = g.mat[5], m6 = g.mat[6],
              m7 = g.mat[7], m8 = g.mat[8];
  const float o0 = g.off[0], o1 = g.off[1], o2 = g.off[2];
  const float hl = g.highLight, sh = g.shadow, vig = g.vignette;
  float r[kBlock], gr[kBlock], b[kBlock];
  for (int32_t x0 = 0; x0 < w; x0 += kBlock) {
    const int32_t n = std::min(kBlock, w - x0);
    const uint8_t* sp = s + 4 * x0;
    for (int32_t i = 0; i < n; ++i) {
      r[i] = sp[4 * i] * kInv255;
      gr[i] = sp[4 * i + 1] * kInv255;
      b[i] = sp[4 * i + 2] * kInv255;
    }
    const float* vx = dx2 + x0;
    for (int32_t i = 0; i < n; ++i) {
      float c0 = m0 * r[i] + m1 * gr[i] + m2 * b[i] + o0;
      float c1 = m3 * r[i] + m4 * gr[i] + m5 * b[i] + o1;
      float c2 = m6 * r[i] + m7 * gr[i] + m8 * b[i] + o2;
      const float l = c0 * kLuma[0] + c1 * kLuma[1] + c2 * kLuma[2];
      const float add = 0.3f * (hl * Clamp01((l - 0.4f) * 1.6666667f) + sh * Clamp01(1.0f - l * 1.6666667f));
      const float f = 1.0f - vig * Clamp01((2.0f * (vx[i] + dy2) - 0.09f) * 1.0989011f);
      r[i] = Clamp01((c0 + add) * f) * 255.0f + kRound - kRound;
      gr[i] = Clamp01((c1 + add) * f) * 255.0f + kRound - kRound;
      b[i] = Clamp01((c2 + add) * f) * 255.0f + kRound - kRound;
    }
    uint8_t* dp = d + 4 * x0;
    for (int32_t i = 0; i < n; ++i) {
      dp[4 * i] = (uint8_t)(int32_t)r[i];
      dp[4 * i + 1] = (uint8_t)(int32_t)gr[i];
      dp[4 * i + 2] = (uint8_t)(int32_t)b[i];
      dp[4 * i + 3] = sp[4 * i + 3];
    }
  }
}

// The sharpened level of one channel value `v` against the sum of its four
// neighbours' values.
inline float Sharpened(float v, float n, float amount) {
  return Clamp01(v + amount * (v - 0.25f * n)) * 255.0f + kRound - kRound;
}

// One row of the sharpening pass: `c` the row itself, `up` and `down` the
// rows stepY away in the texture (clamped), neighbours stepX away along it.
// The channels are taken as one run of levels: away from the ends a
// neighbour stepX pixels off is 4 x stepX levels off.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void SharpenRow(const uint8_t* __restrict c,
                                                                                  const uint8_t* __restrict up,
                                                                                  const uint8_t* __restrict down,
                                                                                  uint8_t* __restrict d, int32_t w,
                                                                                  int32_t stepX, float amount) {
  const int32_t n = 4 * w, off = 4 * stepX;
  auto clamped = [&](int32_t i) {
    const int32_t x = i / 4, k = i % 4;
    const int32_t right = std::min(x + stepX, w - 1), left = std::max(x - stepX, 0);
    const float nb = c[4 * right + k] * kInv255 + c[4 * left + k] * kInv255 + up[i] * kInv255 + down[i] * kInv255;
    d[i] = (uint8_t)(int32_t)Sharpened(c[i] * kInv255, nb, amount);
  };
  const int32_t lo = std::min(off, n), hi = std::max(lo, n - off);
  for (int32_t i = 0; i < lo; ++i) clamped(i);
  for (int32_t i = lo; i < hi; ++i) {
    const float nb = c[i + off] * kInv255 + c[i - off] * kInv255 + up[i] * kInv255 + down[i] * kInv255;
    d[i] = (uint8_t)(int32_t)Sharpened(c[i] * kInv255, nb, amount);
  }
  for (int32_t i = hi; i < n; ++i) clamped(i);
  for (int32_t i = 3; i < n; i += 4) d[i] = c[i];
}

}  // namespace

void ColorGrade::Prepare() {
  // Warmer: more red, less blue; cooler the other way. Then brightness.
  const float shift[3] = {0.12f * temp + 0.3f * bright, 0.02f * temp + 0.3f * bright, -0.12f * temp + 0.3f * bright};
  // Hue: rotation about the grey axis.
  const float a = hue * 3.14159265f;
  const float co = std::cos(a), si = std::sin(a);
  const float g = 0.57735027f;
  const float cross[9] = {0.0f, -g, g, g, 0.0f, -g, -g, g, 0.0f};
  float rot[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      rot[3 * i + j] = co * (i == j ? 1.0f : 0.0f) + si * cross[3 * i + j] + (1.0f - co) * g * g;
  // Contrast about mid grey, then saturation against the luma.
  const float k = 1.0f + contrast;
  float sat[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sat[3 * i + j] = (1.0f + saturation) * (i == j ? 1.0f : 0.0f) - saturation * kLuma[j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int m = 0; m < 3; ++m) sum += sat[3 * i + m] * rot[3 * m + j];
      mat[3 * i + j] = k * sum;
    }
  for (int i = 0; i < 3; ++i)
    off[i] = mat[3 * i] * shift[0] + mat[3 * i + 1] * shift[1] + mat[3 * i + 2] * shift[2] + 0.5f * (1.0f - k);
}

void ColorGradeRgba8(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, bool flip, const ColorGrade& grade,
                     int32_t threads) {
  if (w <= 0 || h <= 0) return;
  std::vector<float> dx2((size_t)w);
  for (int32_t x = 0; x < w; ++x) {
    const float p = ((float)x + 0.5f) / (float)w - 0.5f;
    dx2[(size_t)x] = p * p;
  }
  const size_t row = (size_t)w * 4;
  const int32_t parts = std::max(1, std::min(threads, h));
  RunSplitWork(parts, [&](int32_t t) {
    for (int32_t y = (int32_t)((int64_t)h * t / parts), end = (int32_t)((int64_t)h * (t + 1) / parts); y < end; ++y) {
      const float p = ((float)y + 0.5f) / (float)h - 0.5f;
      GradeRow(src + row * (size_t)(flip ? h - 1 - y : y), dst + row * (size_t)y, w, dx2.data(), p * p, grade);
    }
  });
}

void SharpenCrossRgba8(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, bool flip, int32_t stepX, int32_t stepY,
                       float intensity, int32_t threads) {
  if (w <= 0 || h <= 0) return;
  stepX = std::max(1, stepX);
  stepY = std::max(1, stepY);
  const float amount = 2.0f * intensity;
  const size_t row = (size_t)w * 4;
  const int32_t parts = std::max(1, std::min(threads, h));
  RunSplitWork(parts, [&](int32_t t) {
    for (int32_t y = (int32_t)((int64_t)h * t / parts), end = (int32_t)((int64_t)h * (t + 1) / parts); y < end; ++y) {
      // The row of the texture this output row reads, and its neighbours
      // one step away in the texture.
      const int32_t ty = flip ? h - 1 - y : y;
      const uint8_t* c = src + row * (size_t)ty;
      const uint8_t* up = src + row * (size_t)std::min(ty + stepY, h - 1);
      const uint8_t* down = src + row * (size_t)std::max(ty - stepY, 0);
      SharpenRow(c, up, down, dst + row * (size_t)y, w, stepX, amount);
    }
  });
}
