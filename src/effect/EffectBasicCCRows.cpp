#include "effect/EffectBasicCCRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ThreadWork.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qor_effect {

namespace {

// Luminance weights of the programs.
constexpr float kW[3] = {0.2126f, 0.7152f, 0.0722f};

// Adding and taking away 1.5 x 2^23 rounds a float below 2^22 to the
// nearest whole number, ties to even, as a fragment's colour is rounded.
constexpr float kRound = 12582912.0f;

inline float Clamp01(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

inline float SmoothStep(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// GLSL's mod: x - y floor(x / y).
inline float Mod(float x, float y) { return x - y * std::floor(x / y); }

// dot(row, vec4(c, 1.0)).
inline float Apply(const float* row, float r, float g, float b) {
  return row[0] * r + row[1] * g + row[2] * b + row[3];
}

inline uint8_t Level(float v) { return (uint8_t)(int32_t)(Clamp01(v) * 255.0f + kRound - kRound); }

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));

// One row graded by the first map only, eight pixels at a time as words of
// R, G, B, A bytes; the rest one at a time with the same operations in the
// same order. The map works on levels here (its offsets scaled by 255): the
// program's divisions by 255 and product by 255 are left out, which moves a
// level only where it lies within a few units in the last place of a half.
// The way for processors without AVX2 and FMA, and for the end of a row.
__attribute__((optimize("O3"))) void GradeRow(const uint8_t* __restrict in, uint8_t* __restrict out, int w,
                                              const float* __restrict m) {
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    U8 px;
    std::memcpy(&px, in + 4 * x, sizeof(px));
    const F8 r = __builtin_convertvector((I8)(px & 0xFFu), F8);
    const F8 g = __builtin_convertvector((I8)((px >> 8) & 0xFFu), F8);
    const F8 b = __builtin_convertvector((I8)((px >> 16) & 0xFFu), F8);
    I8 o[3];
    for (int i = 0; i < 3; ++i) {
      F8 v = m[4 * i] * r + m[4 * i + 1] * g + m[4 * i + 2] * b + m[4 * i + 3];
      v = v > 0.0f ? v : 0.0f;
      v = v < 255.0f ? v : 255.0f;
      o[i] = __builtin_convertvector(v + kRound - kRound, I8);
    }
    const U8 res = (U8)o[0] | ((U8)o[1] << 8) | ((U8)o[2] << 16) | (px & 0xFF000000u);
    std::memcpy(out + 4 * x, &res, sizeof(res));
  }
  for (; x < w; ++x) {
    const float r = (float)in[4 * x], g = (float)in[4 * x + 1], b = (float)in[4 * x + 2];
    for (int i = 0; i < 3; ++i) {
      float v = Apply(m + 4 * i, r, g, b);
      v = v > 0.0f ? v : 0.0f;
      v = v < 255.0f ? v : 255.0f;
      out[4 * x + i] = (uint8_t)(int32_t)(v + kRound - kRound);
    }
    out[4 * x + 3] = in[4 * x + 3];
  }
}

#if defined(__x86_64__)
// GradeRow for processors with AVX2 and FMA: the bytes of each channel
// taken out by a shuffle, the map by fused products, each level rounded to
// the nearest (ties to even) by the conversion itself, and clamped below 0
// by the saturating packs that put the pixels together again.
__attribute__((target("avx2,fma"))) void GradeRowAvx2(const uint8_t* __restrict in, uint8_t* __restrict out, int w,
                                                      const float* __restrict m) {
  const __m256i takeR = _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1, -1, 4,
                                         -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
  const __m256i takeG = _mm256_add_epi8(takeR, _mm256_set1_epi32(1));
  const __m256i takeB = _mm256_add_epi8(takeR, _mm256_set1_epi32(2));
  // After the packs each half holds four pixels as R0-3, G0-3, B0-3, A0-3.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256 top = _mm256_set1_ps(255.0f);
  __m256 k[12];
  for (int i = 0; i < 12; ++i) k[i] = _mm256_set1_ps(m[i]);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i px = _mm256_loadu_si256((const __m256i*)(in + 4 * x));
    const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, takeR));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, takeG));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, takeB));
    __m256i o[3];
    for (int i = 0; i < 3; ++i) {
      const __m256 v = _mm256_fmadd_ps(
          k[4 * i], r, _mm256_fmadd_ps(k[4 * i + 1], g, _mm256_fmadd_ps(k[4 * i + 2], b, k[4 * i + 3])));
      // Above the int range the conversion gives its lowest value, so the
      // top is clamped first; anything below 0 (or not a number) packs to 0.
      o[i] = _mm256_cvtps_epi32(_mm256_min_ps(v, top));
    }
    const __m256i rg = _mm256_packs_epi32(o[0], o[1]);
    const __m256i ba = _mm256_packs_epi32(o[2], _mm256_srli_epi32(px, 24));
    _mm256_storeu_si256((__m256i*)(out + 4 * x), _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), interleave));
  }
  if (x < w) GradeRow(in + 4 * x, out + 4 * x, w - x, m);
}
#endif

