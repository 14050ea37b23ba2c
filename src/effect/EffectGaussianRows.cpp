#include "effect/EffectGaussianRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ThreadWork.h"

namespace qor_effect {

GaussianTapWeights GaussianWeights(float sigma, int taps) {
  GaussianTapWeights t;
  t.w.resize((size_t)std::max(0, taps) + 1);
  const float c = std::exp(-1.0f / (2.0f * sigma * sigma));
  const float c2 = c * c;
  float r = c;
  t.w[0] = 1.0f;
  for (int i = 1; i <= taps; ++i) {
    t.w[i] = t.w[i - 1] * r;
    if (i < taps) r *= c2;
  }
  float sum = t.w[0];
  for (int i = 1; i <= taps; ++i) sum = sum + 2.0f * t.w[i];
  t.sum = sum;
  return t;
}

namespace {

// Eight floats loaded from and stored to any float address.
typedef float V8 __attribute__((vector_size(32), aligned(4), may_alias));

// Adding and taking away 1.5 x 2^23 leaves a float below 2^22 rounded to
// the nearest whole number, ties to even, as the conversion of a fragment's
// colour to 8 bits rounds.
constexpr float kRound = 12582912.0f;

// out[f] = round((w[0] c[f] + sum over i of w[i] (m[i][f] + p[i][f])) * inv)
// for f in [0, n): one pass of the blur over one row of n values, where
// m[i] and p[i] are the values i taps before and after. Four vectors at a
// time so that each weight is loaded once for 32 values; a clone for AVX2
// is picked at run time where the processor has it.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void SymmetricTaps(
    const float* __restrict c, const float* const* __restrict m, const float* const* __restrict p,
    const float* __restrict w, int taps, float inv, int n, float* __restrict out) {
  const float w0 = w[0];
  int f = 0;
  for (; f + 32 <= n; f += 32) {
    V8 a0 = *(const V8*)(c + f) * w0, a1 = *(const V8*)(c + f + 8) * w0;
    V8 a2 = *(const V8*)(c + f + 16) * w0, a3 = *(const V8*)(c + f + 24) * w0;
    for (int i = 1; i <= taps; ++i) {
      const float* mi = m[i] + f;
      const float* pi = p[i] + f;
      const float wi = w[i];
      a0 += (*(const V8*)mi + *(const V8*)pi) * wi;
      a1 += (*(const V8*)(mi + 8) + *(const V8*)(pi + 8)) * wi;
      a2 += (*(const V8*)(mi + 16) + *(const V8*)(pi + 16)) * wi;
      a3 += (*(const V8*)(mi + 24) + *(const V8*)(pi + 24)) * wi;
    }
    *(V8*)(out + f) = a0 * inv + kRound - kRound;
    *(V8*)(out + f + 8) = a1 * inv + kRound - kRound;
    *(V8*)(out + f + 16) = a2 * inv + kRound - kRound;
    *(V8*)(out + f + 24) = a3 * inv + kRound - kRound;
  }
  for (; f < n; ++f) {
    float a = c[f] * w0;
    for (int i = 1; i <= taps; ++i) a += (m[i][f] + p[i][f]) * w[i];
    out[f] = a * inv + kRound - kRound;
  }
}

__attribute__((target_clones("avx2", "default"), optimize("O3"))) void ToFloats(const uint8_t* __restrict in, int n,
                                                                                float* __restrict out) {
  for (int f = 0; f < n; ++f) out[f] = (float)in[f];
}

// Whole numbers 0 .. 255 held as floats to bytes.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void ToBytes(const float* __restrict in, int n,
                                                                               uint8_t* __restrict out) {
  for (int f = 0; f < n; ++f) out[f] = (uint8_t)(int32_t)in[f];
}

