#include "item/ItemMaskBlur.h"

#include <algorithm>
#include <cmath>

#include "core/ThreadWork.h"

namespace {

// Each loop runs over a whole row of floats so that the compiler vectorizes
// it; a clone for AVX2 is picked at run time where the processor has it.

// The red channel of one RGBA row, or of two rows mixed by f (the linear
// filter between them), into `out` with `pad` copies of the end values on
// each side (the clamp to the edge).
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void LoadRow(const uint8_t* __restrict a,
                                                                               const uint8_t* __restrict b, float f,
                                                                               int32_t w, int32_t pad,
                                                                               float* __restrict out) {
  float* row = out + pad;
  if (f == 0.0f) {
    for (int32_t x = 0; x < w; ++x) row[x] = (float)a[4 * x];
  } else {
    const float g = 1.0f - f;
    for (int32_t x = 0; x < w; ++x) row[x] = g * (float)a[4 * x] + f * (float)b[4 * x];
  }
  const float first = row[0], last = row[w - 1];
  for (int32_t i = 0; i < pad; ++i) {
    out[i] = first;
    row[w + i] = last;
  }
}

__attribute__((target_clones("avx2", "default"), optimize("O3"))) void Axpy(float* __restrict s,
                                                                            const float* __restrict q, float k,
                                                                            int32_t n) {
  for (int32_t x = 0; x < n; ++x) s[x] += k * q[x];
}

// out[x] = sum over t of weight[t] x in[offset[t] + x], for x < n. Blocks
// of 32 outputs stay in registers over all the terms (written with vector
// types: the compiler would otherwise keep the block in memory).
typedef float Vec8 __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"), optimize("O3"))) void WeightedSum(const float* __restrict in,
                                                                                   const int32_t* __restrict offset,
                                                                                   const float* __restrict weight,
                                                                                   int32_t terms, int32_t n,
                                                                                   float* __restrict out) {
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    Vec8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int32_t t = 0; t < terms; ++t) {
      const float* src = in + offset[t] + x;
      const Vec8 k = Vec8{} + weight[t];
      Vec8 v0, v1, v2, v3;
      __builtin_memcpy(&v0, src, sizeof(Vec8));
      __builtin_memcpy(&v1, src + 8, sizeof(Vec8));
      __builtin_memcpy(&v2, src + 16, sizeof(Vec8));
      __builtin_memcpy(&v3, src + 24, sizeof(Vec8));
      a0 += k * v0;
      a1 += k * v1;
      a2 += k * v2;
      a3 += k * v3;
    }
    __builtin_memcpy(out + x, &a0, sizeof(Vec8));
    __builtin_memcpy(out + x + 8, &a1, sizeof(Vec8));
    __builtin_memcpy(out + x + 16, &a2, sizeof(Vec8));
    __builtin_memcpy(out + x + 24, &a3, sizeof(Vec8));
  }
  for (; x < n; ++x) {
    float sum = 0;
    for (int32_t t = 0; t < terms; ++t) sum += weight[t] * in[offset[t] + x];
    out[x] = sum;
  }
}

// Every step-th value of `in` from `first` on.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void Gather(const float* __restrict in, int32_t first,
                                                                              int32_t step, int32_t n,
                                                                              float* __restrict out) {
  for (int32_t x = 0; x < n; ++x) out[x] = in[first + step * x];
}

// Rounds to the nearest level, as a float written into an 8-bit texture is.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void Round(const float* __restrict in, int32_t n,
                                                                             uint8_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) {
    const float v = std::min(std::max(in[x], 0.0f), 255.0f);
    out[x] = (uint8_t)(int32_t)(v + 0.5f);
  }
}

// The same, kept as floats: the horizontal pass's RGBA8 texture holds whole
// levels.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void RoundToLevels(const float* __restrict in,
                                                                                     int32_t n, float* __restrict out) {
  for (int32_t x = 0; x < n; ++x) {
    const float v = std::min(std::max(in[x], 0.0f), 255.0f);
    out[x] = (float)(int32_t)(v + 0.5f);
  }
}

