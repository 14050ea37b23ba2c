// The sharpen layer's unsharp mask over whole texels done in plain code,
// for contexts that draw on the processor (see EffectGaussianRows.h for
// why). It computes what the whole-texel sharpen program computes: each
// colour level plus amount times its difference from the mean of the 3 x 3
// texels k apart around it (coordinates clamped to the picture), clamped
// and rounded to 8 bits; alpha kept. The box is summed over levels as whole
// numbers, so a result within rounding of a half level can round the other
// way than on the GPU.
#pragma once
#include <cstdint>

namespace qor_effect {

// Sharpens the w x h RGBA picture `src` into `dst` (rows of 4 w bytes, no
// gap, another buffer), the rows split over up to `threads` threads that
// have all ended on return.
void SharpenRgba8(const uint8_t* src, uint8_t* dst, int w, int h, int k, float amount, int threads);

}  // namespace qor_effect
