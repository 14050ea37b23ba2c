// The mask's feather blur worked out in plain code, for contexts whose
// renderer runs shaders on the processor: there the two blur passes cost far
// more than the same sums done over whole rows here.
//
// It gives what the two passes of the blur program give (see
// kShaderGaussianBlurFrag and CItemMask::Draw): a horizontal pass from the
// w x h mask into an RGBA8 texture of bw x bh, then a vertical pass into
// another of that size. Each output pixel of a pass reads the input with
// linear filtering, clamped to the edge, at its own texture coordinate plus
// an offset of i picture pixels for i = -radius, -radius + step, ... up to
// radius, weighted exp(-i^2 / (2 sigma^2)), sigma = (2 radius + 1) / 5, and
// normalised; the quad maps the output upside down onto the input, so each
// pass mirrors the rows and the two together keep them. Only the red
// channel is worked out: the composite reads nothing else.
#pragma once
#include <cstdint>
#include <vector>

class CMaskFeatherBlur {
 public:
  // Works out the plan for the sizes, the radius and the step (kept while
  // they stay the same).
  void Plan(int32_t w, int32_t h, int32_t bw, int32_t bh, int32_t radius, int32_t step);
  // The mask rows the horizontal pass reads, ascending (row 0 the texture's
  // first), for the last Plan.
  const std::vector<int32_t>& MaskRows() const { return maskRows; }
  // rows: per mask row of the last Plan, its w RGBA pixels (red first); only
  // the rows of MaskRows are read. out: bw x bh bytes, row 0 the texture's
  // first.
  void Run(const std::vector<const uint8_t*>& rows, uint8_t* out);

 private:
  // One output row of the horizontal pass: the two mask rows it reads and
  // the weight of the second.
  struct RowPair {
    int32_t r0, r1;
    float f;
  };
  // The mid rows one output row of the vertical pass sums, with weights.
  struct RowSum {
    int32_t first = 0;          // first mid row
    std::vector<float> weight;  // one a mid row from `first` on
  };

  int32_t planW = -1, planH = -1, planBw = -1, planBh = -1, planRadius = -1, planStep = -1;
  int32_t pad = 0;                 // values repeated at each end of a padded row
  std::vector<int32_t> tapOffset;  // i of each tap (picture pixels)
  std::vector<float> tapWeight;    // normalised weight of each tap
  std::vector<int32_t> colFirst;   // per mid column: first padded-row index of its bilinear pair
  std::vector<float> colFrac;      // per mid column: weight of the second of the pair
  std::vector<RowPair> rowPairs;   // per mid row
  std::vector<RowSum> rowSums;     // per output row
  std::vector<int32_t> maskRows;
  std::vector<float> padded, sums, acc;
  std::vector<int32_t> offsets;
  std::vector<float> mid;  // the horizontal pass's result, bw x bh whole levels
};

// The mask's composite worked out in plain code, for the same contexts: each
// pixel of a w x h picture keeps its colour and takes as alpha the smaller
// of its own and the blurred mask's (bw x bh levels), read with linear
// filtering, clamped to the edge, at the pixel's centre. The composite
// program reads the picture and the mask at the same coordinate, so row y of
// the output is row y of the picture. The filter works on whole levels in
// floating point, along the row and then between the rows, rounded once at
// the end, as the software renderer's sampler does for this program.
class CMaskComposite {
 public:
  // Works out the texel pairs and weights for the sizes (kept while they
  // stay the same).
  void Plan(int32_t w, int32_t h, int32_t bw, int32_t bh);
  // video, out: w x h RGBA rows, row 0 the texture's first; mask: bw x bh
  // bytes. Rows are split over up to `threads` threads, all joined before
  // it returns.
  void Run(const uint8_t* video, const uint8_t* mask, uint8_t* out, int32_t threads) const;

 private:
  void RunRows(const uint8_t* video, const uint8_t* mask, uint8_t* out, int32_t y0, int32_t y1) const;

  int32_t planW = -1, planH = -1, planBw = -1, planBh = -1;
  std::vector<int32_t> col0, col1;
  std::vector<float> colW;  // per output column: the two mask columns and the second's weight
  std::vector<int32_t> row0, row1;
  std::vector<float> rowW;  // per output row: the two mask rows and the second's weight
};