// Columns x0 .. x1 - 1 of the blurred picture, every row. The horizontal
// pass of each input row is made once, into a ring of 2 taps + 1 rows (the
// rows one output row reads), just before the first output row that needs
// it; a stripe narrow enough keeps the ring in the core's cache while the
// vertical pass reads each of its rows 2 taps + 1 times. `scratch` holds
// the ring, one input row of the stripe with the taps beyond its ends
// (clamped to the picture), and one output row.
void BlurStripe(const uint8_t* src, uint8_t* dst, int w, int h, const GaussianTapWeights& wt, int taps, int x0, int x1,
                float* scratch) {
  const int n = 4 * (x1 - x0), ringRows = 2 * taps + 1;
  float* ring = scratch;
  float* padded = ring + (size_t)ringRows * n;
  float* out = padded + (size_t)n + 8 * taps;
  const float inv = 1.0f / wt.sum;
  std::vector<const float*> m((size_t)taps + 1), p((size_t)taps + 1);
  const float* centre = padded + 4 * taps;
  for (int i = 0; i <= taps; ++i) {
    m[i] = centre - 4 * i;
    p[i] = centre + 4 * i;
  }
  // Pixels a .. b - 1 of a row lie in the picture; the rest repeat its end
  // pixels.
  const int a = std::max(0, x0 - taps), b = std::min(w, x1 + taps);
  float* first = padded + 4 * (a - (x0 - taps));
  float* last = padded + 4 * (b - 1 - (x0 - taps));
  float* end = padded + n + 8 * taps;
  std::vector<const float*> vm((size_t)taps + 1), vp((size_t)taps + 1);
  auto rowOf = [&](int y) { return ring + (size_t)(y % ringRows) * n; };
  int next = 0;
  for (int y = 0; y < h; ++y) {
    for (const int need = std::min(h - 1, y + taps); next <= need; ++next) {
      ToFloats(src + ((size_t)next * w + a) * 4, 4 * (b - a), first);
      for (float* q = padded; q < first; q += 4) std::memcpy(q, first, 4 * sizeof(float));
      for (float* q = last + 4; q < end; q += 4) std::memcpy(q, last, 4 * sizeof(float));
      SymmetricTaps(centre, m.data(), p.data(), wt.w.data(), taps, inv, n, rowOf(next));
    }
    for (int i = 0; i <= taps; ++i) {
      vm[i] = rowOf(std::max(0, y - i));
      vp[i] = rowOf(std::min(h - 1, y + i));
    }
    SymmetricTaps(vm[0], vm.data(), vp.data(), wt.w.data(), taps, inv, n, out);
    ToBytes(out, n, dst + ((size_t)y * w + x0) * 4);
  }
}

}  // namespace

void GaussianRowBlur::Run(const uint8_t* src, uint8_t* dst, int w, int h, float sigma, int taps, int threads) {
  if (w <= 0 || h <= 0) return;
  taps = std::max(0, taps);
  threads = std::max(1, threads);
  const GaussianTapWeights wt = GaussianWeights(sigma, taps);
  // Stripes whose ring takes about 128 KiB, whole groups of 8 pixels wide
  // (the row loop's step) but at least 64 (each stripe makes the horizontal
  // pass of the taps beyond its ends again), as many for each thread.
  const int ringRows = 2 * taps + 1;
  const int groups = (w + 7) / 8;
  int stripes = std::max(1, (int)(((int64_t)w * ringRows * 16 + (128 << 10) - 1) / (128 << 10)));
  stripes = std::min(stripes, std::max(1, w / 64));
  const int workers = std::min(threads, std::min(groups, std::max(1, h * w / (64 * 64))));
  stripes = (stripes + workers - 1) / workers * workers;
  stripes = std::min(stripes, groups);
  const int widest = ((groups + stripes - 1) / stripes) * 8;
  const size_t need = (size_t)ringRows * 4 * widest + (size_t)4 * widest + 8 * (size_t)taps + (size_t)4 * widest;
  if ((int)m_scratch.size() < workers) m_scratch.resize(workers);
  for (int t = 0; t < workers; ++t)
    if (m_scratch[t].size() < need) m_scratch[t].resize(need);
  auto run = [&](int t) {
    for (int s = t; s < stripes; s += workers) {
      const int x0 = std::min(w, (int)((int64_t)groups * s / stripes) * 8);
      const int x1 = std::min(w, (int)((int64_t)groups * (s + 1) / stripes) * 8);
      if (x1 > x0) BlurStripe(src, dst, w, h, wt, taps, x0, x1, m_scratch[t].data());
    }
  };
  RunSplitWork(workers, run);
}

}  // namespace qor_effect
