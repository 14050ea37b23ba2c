#include "effect/EffectMergeRows.h"

#include <algorithm>
#include <cmath>

#include "core/ThreadWork.h"

namespace qor_effect {

namespace {

// Each loop runs over a whole row of floats, one array per channel, so that
// the compiler vectorizes it; a clone for AVX2 is picked at run time where
// the processor has it.

constexpr float kLevel = 1.0f / 255.0f;

__attribute__((target_clones("avx2", "default"), optimize("O3"))) void Levels(const uint8_t* __restrict in, int32_t w,
                                                                              float* __restrict r, float* __restrict g,
                                                                              float* __restrict b,
                                                                              float* __restrict a) {
  for (int32_t x = 0; x < w; ++x) {
    r[x] = (float)in[4 * x] * kLevel;
    g[x] = (float)in[4 * x + 1] * kLevel;
    b[x] = (float)in[4 * x + 2] * kLevel;
    a[x] = (float)in[4 * x + 3] * kLevel;
  }
}

// The level a program writes for `v`, as a float: v clamped to [0, 1] and
// rounded to a multiple of 1 / 255 as the software rasteriser converts its
// output to 8-bit levels: v x 255/256 rounded (to even) at 1/256 by adding
// and taking away 2^15, where a float's last bit is worth 1/256. Written so
// that it vectorizes without a rounding instruction.
inline float Quantised(float v) {
  const float t = std::min(std::max(v, 0.0f), 1.0f) * (255.0f / 256.0f);
  return ((t + 32768.0f) - 32768.0f) * 256.0f;
}

// blendMode(m, b, s) of the merge program for one channel.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void BlendChannel(int32_t mode,
                                                                                    const float* __restrict b,
                                                                                    const float* __restrict s,
                                                                                    float* __restrict out, int32_t n) {
  switch (mode) {
    case 1:
      for (int32_t x = 0; x < n; ++x) out[x] = std::min(b[x] + s[x], 1.0f);
      break;
    case 2:
      for (int32_t x = 0; x < n; ++x) out[x] = b[x] + s[x] - b[x] * s[x];
      break;
    case 3:
      for (int32_t x = 0; x < n; ++x) out[x] = b[x] * s[x];
      break;
    case 5:
      for (int32_t x = 0; x < n; ++x) out[x] = std::min(b[x], s[x]);
      break;
    case 6:
      for (int32_t x = 0; x < n; ++x) out[x] = std::max(b[x], s[x]);
      break;
    case 7:
      for (int32_t x = 0; x < n; ++x) out[x] = std::fabs(b[x] - s[x]);
      break;
    case 10:
      for (int32_t x = 0; x < n; ++x) out[x] = std::max(b[x] - s[x], 0.0f);
      break;
    case 13:
      for (int32_t x = 0; x < n; ++x) out[x] = b[x] + s[x] - 2.0f * b[x] * s[x];
      break;
    default:
      for (int32_t x = 0; x < n; ++x) out[x] = s[x];
      break;
  }
}

// The blend pass's composite for one row: the blended colour `bl` (in place
// of the top colour where the picture below is opaque) laid source-over the
// picture below; s and b hold four channel arrays of w each. The result,
// rounded to levels, replaces s.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void Composite(
    float* __restrict sr, float* __restrict sg, float* __restrict sb, float* __restrict sa, const float* __restrict br,
    const float* __restrict bg, const float* __restrict bb, const float* __restrict ba, const float* __restrict lr,
    const float* __restrict lg, const float* __restrict lb, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    const float s_a = sa[x], b_a = ba[x];
    const float topR = sr[x] + b_a * (lr[x] - sr[x]);
    const float topG = sg[x] + b_a * (lg[x] - sg[x]);
    const float topB = sb[x] + b_a * (lb[x] - sb[x]);
    const float a = s_a + b_a * (1.0f - s_a);
    const float under = (1.0f - s_a) * b_a;
    const float cr = s_a * topR + under * br[x];
    const float cg = s_a * topG + under * bg[x];
    const float cb = s_a * topB + under * bb[x];
    const bool some = a > 0.0f;
    sr[x] = Quantised(some ? cr / a : 0.0f) * kLevel;
    sg[x] = Quantised(some ? cg / a : 0.0f) * kLevel;
    sb[x] = Quantised(some ? cb / a : 0.0f) * kLevel;
    sa[x] = Quantised(some ? a : 0.0f) * kLevel;
  }
}

// The copy pass's background colour laid under e (four channel arrays).
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void UnderColour(float* __restrict er,
                                                                                   float* __restrict eg,
                                                                                   float* __restrict eb,
                                                                                   float* __restrict ea,
                                                                                   const float* colour, int32_t w) {
  const float cr = colour[0] * colour[3], cg = colour[1] * colour[3], cb = colour[2] * colour[3], ca = colour[3];
  for (int32_t x = 0; x < w; ++x) {
    const float e_a = ea[x];
    const float a = e_a + ca * (1.0f - e_a);
    const float r = er[x] * e_a + cr * (1.0f - e_a);
    const float g = eg[x] * e_a + cg * (1.0f - e_a);
    const float b = eb[x] * e_a + cb * (1.0f - e_a);
    const bool some = a > 0.0f;
    er[x] = some ? r / a : 0.0f;
    eg[x] = some ? g / a : 0.0f;
    eb[x] = some ? b / a : 0.0f;
    ea[x] = some ? a : 0.0f;
  }
}

