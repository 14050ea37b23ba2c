#include "item/ItemMattingRows.h"

#include <algorithm>

#include "core/ThreadWork.h"

namespace {

// A level 0..255 as a 0..1 value: three times the level by 1 / 765 is the
// level over 255 correctly rounded for every level, as a division gives it,
// at the cost of two multiplications.
constexpr float kThirdOfLevel = 1.0f / 765.0f;

// Each loop runs over a whole row of floats so that the compiler vectorizes
// it; a clone for AVX2 is picked at run time where the processor has it.
// The file is built with -O3, -fno-trapping-math (the clamps become
// vector min and max), -fno-math-errno (the square root a vector one) and
// -ffp-contract=off: products and sums stay separate operations, as the
// programs write them.

// One RGBA row's red, green and blue as 0..1 values (a level over 255, as a
// texel fetch gives it) into three rows with `pad` copies of the end values
// on each side: the kernel's clamp to the edge.
__attribute__((target_clones("avx2", "default"))) void LoadPlanes(const uint8_t* __restrict row, int32_t w, int32_t pad,
                                                                  float* __restrict r, float* __restrict g,
                                                                  float* __restrict b) {
  float* rr = r + pad;
  float* gg = g + pad;
  float* bb = b + pad;
  for (int32_t x = 0; x < w; ++x) {
    rr[x] = (float)row[4 * x] * 3.0f * kThirdOfLevel;
    gg[x] = (float)row[4 * x + 1] * 3.0f * kThirdOfLevel;
    bb[x] = (float)row[4 * x + 2] * 3.0f * kThirdOfLevel;
  }
  for (int32_t i = 0; i < pad; ++i) {
    r[i] = rr[0];
    g[i] = gg[0];
    b[i] = bb[0];
    rr[w + i] = rr[w - 1];
    gg[w + i] = gg[w - 1];
    bb[w + i] = bb[w - 1];
  }
}

// The kernel's first term: the centre texel times its weight.
__attribute__((target_clones("avx2", "default"))) void KernelStart(float* __restrict s, const float* __restrict centre,
                                                                   float k, int32_t w) {
  for (int32_t x = 0; x < w; ++x) s[x] = centre[x] * k;
}

// The kernel's terms j texels after and before the centre, added in that
// order as the program's loop adds them.
__attribute__((target_clones("avx2", "default"))) void KernelStep(float* __restrict s, const float* __restrict after,
                                                                  float ka, const float* __restrict before, float kb,
                                                                  int32_t w) {
  for (int32_t x = 0; x < w; ++x) s[x] = (s[x] + after[x] * ka) + before[x] * kb;
}

// Rounds 0..1 values to the nearest of 256 levels and back to 0..1, as the
// RGBA8 texture between the passes stores and a texel fetch reads them.
__attribute__((target_clones("avx2", "default"))) void RoundToLevels(float* __restrict s, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    const float v = s[x] > 0.0f ? (s[x] < 1.0f ? s[x] : 1.0f) : 0.0f;
    s[x] = (float)(int32_t)(v * 255.0f + 0.5f) * 3.0f * kThirdOfLevel;
  }
}

// The key's values that stay the same over a frame.
struct KeyConsts {
  float kr, kg, kb;  // the key colour
  float keyCb, keyCr;
  float keyDot;        // the key's dot product with itself, at least 0.0001
  float edge0, edge1;  // the smoothstep's ends
  float mr, mg, mb;    // the mask colour
};

// One output row: the vertically summed blur (sr, sg, sb) rounded to 8
// bits, its chroma distance to the key's, the mask m from the smoothstep
// rounded to 8 bits, the key colour's spill taken out of the picture's
// colour in proportion to 1 - m (none where m is 1), the mix with the mask
// colour by m and alpha times m, each channel rounded to a level.
__attribute__((target_clones("avx2", "default"))) void KeyRow(const float* __restrict sr, const float* __restrict sg,
                                                              const float* __restrict sb, const uint8_t* __restrict in,
                                                              uint8_t* __restrict out, int32_t w, KeyConsts k) {
  const float span = k.edge1 - k.edge0;
  for (int32_t x = 0; x < w; ++x) {
    const float vr = sr[x] > 0.0f ? (sr[x] < 1.0f ? sr[x] : 1.0f) : 0.0f;
    const float vg = sg[x] > 0.0f ? (sg[x] < 1.0f ? sg[x] : 1.0f) : 0.0f;
    const float vb = sb[x] > 0.0f ? (sb[x] < 1.0f ? sb[x] : 1.0f) : 0.0f;
    const float r = (float)(int32_t)(vr * 255.0f + 0.5f) * 3.0f * kThirdOfLevel;
    const float g = (float)(int32_t)(vg * 255.0f + 0.5f) * 3.0f * kThirdOfLevel;
    const float b = (float)(int32_t)(vb * 255.0f + 0.5f) * 3.0f * kThirdOfLevel;
    const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
    const float dcb = (b - luma) * 0.565f - k.keyCb;
    const float dcr = (r - luma) * 0.713f - k.keyCr;
    const float d = __builtin_sqrtf(dcb * dcb + dcr * dcr);
    const float q = (d - k.edge0) / span;
    const float t = q > 0.0f ? (q < 1.0f ? q : 1.0f) : 0.0f;
    float m = t * t * (3.0f - 2.0f * t);
    m = (float)(int32_t)(m * 255.0f + 0.5f) * 3.0f * kThirdOfLevel;

    const float cr = (float)in[4 * x] * 3.0f * kThirdOfLevel;
    const float cg = (float)in[4 * x + 1] * 3.0f * kThirdOfLevel;
    const float cb = (float)in[4 * x + 2] * 3.0f * kThirdOfLevel;
    const float ca = (float)in[4 * x + 3] * 3.0f * kThirdOfLevel;
    // Where m is 1, 1 - m makes the spill 0 and the colour stays as it is,
    // as the program's test of m < 1 leaves it.
    const float over = (cr * k.kr + cg * k.kg + cb * k.kb) / k.keyDot - 0.5f;
    const float spill = (over > 0.0f ? over : 0.0f) * (1.0f - m);
    float o[3] = {cr - k.kr * spill, cg - k.kg * spill, cb - k.kb * spill};
    const float n = 1.0f - m;
    const float mask[3] = {k.mr, k.mg, k.mb};
    for (int c = 0; c < 3; ++c) {
      const float v = o[c] > 0.0f ? (o[c] < 1.0f ? o[c] : 1.0f) : 0.0f;
      // mix(maskColor, rgb, m); both ends lie in 0..1.
      out[4 * x + c] = (uint8_t)(int32_t)((mask[c] * n + v * m) * 255.0f + 0.5f);
    }
    out[4 * x + 3] = (uint8_t)(int32_t)(ca * m * 255.0f + 0.5f);
  }
}

}  // namespace

