#include "effect/EffectYuvRows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace qor_effect {

namespace {

// The conversion program's matrices in 1/65536 (see kFragment in
// EffectViedoVectorTextures.cpp): red from v, green from u and v, blue from
// u (and, for BT.2020, a trace of v).
struct YuvCoeffs {
  int32_t y, rv, gu, gv, bu, bv;
};
constexpr int32_t Fixed(double c) { return (int32_t)(c * 65536.0 + 0.5); }
constexpr YuvCoeffs kBt601 = {Fixed(1.164), Fixed(1.596), Fixed(0.392), Fixed(0.813), Fixed(2.017), 0};
constexpr YuvCoeffs kBt2020 = {Fixed(1.164), Fixed(1.4746), Fixed(0.1645), Fixed(0.5713), Fixed(1.8814), Fixed(0.0001)};
constexpr YuvCoeffs kBt709 = {Fixed(1.1644), Fixed(1.7926), Fixed(0.2132), Fixed(0.5330), Fixed(2.1124), 0};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA words are stored R first");

// The loops below run over whole rows so that the compiler vectorizes
// them; a clone for AVX2 is picked at run time where the processor has it.

// One texture row read along x: each output value mixes two of its texels
// by the weight and rounds to a level, as the filter does (a + (w (b - a)
// + 128) / 256, rounded down).
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void MixAlong(const uint8_t* __restrict src,
                                                                                const int32_t* __restrict first,
                                                                                const int32_t* __restrict second,
                                                                                const int16_t* __restrict weight,
                                                                                int32_t n, int16_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) {
    const int32_t a = src[first[x]], b = src[second[x]];
    out[x] = (int16_t)(a + ((weight[x] * (b - a) + 128) >> 8));
  }
}

// MixAlong for a texture of half the row's size read linearly: pixel 2j
// mixes texels j - 1 and j by 192, pixel 2j + 1 texels j and j + 1 by 64,
// the end pixels take the end texels. (64 a' + 192 b + 128) / 256 is
// (a + 3 b + 2) / 4, which 16-bit lanes hold.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void MixHalves(const uint8_t* __restrict src,
                                                                                 int32_t n, int16_t* __restrict out) {
  const int32_t half = n / 2;
  out[0] = src[0];
  out[n - 1] = src[half - 1];
  for (int32_t j = 0; j + 1 < half; ++j) {
    const uint16_t a = src[j], b = src[j + 1];
    out[2 * j + 1] = (int16_t)(uint16_t)((uint16_t)(3 * a + b + 2) >> 2);
    out[2 * j + 2] = (int16_t)(uint16_t)((uint16_t)(a + 3 * b + 2) >> 2);
  }
}

// Two rows read along x mixed across by one weight, the same way:
// a + (w (b - a) + 128) / 256 is ((256 - w) a + w b + 128) / 256, whose sum
// stays below 65536 and so fits 16-bit lanes.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void MixAcross(const int16_t* __restrict top,
                                                                                 const int16_t* __restrict bottom,
                                                                                 int32_t weight, int32_t n,
                                                                                 int16_t* __restrict out) {
  const uint16_t wb = (uint16_t)weight, wt = (uint16_t)(256 - weight);
  for (int32_t x = 0; x < n; ++x)
    out[x] = (int16_t)(uint16_t)((uint16_t)((uint16_t)top[x] * wt + (uint16_t)bottom[x] * wb + 128) >> 8);
}

__attribute__((target_clones("avx2", "default"), optimize("O3"))) void ToBytes(const int16_t* __restrict in, int32_t n,
                                                                               uint8_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) out[x] = (uint8_t)in[x];
}

// Luma and chroma levels through the matrix, each channel rounded to the
// nearest level and clamped, with the alpha row.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void MatrixRow(
    const uint8_t* __restrict y, const int16_t* __restrict u, const int16_t* __restrict v, const uint8_t* __restrict a,
    int32_t n, const YuvCoeffs& m, uint32_t* __restrict out) {
  const int32_t ky = m.y, rv = m.rv, gu = m.gu, gv = m.gv, bu = m.bu, bv = m.bv;
  for (int32_t x = 0; x < n; ++x) {
    const int32_t l = ky * (y[x] - 16) + 32768, cu = u[x] - 128, cv = v[x] - 128;
    int32_t r = (l + rv * cv) >> 16, g = (l - gu * cu - gv * cv) >> 16, b = (l + bu * cu - bv * cv) >> 16;
    r = r < 0 ? 0 : r > 255 ? 255 : r;
    g = g < 0 ? 0 : g > 255 ? 255 : g;
    b = b < 0 ? 0 : b > 255 ? 255 : b;
    out[x] = (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | (uint32_t)a[x] << 24;
  }
}

// The RGB code's picture: luma as red, no green or blue.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void RedRow(const uint8_t* __restrict y,
                                                                              const uint8_t* __restrict a, int32_t n,
                                                                              uint32_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) out[x] = (uint32_t)y[x] | (uint32_t)a[x] << 24;
}

}  // namespace