using RowGrader = void (*)(const uint8_t*, uint8_t*, int, const float*);

// The row grader for this processor.
RowGrader PickGradeRow() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return GradeRowAvx2;
#endif
  return GradeRow;
}

// One row graded by the first map, then by the tone maps weighted by the
// graded luminance.
void GradeRowTones(const uint8_t* in, uint8_t* out, int w, const BasicCCMaps& maps) {
  for (int x = 0; x < w; ++x) {
    const float r = (float)in[4 * x] * (1.0f / 255.0f), g = (float)in[4 * x + 1] * (1.0f / 255.0f),
                b = (float)in[4 * x + 2] * (1.0f / 255.0f);
    float c[3];
    for (int i = 0; i < 3; ++i) c[i] = Apply(maps.rows[i], r, g, b);
    const float l = Clamp01(c[0] * kW[0] + c[1] * kW[1] + c[2] * kW[2]);
    const float ws = 1.0f - SmoothStep(0.0f, 0.5f, l), wh = SmoothStep(0.5f, 1.0f, l);
    const float wm = 1.0f - ws - wh;
    for (int i = 0; i < 3; ++i)
      out[4 * x + i] =
          Level(ws * Apply(maps.rows[3 + i], c[0], c[1], c[2]) + wh * Apply(maps.rows[6 + i], c[0], c[1], c[2]) +
                wm * Apply(maps.rows[9 + i], c[0], c[1], c[2]));
    out[4 * x + 3] = in[4 * x + 3];
  }
}

}  // namespace

BasicCCMaps BasicCCMapsOf(const float sets[4][kBasicCCValues]) {
  BasicCCMaps maps;
  for (int k = 0; k < 4; ++k) {
    const float* v = sets[k];
    const float sat = v[0], con = v[1], bh = v[2], bs = v[3], mg = v[4], mo = v[8];
    const float gain[3] = {v[5], v[6], v[7]}, offset[3] = {v[9], v[10], v[11]};
    // s = sat I + (1 - sat) (each row the luminance weights).
    float s[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s[i][j] = sat * (i == j ? 1.0f : 0.0f) + (1.0f - sat) * kW[j];
    float tint[3];
    const float turn[3] = {0.0f, 4.0f, 2.0f};
    for (int i = 0; i < 3; ++i) tint[i] = Clamp01(std::fabs(Mod(bh / 60.0f + turn[i], 6.0f) - 3.0f) - 1.0f);
    const float tintLuma = tint[0] * kW[0] + tint[1] * kW[1] + tint[2] * kW[2];
    float u[3];
    for (int j = 0; j < 3; ++j) u[j] = con * (mo + offset[j]) + (0.5f - 0.5f * con);
    for (int i = 0; i < 3; ++i) {
      float* row = maps.rows[3 * k + i];
      float off = 0.0f;
      for (int j = 0; j < 3; ++j) {
        row[j] = s[i][j] * (con * (mg * gain[j]));
        off += s[i][j] * u[j];
      }
      row[3] = off + bs * (tint[i] - tintLuma);
    }
  }
  return maps;
}

void BasicCCRgba8(const uint8_t* src, uint8_t* dst, int w, int h, const BasicCCMaps& maps, bool tones, int threads,
                  bool plain) {
  if (w <= 0 || h <= 0) return;
  const size_t n = (size_t)4 * w;
  const int workers = std::max(1, std::min({threads, h / 32, 16}));
  // The first map on levels: its offsets in levels too.
  float levels[3][4];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) levels[i][j] = maps.rows[i][j];
    levels[i][3] = maps.rows[i][3] * 255.0f;
  }
  static const RowGrader best = PickGradeRow();
  const RowGrader grade = plain ? GradeRow : best;
  RunSplitWork(workers, [&](int t) {
    for (int y = (int)((int64_t)h * t / workers), end = (int)((int64_t)h * (t + 1) / workers); y < end; ++y) {
      if (tones)
        GradeRowTones(src + (size_t)y * n, dst + (size_t)y * n, w, maps);
      else
        grade(src + (size_t)y * n, dst + (size_t)y * n, w, &levels[0][0]);
    }
  });
}

}  // namespace qor_effect
