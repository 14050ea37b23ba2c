#include "effect/EffectSharpenRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ThreadWork.h"

namespace qor_effect {

namespace {

// Adding and taking away 1.5 x 2^23 rounds a float below 2^22 to the
// nearest whole number, ties to even, as a fragment's colour is rounded.
constexpr float kRound = 12582912.0f;

// Eight floats loaded from and stored to any float address.
typedef float V8 __attribute__((vector_size(32), aligned(4), may_alias));

// One output row from the input rows k above (`a`), at (`b`) and k below
// (`c`): the three rows' sums in `sums` (w + 2 k pixels, k copies of the end
// pixels' sums on each side), then each level against its box into `levels`
// (w pixels), then to bytes. Each loop runs over whole rows so that the
// compiler vectorizes it; a clone for AVX2 is picked at run time where the
// processor has it.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void SharpenRow(
    const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c, int w, int k, float amount,
    float* __restrict sums, float* __restrict levels, uint8_t* __restrict out) {
  const int n = 4 * w;
  float* mid = sums + 4 * k;
  for (int f = 0; f < n; ++f) mid[f] = (float)(a[f] + b[f] + c[f]);
  for (int i = 0; i < k; ++i) {
    std::memcpy(sums + 4 * i, mid, 4 * sizeof(float));
    std::memcpy(mid + n + 4 * i, mid + n - 4, 4 * sizeof(float));
  }
  const float* left = mid - 4 * k;
  const float* right = mid + 4 * k;
  int f = 0;
  for (; f + 8 <= n; f += 8) {
    V8 v;
    for (int j = 0; j < 8; ++j) v[j] = (float)b[f + j];
    const V8 box = (*(const V8*)(left + f) + *(const V8*)(mid + f) + *(const V8*)(right + f)) / 9.0f;
    V8 s = v + amount * (v - box);
    s = s > 0.0f ? s : 0.0f;
    s = s < 255.0f ? s : 255.0f;
    *(V8*)(levels + f) = s + kRound - kRound;
  }
  for (; f < n; ++f) {
    const float v = (float)b[f];
    const float box = (left[f] + mid[f] + right[f]) / 9.0f;
    float s = v + amount * (v - box);
    s = s > 0.0f ? s : 0.0f;
    s = s < 255.0f ? s : 255.0f;
    levels[f] = s + kRound - kRound;
  }
  for (int f = 0; f < n; ++f) out[f] = (uint8_t)(int32_t)levels[f];
  for (int f = 3; f < n; f += 4) out[f] = b[f];
}

}  // namespace

void SharpenRgba8(const uint8_t* src, uint8_t* dst, int w, int h, int k, float amount, int threads) {
  if (w <= 0 || h <= 0) return;
  k = std::max(1, k);
  const size_t n = (size_t)4 * w;
  const int workers = std::max(1, std::min({threads, h / 32, 16}));
  auto run = [&](int t) {
    std::vector<float> sums(n + (size_t)8 * k), levels(n);
    for (int y = (int)((int64_t)h * t / workers), end = (int)((int64_t)h * (t + 1) / workers); y < end; ++y)
      SharpenRow(src + (size_t)std::max(0, y - k) * n, src + (size_t)y * n, src + (size_t)std::min(h - 1, y + k) * n, w,
                 k, amount, sums.data(), levels.data(), dst + (size_t)y * n);
  };
  RunSplitWork(workers, run);
}

}  // namespace qor_effect