// A texel position num / den (den > 0) as the texel before it and the weight
// of the one after, worked out exactly: the taps of the common sizes fall on
// texel centres, where a rounded quotient could pick the wrong pair.
void Split(int64_t num, int64_t den, int32_t* first, float* frac) {
  int64_t q = num / den, r = num % den;
  if (r < 0) {
    q -= 1;
    r += den;
  }
  *first = (int32_t)q;
  *frac = (float)((double)r / (double)den);
}

}  // namespace

void CMaskFeatherBlur::Plan(int32_t w, int32_t h, int32_t bw, int32_t bh, int32_t radius, int32_t step) {
  if (w == planW && h == planH && bw == planBw && bh == planBh && radius == planRadius && step == planStep) return;
  if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0) {
    planW = planH = planBw = planBh = 0;
    return;
  }
  planW = w;
  planH = h;
  planBw = bw;
  planBh = bh;
  planRadius = radius = std::max(radius, 0);
  planStep = step = std::max(step, 1);

  // The taps and their weights; with no radius the program reads the one
  // texel under the pixel.
  tapOffset.clear();
  tapWeight.clear();
  const double sigma = (2.0 * radius + 1.0) * 0.2;
  double total = 0;
  for (int32_t i = -radius; i <= radius; i += step) {
    const double g = radius > 0 ? std::exp(-(double)i * i / (2.0 * sigma * sigma)) : 1.0;
    tapOffset.push_back(i);
    tapWeight.push_back((float)g);
    total += g;
  }
  for (float& g : tapWeight) g = (float)(g / total);
  pad = radius + 2;

  // Horizontal pass: mid column x reads at (x + 0.5) / bw of the mask's
  // width, plus i pixels, less half a texel: texel x0 + i and the next.
  colFirst.resize(bw);
  colFrac.resize(bw);
  for (int32_t x = 0; x < bw; ++x) {
    int32_t x0 = 0;
    Split((int64_t)(2 * x + 1) * w - bw, 2 * (int64_t)bw, &x0, &colFrac[x]);
    colFirst[x] = x0 + pad;
  }
  // Its rows: mid row y reads the mask at 1 - (y + 0.5) / bh of its height.
  rowPairs.resize(bh);
  maskRows.clear();
  for (int32_t y = 0; y < bh; ++y) {
    int32_t y0 = 0;
    RowPair& p = rowPairs[y];
    Split((int64_t)(2 * (bh - y) - 1) * h - bh, 2 * (int64_t)bh, &y0, &p.f);
    p.r0 = std::min(std::max(y0, 0), h - 1);
    p.r1 = std::min(std::max(y0 + 1, 0), h - 1);
    if (p.f == 0.0f || p.r1 == p.r0) {
      p.r1 = p.r0;
      p.f = 0.0f;
    }
    maskRows.push_back(p.r0);
    if (p.r1 != p.r0) maskRows.push_back(p.r1);
  }
  std::sort(maskRows.begin(), maskRows.end());
  maskRows.erase(std::unique(maskRows.begin(), maskRows.end()), maskRows.end());

  // Vertical pass: output row y reads mid rows at 1 - (y + 0.5) / bh plus i
  // pixels of the picture's height; its columns fall on the mid texels'
  // centres. Taps that land on the same mid row share one weight.
  rowSums.assign(bh, RowSum());
  for (int32_t y = 0; y < bh; ++y) {
    RowSum& s = rowSums[y];
    int32_t lo = bh, hi = -1;
    std::vector<std::pair<int32_t, float>> terms;
    for (size_t n = 0; n < tapOffset.size(); ++n) {
      // (1 - (y + 0.5) / bh + i / h) bh - 0.5 = bh - 1 - y + i bh / h
      int32_t y0 = 0;
      float f = 0;
      Split((int64_t)(bh - 1 - y) * h + (int64_t)tapOffset[n] * bh, h, &y0, &f);
      const int32_t r0 = std::min(std::max(y0, 0), bh - 1);
      const int32_t r1 = std::min(std::max(y0 + 1, 0), bh - 1);
      terms.emplace_back(r0, tapWeight[n] * (1.0f - f));
      if (f != 0.0f) terms.emplace_back(r1, tapWeight[n] * f);
      lo = std::min(lo, r0);
      hi = std::max(hi, f != 0.0f ? r1 : r0);
    }
    s.first = lo;
    s.weight.assign(hi - lo + 1, 0.0f);
    for (const auto& t : terms) s.weight[t.first - lo] += t.second;
  }
  mid.resize((size_t)bw * bh);
}