// The copy pass's mix with the unprocessed picture (u: four channel arrays)
// by k where x/w lies in [left, right], then e rounded to levels and written
// as RGBA bytes.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void MixAndStore(
    const float* __restrict er, const float* __restrict eg, const float* __restrict eb, const float* __restrict ea,
    const float* __restrict ur, const float* __restrict ug, const float* __restrict ub, const float* __restrict ua,
    bool mixRow, float k, float left, float right, int32_t w, uint8_t* __restrict out) {
  if (mixRow) {
    const float fw = (float)w;
    for (int32_t x = 0; x < w; ++x) {
      const float px = ((float)x + 0.5f) / fw;
      const bool inside = px >= left && px <= right;
      const float r = inside ? ur[x] + k * (er[x] - ur[x]) : er[x];
      const float g = inside ? ug[x] + k * (eg[x] - ug[x]) : eg[x];
      const float b = inside ? ub[x] + k * (eb[x] - ub[x]) : eb[x];
      const float a = inside ? ua[x] + k * (ea[x] - ua[x]) : ea[x];
      out[4 * x] = (uint8_t)(int32_t)Quantised(r);
      out[4 * x + 1] = (uint8_t)(int32_t)Quantised(g);
      out[4 * x + 2] = (uint8_t)(int32_t)Quantised(b);
      out[4 * x + 3] = (uint8_t)(int32_t)Quantised(a);
    }
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    out[4 * x] = (uint8_t)(int32_t)Quantised(er[x]);
    out[4 * x + 1] = (uint8_t)(int32_t)Quantised(eg[x]);
    out[4 * x + 2] = (uint8_t)(int32_t)Quantised(eb[x]);
    out[4 * x + 3] = (uint8_t)(int32_t)Quantised(ea[x]);
  }
}

}  // namespace

bool MergeRowsHandles(int32_t mode) {
  switch (mode) {
    case -1:
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 10:
    case 13:
      return true;
    default:
      return false;
  }
}

void EffectMergeRows::Run(const uint8_t* result, const uint8_t* below, const uint8_t* source, uint8_t* out, int32_t w,
                          int32_t h, const MergeRowsParam& p, int32_t threads) {
  if (w <= 0 || h <= 0) return;
  const int32_t parts = std::max(1, std::min(threads, h));
  // Per thread: the top picture's row (4 arrays), the row below (4), the
  // unprocessed row (4) and the blended colour (3).
  const size_t need = (size_t)w * 15;
  if ((int32_t)m_scratch.size() < parts) m_scratch.resize(parts);
  for (int32_t t = 0; t < parts; ++t)
    if (m_scratch[t].size() != need) m_scratch[t].assign(need, 0.0f);
  // The copy pass mixes only with an intensity below 1 (clamped to [0, 1]).
  const bool mix = p.mixSource && p.intensity < 1.0f && source;
  const float k = std::min(std::max(p.intensity, 0.0f), 1.0f);

  RunSplitWork(parts, [&](int32_t part) {
    float* base = m_scratch[part].data();
    float* s[4] = {base, base + w, base + 2 * w, base + 3 * w};
    float* b[4] = {base + 4 * w, base + 5 * w, base + 6 * w, base + 7 * w};
    float* u[4] = {base + 8 * w, base + 9 * w, base + 10 * w, base + 11 * w};
    float* l[3] = {base + 12 * w, base + 13 * w, base + 14 * w};
    // A transparent picture below is all zeros; it stays so, as nothing
    // writes b.
    if (!below) std::fill(b[0], b[0] + 4 * (size_t)w, 0.0f);
    const int32_t y0 = (int32_t)((int64_t)h * part / parts), y1 = (int32_t)((int64_t)h * (part + 1) / parts);
    for (int32_t y = y0; y < y1; ++y) {
      const size_t row = (size_t)y * w * 4;
      Levels(result + row, w, s[0], s[1], s[2], s[3]);
      // "none" writes the track's result as it is: its levels come back
      // unchanged from the rounding.
      if (p.mode >= 0) {
        if (below) Levels(below + row, w, b[0], b[1], b[2], b[3]);
        for (int c = 0; c < 3; ++c) BlendChannel(p.mode, b[c], s[c], l[c], w);
        Composite(s[0], s[1], s[2], s[3], b[0], b[1], b[2], b[3], l[0], l[1], l[2], w);
      }
      if (p.hasBgColor) UnderColour(s[0], s[1], s[2], s[3], p.bgColor, w);
      const float py = ((float)y + 0.5f) / (float)h;
      const bool mixRow = mix && py >= p.videoTop && py <= p.videoBottom;
      if (mixRow) Levels(source + row, w, u[0], u[1], u[2], u[3]);
      MixAndStore(s[0], s[1], s[2], s[3], u[0], u[1], u[2], u[3], mixRow, k, p.videoLeft, p.videoRight, w, out + row);
    }
  });
}

}  // namespace qor_effect
