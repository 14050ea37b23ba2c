// The colour cut-out worked out in plain code, for contexts whose renderer
// runs shaders on the processor: there its two full-frame programs cost
// several times what the same sums cost over whole rows here.
//
// It computes what the two programs of CItemVideoMatting draw when the
// picture, the work textures and the pass's pixels all have one size: the
// horizontal kernel over whole texels, clamped to the edge, rounded to 8
// bits as the RGBA8 texture between the passes holds it; the vertical
// kernel over those levels, rounded to 8 bits as the program does; the key
// mask from the blurred colour's chroma distance to the key (smoothstep,
// rounded to 8 bits), the key colour's spill taken out of half-keyed
// pixels, the mix with the mask colour and alpha times the mask, rounded to
// 8 bits as the target holds it. Both programs read at the pixel's own
// texture coordinate, so row y of every stage is row y of the picture.
// Values are worked out in 0..1 units in the programs' order of terms; the
// renderer's own conversions and sums may differ in the last place, which
// moves a level where a value lands on a half level.
//
// Only the blurred colour's rgb is worked out: the key reads nothing else.
#pragma once
#include <cstdint>
#include <vector>

class CMattingRows {
 public:
  static constexpr int kMaxKernel = 16;  // texels each side

  struct Params {
    // Weights of texels -kMaxKernel .. kMaxKernel (kernel[kMaxKernel] the
    // centre) and the last texel each side with a weight, per direction.
    float kernelX[2 * kMaxKernel + 1] = {};
    int32_t radiusX = 0;
    float kernelY[2 * kMaxKernel + 1] = {};
    int32_t radiusY = 0;
    float key[3] = {0, 0, 0};  // the key colour, 0..1
    float tolerance = 0;
    float softness = 0;
    float maskColor[3] = {0, 0, 0};
  };

  // in, out: w x h RGBA rows (4 w bytes, no gap), row 0 the texture's
  // first; two different buffers. Rows are shared out over up to `threads`
  // threads (the caller's among them), which have all ended on return.
  // Working rows are kept from one call to the next.
  void Run(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const Params& p, int32_t threads);

 private:
  void RunRows(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const Params& p, int32_t y0, int32_t y1,
               std::vector<float>& scratch) const;

  std::vector<std::vector<float>> scratch;  // one per thread
};