void BuildYuvAxis(int32_t outSize, int32_t texSize, bool linear, YuvAxis& axis) {
  if (axis.outSize == outSize && axis.texSize == texSize && axis.linear == linear) return;
  axis.outSize = outSize;
  axis.texSize = texSize;
  axis.linear = linear;
  const size_t n = (size_t)std::max(outSize, 0);
  axis.first.assign(n, 0);
  axis.second.assign(n, 0);
  axis.weight.assign(n, 0);
  const int32_t last = texSize - 1;
  for (size_t i = 0; i < n; ++i) {
    // The texture coordinate at the pixel's centre, in single precision as
    // the program has it.
    const float c = ((float)i + 0.5f) / (float)outSize;
    if (linear) {
      // Rounded to 1/256 texel, less half a texel: the texel at or before
      // the position and the weight of the next one.
      const int32_t s = (int32_t)std::nearbyint(c * (float)(texSize * 256)) - 128;
      const int32_t t = s >> 8;
      axis.weight[i] = (int16_t)(s & 255);
      axis.first[i] = std::min(std::max(t, 0), last);
      axis.second[i] = t >= 0 && t < last ? t + 1 : axis.first[i];
    } else {
      const int32_t t = (int32_t)std::floor(c * (float)texSize);
      axis.first[i] = axis.second[i] = std::min(std::max(t, 0), last);
    }
  }
  // The common case, a linear read of half the size, has a loop of its own
  // when every entry is the one it takes.
  axis.halves = linear && outSize == 2 * texSize && texSize > 0;
  for (size_t i = 0; i < n && axis.halves; ++i) {
    const int32_t j = (int32_t)i / 2;
    const bool even = i % 2 == 0;
    const int32_t first = even ? std::max(j - 1, 0) : j, second = even ? j : std::min(j + 1, last);
    const int32_t weight = even ? 192 : 64;
    const bool edge = first == second;
    axis.halves = axis.first[i] == first && axis.second[i] == second && (edge || axis.weight[i] == weight);
  }
}

void ConvertYuvRows(const YuvFrameRows& f, int32_t row0, int32_t row1, std::vector<int16_t>& scratch) {
  const int32_t w = f.width;
  const size_t sw = (size_t)w;
  // Two chroma rows read along x (U and V each), the chroma of the row, the
  // alpha rows and the alpha levels.
  scratch.resize(sw * 10 + 16);
  int16_t* rows[2][2] = {{scratch.data(), scratch.data() + sw}, {scratch.data() + 2 * sw, scratch.data() + 3 * sw}};
  int32_t rowOf[2] = {-1, -1};
  int16_t* u = scratch.data() + 4 * sw;
  int16_t* v = u + sw;
  int16_t* alphaTop = v + sw;
  int16_t* alphaBottom = alphaTop + sw;
  int16_t* alphaMixed = alphaBottom + sw;
  uint8_t* alphaLevels = reinterpret_cast<uint8_t*>(alphaMixed + sw);
  if (!f.a) std::fill(alphaLevels, alphaLevels + sw, (uint8_t)255);
  const YuvCoeffs& m = f.matrix == 601 ? kBt601 : f.matrix == 2020 ? kBt2020 : kBt709;
  const YuvAxis& cx = *f.chromaX;
  // Slot holding chroma row c read along x, or -1.
  auto slotOf = [&](int32_t c) { return rowOf[0] == c ? 0 : rowOf[1] == c ? 1 : -1; };
  auto fill = [&](int32_t c, int k) {
    const uint8_t* u = f.u + (std::ptrdiff_t)c * f.uStride;
    const uint8_t* v = f.v + (std::ptrdiff_t)c * f.vStride;
    if (cx.halves) {
      MixHalves(u, w, rows[k][0]);
      MixHalves(v, w, rows[k][1]);
    } else {
      MixAlong(u, cx.first.data(), cx.second.data(), cx.weight.data(), w, rows[k][0]);
      MixAlong(v, cx.first.data(), cx.second.data(), cx.weight.data(), w, rows[k][1]);
    }
    rowOf[k] = c;
  };
  for (int32_t r = row0; r < row1; ++r) {
    uint32_t* out = f.out + (size_t)(f.flip ? f.height - 1 - r : r) * sw;
    const uint8_t* y = f.y + (std::ptrdiff_t)r * f.yStride;
    const uint8_t* a = alphaLevels;
    if (f.a && !f.alphaX) {
      a = f.a + (std::ptrdiff_t)r * f.aStride;
    } else if (f.a) {
      const YuvAxis& ax = *f.alphaX;
      const YuvAxis& ay = *f.alphaY;
      MixAlong(f.a + (std::ptrdiff_t)ay.first[(size_t)r] * f.aStride, ax.first.data(), ax.second.data(),
               ax.weight.data(), w, alphaTop);
      MixAlong(f.a + (std::ptrdiff_t)ay.second[(size_t)r] * f.aStride, ax.first.data(), ax.second.data(),
               ax.weight.data(), w, alphaBottom);
      MixAcross(alphaTop, alphaBottom, ay.weight[(size_t)r], w, alphaMixed);
      ToBytes(alphaMixed, w, alphaLevels);
    }
    if (f.matrix == 1) {
      RedRow(y, a, w, out);
      continue;
    }
    const int32_t c0 = f.chromaY->first[(size_t)r], c1 = f.chromaY->second[(size_t)r];
    // The pair's rows read along x, each row once for the rows it serves.
    int k0 = slotOf(c0), k1 = slotOf(c1);
    if (k0 < 0) {
      fill(c0, k0 = k1 == 0 ? 1 : 0);
      k1 = slotOf(c1);
    }
    if (k1 < 0) fill(c1, k1 = k0 == 0 ? 1 : 0);
    const int32_t wy = f.chromaY->weight[(size_t)r];
    MixAcross(rows[k0][0], rows[k1][0], wy, w, u);
    MixAcross(rows[k0][1], rows[k1][1], wy, w, v);
    MatrixRow(y, u, v, a, w, m, out);
  }
}

}  // namespace qor_effect
