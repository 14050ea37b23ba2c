#include "effect/EffectMergeRows.h"

#include <algorithm>
#include <cstring>

#include "core/ThreadWork.h"

namespace qor_effect {

namespace {

// Each loop runs over a whole row of floats, one array per channel, so that
// the compiler vectorizes it; a clone for AVX2 is picked at run time where
// the processor has it.

constexpr float kLevel = 1.0f / 255.0f;

// A row of RGBA bytes as packed words (red in the low byte: the machines
// this runs on store the lowest byte first) into four channel arrays.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA bytes read as words, red lowest");
__attribute__((target_clones("avx2", "default"), optimize("O3", "no-trapping-math", "fp-contract=off"))) void Levels(
    const uint32_t* __restrict in, int32_t w, float* __restrict r, float* __restrict g, float* __restrict b,
    float* __restrict a) {
  for (int32_t x = 0; x < w; ++x) {
    const uint32_t p = in[x];
    r[x] = (float)(int32_t)(p & 255u) * kLevel;
    g[x] = (float)(int32_t)((p >> 8) & 255u) * kLevel;
    b[x] = (float)(int32_t)((p >> 16) & 255u) * kLevel;
    a[x] = (float)(int32_t)(p >> 24) * kLevel;
  }
}

// min and max of floats written out, so that they inline into the clones
// below (the library's, taking references, are not) and vectorize.
__attribute__((always_inline)) inline float Min(float a, float b) { return b < a ? b : a; }
__attribute__((always_inline)) inline float Max(float a, float b) { return a < b ? b : a; }
__attribute__((always_inline)) inline float Abs(float a) { return a < 0.0f ? -a : a; }

// The level a program writes for `v`, as a float: v clamped to [0, 1] and
// rounded to a multiple of 1 / 255 as the software rasteriser converts its
// output to 8-bit levels: v x 255/256 rounded (to even) at 1/256 by adding
// and taking away 2^15, where a float's last bit is worth 1/256. Written so
// that it vectorizes without a rounding instruction.
__attribute__((always_inline)) inline float Quantised(float v) {
  const float t = Min(Max(v, 0.0f), 1.0f) * (255.0f / 256.0f);
  return ((t + 32768.0f) - 32768.0f) * 256.0f;
}

// blendMode(m, b, s) of the merge program for one channel.
__attribute__((target_clones("avx2", "default"), optimize("O3", "no-trapping-math", "fp-contract=off"))) void
BlendChannel(int32_t mode, const float* __restrict b, const float* __restrict s, float* __restrict out, int32_t n) {
  switch (mode) {
    case 1:
      for (int32_t x = 0; x < n; ++x) out[x] = Min(b[x] + s[x], 1.0f);
      break;
    case 2:
      for (int32_t x = 0; x < n; ++x) out[x] = b[x] + s[x] - b[x] * s[x];
      break;
    case 3:
      for (int32_t x = 0; x < n; ++x) out[x] = b[x] * s[x];
      break;
    case 5:
      for (int32_t x = 0; x < n; ++x) out[x] = Min(b[x], s[x]);
      break;
    case 6:
      for (int32_t x = 0; x < n; ++x) out[x] = Max(b[x], s[x]);
      break;
    case 7:
      for (int32_t x = 0; x < n; ++x) out[x] = Abs(b[x] - s[x]);
      break;
    case 10:
      for (int32_t x = 0; x < n; ++x) out[x] = Max(b[x] - s[x], 0.0f);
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
__attribute__((target_clones("avx2", "default"), optimize("O3", "no-trapping-math", "fp-contract=off"))) void Composite(
    float* __restrict sr, float* __restrict sg, float* __restrict sb, float* __restrict sa, const float* __restrict br,
    const float* __restrict bg, const float* __restrict bb, const float* __restrict ba, const float* __restrict lr,
    const float* __restrict lg, const float* __restrict lb, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    const float s_a = sa[x], b_a = ba[x];
    // mix(s, blended, b.a) as the rasteriser evaluates it: s + b.a (l - s).
    const float topR = sr[x] + b_a * (lr[x] - sr[x]);
    const float topG = sg[x] + b_a * (lg[x] - sg[x]);
    const float topB = sb[x] + b_a * (lb[x] - sb[x]);
    const float a = s_a + b_a * (1.0f - s_a);
    const float under = (1.0f - s_a) * b_a;
    const float cr = s_a * topR + under * br[x];
    const float cg = s_a * topG + under * bg[x];
    const float cb = s_a * topB + under * bb[x];
    // Where a is 0 both alphas are, so is c, and the program's 0 is c / 1:
    // every lane divides, with no branch, and the loop vectorizes.
    const float d = a > 0.0f ? a : 1.0f;
    sr[x] = Quantised(cr / d) * kLevel;
    sg[x] = Quantised(cg / d) * kLevel;
    sb[x] = Quantised(cb / d) * kLevel;
    sa[x] = Quantised(a) * kLevel;
  }
}

// The copy pass's background colour laid under e (four channel arrays).
__attribute__((target_clones("avx2", "default"), optimize("O3", "no-trapping-math", "fp-contract=off"))) void
UnderColour(float* __restrict er, float* __restrict eg, float* __restrict eb, float* __restrict ea, const float* colour,
            int32_t w) {
  const float cr = colour[0] * colour[3], cg = colour[1] * colour[3], cb = colour[2] * colour[3], ca = colour[3];
  for (int32_t x = 0; x < w; ++x) {
    const float e_a = ea[x];
    const float a = e_a + ca * (1.0f - e_a);
    const float r = er[x] * e_a + cr * (1.0f - e_a);
    const float g = eg[x] * e_a + cg * (1.0f - e_a);
    const float b = eb[x] * e_a + cb * (1.0f - e_a);
    // Where a is 0 both alphas are, so are r, g and b: divided by 1 they
    // give the program's 0, with no branch.
    const float d = a > 0.0f ? a : 1.0f;
    er[x] = r / d;
    eg[x] = g / d;
    eb[x] = b / d;
    ea[x] = a;
  }
}

// The level of v as the low byte of a word.
__attribute__((always_inline)) inline uint32_t Level(float v) { return (uint32_t)(int32_t)Quantised(v); }

// The copy pass's mix with the unprocessed picture (u: four channel arrays)
// by k where (x + 0.5) / w lies in [left, right], then e rounded to levels
// and written as packed RGBA words; `alpha` (0 or 0xFF000000) is laid over
// the alpha byte.
__attribute__((target_clones("avx2", "default"), optimize("O3", "no-trapping-math", "fp-contract=off"))) void
MixAndStore(const float* __restrict er, const float* __restrict eg, const float* __restrict eb,
            const float* __restrict ea, const float* __restrict ur, const float* __restrict ug,
            const float* __restrict ub, const float* __restrict ua, bool mixRow, float k, float left, float right,
            int32_t w, uint32_t alpha, uint32_t* __restrict out) {
  if (mixRow) {
    const float fw = (float)w;
    for (int32_t x = 0; x < w; ++x) {
      const float px = ((float)x + 0.5f) / fw;
      const bool inside = (px >= left) & (px <= right);
      // mix(u, e, k) as the rasteriser evaluates it: u + k (e - u).
      const float r = inside ? ur[x] + k * (er[x] - ur[x]) : er[x];
      const float g = inside ? ug[x] + k * (eg[x] - ug[x]) : eg[x];
      const float b = inside ? ub[x] + k * (eb[x] - ub[x]) : eb[x];
      const float a = inside ? ua[x] + k * (ea[x] - ua[x]) : ea[x];
      out[x] = Level(r) | Level(g) << 8 | Level(b) << 16 | Level(a) << 24 | alpha;
    }
    return;
  }
  for (int32_t x = 0; x < w; ++x)
    out[x] = Level(er[x]) | Level(eg[x]) << 8 | Level(eb[x]) << 16 | Level(ea[x]) << 24 | alpha;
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
  if ((int32_t)m_words.size() < parts) m_words.resize(parts);
  for (int32_t t = 0; t < parts; ++t) {
    if (m_scratch[t].size() != need) m_scratch[t].assign(need, 0.0f);
    if (m_words[t].size() != (size_t)w) m_words[t].assign(w, 0u);
  }
  // The copy pass mixes only with an intensity below 1 (clamped to [0, 1]).
  const bool mix = p.mixSource && p.intensity < 1.0f && source;
  const float k = std::min(std::max(p.intensity, 0.0f), 1.0f);

  RunSplitWork(parts, [&](int32_t part) {
    float* base = m_scratch[part].data();
    uint32_t* words = m_words[part].data();
    // A row of bytes as packed words, through the word buffer.
    auto load = [&](const uint8_t* row, float* const* c) {
      std::memcpy(words, row, (size_t)w * 4);
      Levels(words, w, c[0], c[1], c[2], c[3]);
    };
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
      load(result + row, s);
      // "none" writes the track's result as it is: its levels come back
      // unchanged from the rounding.
      if (p.mode >= 0) {
        if (below) load(below + row, b);
        for (int c = 0; c < 3; ++c) BlendChannel(p.mode, b[c], s[c], l[c], w);
        Composite(s[0], s[1], s[2], s[3], b[0], b[1], b[2], b[3], l[0], l[1], l[2], w);
      }
      if (p.hasBgColor) UnderColour(s[0], s[1], s[2], s[3], p.bgColor, w);
      const float py = ((float)y + 0.5f) / (float)h;
      const bool mixRow = mix && py >= p.videoTop && py <= p.videoBottom;
      if (mixRow) load(source + row, u);
      MixAndStore(s[0], s[1], s[2], s[3], u[0], u[1], u[2], u[3], mixRow, k, p.videoLeft, p.videoRight, w,
                  p.opaque ? 0xFF000000u : 0u, words);
      std::memcpy(out + row, words, (size_t)w * 4);
    }
  });
}

}  // namespace qor_effect
