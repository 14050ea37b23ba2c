// The video material's conversion of a 4:2:0 frame to RGBA in plain code,
// computing what its conversion program draws on a software renderer
// (Mesa's llvmpipe): luma read texel by texel, the chroma planes (and an
// alpha plane of another size) read through the texture filter at each
// pixel's centre, the colour matrix applied and rounded once at the end.
//
// llvmpipe filters 8-bit textures in fixed point: a read position is
// rounded to 1/256 of a texel, which gives the two texels and the weight of
// the second one in 1/256; each row of the pair is mixed and rounded to a
// level, then the two rows. BuildYuvAxis works out those texels and weights
// for one axis, and the row loops mix the same way, so that the chroma each
// pixel gets is the level the program gets.
#pragma once
#include <cstdint>
#include <vector>

namespace qor_effect {

// Texels and weights of a filtered read along one axis of a texture of
// `texSize` texels at the centres of `outSize` pixels covering it: texel
// `first[i]` mixed with `second[i]` by `weight[i]` / 256 (edges clamped).
// A nearest read takes the texel under the centre, weight 0.
struct YuvAxis {
  std::vector<int32_t> first;
  std::vector<int32_t> second;
  std::vector<int16_t> weight;
  int32_t outSize = -1;
  int32_t texSize = -1;
  bool linear = false;
  // A linear read of a texture of half the size: texels j - 1 and j by 192
  // at pixel 2j, j and j + 1 by 64 at 2j + 1.
  bool halves = false;
};

// Fills `axis` for the sizes and filter; kept as it is when they are the
// ones it was built for.
void BuildYuvAxis(int32_t outSize, int32_t texSize, bool linear, YuvAxis& axis);

// One frame's conversion. The chroma planes are read as a texture of the
// axes' texSize; alpha either from a plane of the picture's size, texel by
// texel (alphaX null), or through its own axes; none gives opaque pixels.
struct YuvFrameRows {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  const uint8_t* a = nullptr;
  int32_t yStride = 0, uStride = 0, vStride = 0, aStride = 0;
  int32_t width = 0;
  int32_t height = 0;
  // The program's colour space code: 601, 2020, another one reads as 709;
  // 1 (RGB) shows the luma plane as red, as its R8 texture reads.
  int32_t matrix = 709;
  const YuvAxis* chromaX = nullptr;
  const YuvAxis* chromaY = nullptr;
  const YuvAxis* alphaX = nullptr;
  const YuvAxis* alphaY = nullptr;
  // Picture row r goes to output row height - 1 - r.
  bool flip = false;
  // width x height RGBA words, R in the low byte.
  uint32_t* out = nullptr;
};

// Picture rows [row0, row1) of `f`. `scratch` is the calling thread's own
// buffer, grown as needed.
void ConvertYuvRows(const YuvFrameRows& f, int32_t row0, int32_t row1, std::vector<int16_t>& scratch);

}  // namespace qor_effect
