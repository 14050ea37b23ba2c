// The gaussian blur of an RGBA8 picture done in plain code, for contexts
// that draw on the processor: there the packed passes run as shader code on
// the CPU and cost several times what the same sums cost here.
//
// It computes what the packed programs compute: the taps one texel apart,
// weights by the same single-precision recurrence, coordinates clamped to
// the picture, the first (horizontal) pass rounded to 8 bits as the array
// texture between the passes holds it, the second (vertical) pass rounded
// to 8 bits as the target holds it. Sums are taken over levels 0..255
// rather than 0..1 and pairs of taps the same distance away are added
// before weighing, so a sum that lands within a few units in the last place
// of a half level can round the other way than on the GPU.
#pragma once
#include <cstdint>
#include <vector>

namespace qor_effect {

// Weights w[0] .. w[taps] of the taps 0 .. taps texels from the centre for
// the standard deviation `sigma`, as GaussianWeightLines computes them, and
// their sum over both sides.
struct GaussianTapWeights {
  std::vector<float> w;
  float sum = 0.0f;
};
GaussianTapWeights GaussianWeights(float sigma, int taps);

// Blurs pictures; keeps its working rows from one call to the next so that
// a frame of the same size allocates nothing.
class GaussianRowBlur {
 public:
  // Blurs the w x h RGBA picture `src` (rows of 4 w bytes, no gap) into
  // `dst` (the same layout, another buffer) with `taps` taps a side of the
  // weights for `sigma`. The picture is cut into stripes of columns shared
  // out over up to `threads` threads (the caller's among them), which have
  // all ended on return.
  void Run(const uint8_t* src, uint8_t* dst, int w, int h, float sigma, int taps, int threads);

 private:
  std::vector<std::vector<float>> m_scratch;  // one per thread
};

}  // namespace qor_effect