void CMaskFeatherBlur::Run(const std::vector<const uint8_t*>& rows, uint8_t* out) {
  const int32_t w = planW, h = planH, bw = planBw, bh = planBh, step = planStep;
  if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0 || (int32_t)rows.size() < h) return;
  const int32_t pw = w + 2 * pad;
  padded.resize(pw);
  acc.resize(std::max(bw, pw));

  // When the mid columns sit every `step` mask columns apart (w = bw x step)
  // the taps of all columns share their fraction, and tap n of column x
  // reads padded texel step (x + n + q) + p: each tap is one run over every
  // step-th texel. Otherwise the sums are taken at every texel and each
  // column mixes its two.
  bool strided = (int64_t)bw * step == w;
  for (int32_t x = 1; strided && x < bw; ++x)
    strided = colFirst[x] == colFirst[0] + step * x && colFrac[x] == colFrac[0];
  const size_t taps = tapOffset.size();
  const int32_t sumFirst = colFirst[0] - planRadius;  // padded texel tap 0 of column 0 reads
  const int32_t sumCount = strided ? bw + 1 : colFirst[bw - 1] - colFirst[0] + 2;
  sums.resize((size_t)sumCount * 2 + (size_t)pw);
  float* s0 = sums.data();
  float* s1 = s0 + sumCount;
  float* phase = s1 + sumCount;
  offsets.resize(std::max(taps, (size_t)bh));

  for (int32_t y = 0; y < bh; ++y) {
    const RowPair& p = rowPairs[y];
    LoadRow(rows[p.r0], rows[p.r1], p.f, w, pad, padded.data());
    float* m = acc.data();
    if (strided) {
      const float f = colFrac[0];
      const int32_t pairs = f != 0.0f ? 2 : 1;
      for (int32_t k = 0; k < pairs; ++k) {
        float* s = k ? s1 : s0;
        const int32_t d = sumFirst + k;
        const int32_t q = d / step, r = d % step;
        const int32_t count = std::min((int32_t)(taps + bw + q), (pw - r + step - 1) / step);
        Gather(padded.data(), r, step, count, phase);
        for (size_t n = 0; n < taps; ++n) offsets[n] = q + (int32_t)n;
        WeightedSum(phase, offsets.data(), tapWeight.data(), (int32_t)taps, bw, s);
      }
      if (pairs == 1) {
        std::copy(s0, s0 + bw, m);
      } else {
        std::fill(m, m + bw, 0.0f);
        Axpy(m, s0, 1.0f - f, bw);
        Axpy(m, s1, f, bw);
      }
    } else {
      for (size_t n = 0; n < taps; ++n) offsets[n] = sumFirst + (int32_t)n * step;
      WeightedSum(padded.data(), offsets.data(), tapWeight.data(), (int32_t)taps, sumCount, s0);
      for (int32_t x = 0; x < bw; ++x) {
        const float* s = s0 + (colFirst[x] - colFirst[0]);
        m[x] = (1.0f - colFrac[x]) * s[0] + colFrac[x] * s[1];
      }
    }
    RoundToLevels(m, bw, mid.data() + (size_t)y * bw);
  }

  for (int32_t y = 0; y < bh; ++y) {
    const RowSum& s = rowSums[y];
    float* m = acc.data();
    const int32_t terms = (int32_t)s.weight.size();
    for (int32_t k = 0; k < terms; ++k) offsets[k] = (s.first + k) * bw;
    WeightedSum(mid.data(), offsets.data(), s.weight.data(), terms, bw, m);
    Round(m, bw, out + (size_t)y * bw);
  }
}

