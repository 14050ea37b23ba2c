// The basic colour correction ("basicCC") of an RGBA8 picture done in plain
// code, for contexts that draw on the processor (see EffectGaussianRows.h
// for why). It computes what the basicCC programs compute: each set of
// twelve values turned into an affine map of the colour as the vertex stage
// does, the whole picture graded by the first, and with processTones the
// shadows, mid-tones and highlights graded by the other three, weighted by
// the graded luminance; the result clamped and rounded to 8 bits, alpha
// kept. Single precision throughout, with the programs' order of products
// and sums; without tones the map works on levels (0..255, its offsets
// scaled to match) rather than on 0..1. A level within a few units in the
// last place of a half can round the other way than on the GPU.
#pragma once
#include <cstdint>

namespace qor_effect {

// The twelve values of one set, in the programs' order: saturation,
// contrast, balance hue (degrees), balance strength, main gain, red, green
// and blue gains, main offset, red, green and blue offsets.
constexpr int kBasicCCValues = 12;

// The affine maps of the four sets (whole picture, shadows, highlights,
// mid-tones): three rows of (red, green, blue, offset) each, as the vertex
// stage passes them on.
struct BasicCCMaps {
  float rows[12][4];
};
BasicCCMaps BasicCCMapsOf(const float sets[4][kBasicCCValues]);

// Grades the w x h RGBA picture `src` into `dst` (rows of 4 w bytes, no
// gap, another buffer), the rows split over up to `threads` threads that
// have all ended on return. Without tones the rows go through AVX2 and fused
// products where the processor has them (a product and a sum rounded once
// instead of twice), unless `plain` asks for the portable way.
void BasicCCRgba8(const uint8_t* src, uint8_t* dst, int w, int h, const BasicCCMaps& maps, bool tones, int threads,
                  bool plain = false);

}  // namespace qor_effect