void CMattingRows::Run(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const Params& p, int32_t threads) {
  if (w <= 0 || h <= 0) return;
  threads = std::max(1, std::min(threads, h));
  if ((int32_t)scratch.size() < threads) scratch.resize(threads);
  RunSplitWork(threads,
               [&](int32_t t) { RunRows(in, out, w, h, p, h * t / threads, h * (t + 1) / threads, scratch[t]); });
}

void CMattingRows::RunRows(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const Params& p, int32_t y0,
                           int32_t y1, std::vector<float>& buf) const {
  if (y0 >= y1) return;
  const int32_t rx = std::min(std::max(p.radiusX, 0), (int32_t)kMaxKernel);
  const int32_t ry = std::min(std::max(p.radiusY, 0), (int32_t)kMaxKernel);
  const float* kx = p.kernelX + kMaxKernel;
  const float* ky = p.kernelY + kMaxKernel;
  // The rows of the horizontal pass are kept for the last 2 ry + 1 picture
  // rows, the reach of the vertical kernel; a thread works out the few rows
  // around its stripe that a neighbour works out too.
  const int32_t slots = 2 * ry + 1;
  const size_t pw = (size_t)w + 2 * rx;
  const size_t need = 3 * pw + ((size_t)slots + 1) * 3 * w;
  if (buf.size() < need) buf.resize(need);
  float* padded[3] = {buf.data(), buf.data() + pw, buf.data() + 2 * pw};
  float* ring = buf.data() + 3 * pw;
  float* sum = ring + (size_t)slots * 3 * w;
  auto mid = [&](int32_t row, int c) {
    row = std::min(std::max(row, 0), h - 1);
    return ring + ((size_t)(row % slots) * 3 + c) * w;
  };

  KeyConsts k;
  k.kr = p.key[0];
  k.kg = p.key[1];
  k.kb = p.key[2];
  const float keyLuma = 0.299f * k.kr + 0.587f * k.kg + 0.114f * k.kb;
  k.keyCb = (k.kb - keyLuma) * 0.565f;
  k.keyCr = (k.kr - keyLuma) * 0.713f;
  k.keyDot = std::max(k.kr * k.kr + k.kg * k.kg + k.kb * k.kb, 0.0001f);
  k.edge0 = p.tolerance;
  k.edge1 = p.tolerance + std::max(p.softness, 0.0001f);
  k.mr = p.maskColor[0];
  k.mg = p.maskColor[1];
  k.mb = p.maskColor[2];

  int32_t next = std::max(0, y0 - ry);  // the next row of the horizontal pass
  for (int32_t y = y0; y < y1; ++y) {
    for (const int32_t last = std::min(h - 1, y + ry); next <= last; ++next) {
      LoadPlanes(in + (size_t)next * w * 4, w, rx, padded[0], padded[1], padded[2]);
      for (int c = 0; c < 3; ++c) {
        float* s = mid(next, c);
        const float* centre = padded[c] + rx;
        KernelStart(s, centre, kx[0], w);
        for (int32_t j = 1; j <= rx; ++j) KernelStep(s, centre + j, kx[j], centre - j, kx[-j], w);
        RoundToLevels(s, w);
      }
    }
    for (int c = 0; c < 3; ++c) {
      float* s = sum + (size_t)c * w;
      KernelStart(s, mid(y, c), ky[0], w);
      for (int32_t j = 1; j <= ry; ++j) KernelStep(s, mid(y + j, c), ky[j], mid(y - j, c), ky[-j], w);
    }
    KeyRow(sum, sum + w, sum + 2 * (size_t)w, in + (size_t)y * w * 4, out + (size_t)y * w * 4, w, k);
  }
}