namespace {

// The texel pair and weight of each of n output pixels reading a texture of
// m texels at the pixels' centres with linear filtering, clamped to the
// edge: the coordinate less half a texel, its floor the first texel and its
// fraction the second's weight.
void LinearTaps(int32_t n, int32_t m, std::vector<int32_t>& first, std::vector<int32_t>& second,
                std::vector<float>& weight) {
  first.resize(n);
  second.resize(n);
  weight.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    const float u = ((float)i + 0.5f) / (float)n * (float)m - 0.5f;
    const float fl = std::floor(u);
    first[i] = std::clamp((int32_t)fl, 0, m - 1);
    second[i] = std::clamp((int32_t)fl + 1, 0, m - 1);
    weight[i] = u - fl;
  }
}

// One mask row filtered along the row for every output column.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void FilterRow(const uint8_t* __restrict mask,
                                                                                 const int32_t* __restrict c0,
                                                                                 const int32_t* __restrict c1,
                                                                                 const float* __restrict cw, int32_t w,
                                                                                 float* __restrict out) {
  for (int32_t x = 0; x < w; ++x) {
    const float a = (float)mask[c0[x]], b = (float)mask[c1[x]];
    out[x] = a + (b - a) * cw[x];
  }
}

// One output row: the two filtered mask rows mixed by wy and rounded to a
// level, the smaller of that and the picture's alpha, the colours kept.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void CompositeRow(const uint8_t* __restrict video,
                                                                                    const float* __restrict top,
                                                                                    const float* __restrict bottom,
                                                                                    float wy, int32_t w,
                                                                                    uint8_t* __restrict out) {
  for (int32_t x = 0; x < w; ++x) {
    const int32_t m = (int32_t)(top[x] + (bottom[x] - top[x]) * wy + 0.5f);
    const int32_t a = video[4 * x + 3];
    out[4 * x] = video[4 * x];
    out[4 * x + 1] = video[4 * x + 1];
    out[4 * x + 2] = video[4 * x + 2];
    out[4 * x + 3] = (uint8_t)(m < a ? m : a);
  }
}

}  // namespace

void CMaskComposite::Plan(int32_t w, int32_t h, int32_t bw, int32_t bh) {
  if (w == planW && h == planH && bw == planBw && bh == planBh) return;
  LinearTaps(w, bw, col0, col1, colW);
  LinearTaps(h, bh, row0, row1, rowW);
  planW = w;
  planH = h;
  planBw = bw;
  planBh = bh;
}

void CMaskComposite::RunRows(const uint8_t* video, const uint8_t* mask, uint8_t* out, int32_t y0, int32_t y1) const {
  const int32_t w = planW;
  // The filtered mask rows of the two last read, by mask row: neighbouring
  // output rows mostly read the same pair.
  std::vector<float> buf[2] = {std::vector<float>(w), std::vector<float>(w)};
  int32_t have[2] = {-1, -1};
  auto filtered = [&](int32_t r, int32_t keep) -> const float* {
    for (int i = 0; i < 2; ++i)
      if (have[i] == r) return buf[i].data();
    const int32_t i = have[0] == keep ? 1 : 0;
    FilterRow(mask + (size_t)r * planBw, col0.data(), col1.data(), colW.data(), w, buf[i].data());
    have[i] = r;
    return buf[i].data();
  };
  for (int32_t y = y0; y < y1; ++y) {
    const float* top = filtered(row0[y], -1);
    const float* bottom = filtered(row1[y], row0[y]);
    CompositeRow(video + (size_t)y * w * 4, top, bottom, rowW[y], w, out + (size_t)y * w * 4);
  }
}

void CMaskComposite::Run(const uint8_t* video, const uint8_t* mask, uint8_t* out, int32_t threads) const {
  const int32_t h = planH;
  threads = std::max(1, std::min(threads, h));
  RunSplitWork(threads, [&](int32_t t) { RunRows(video, mask, out, h * t / threads, h * (t + 1) / threads); });
}
