// The merge of a track done in plain code on 8-bit RGBA rows: the blend of
// the track's result over the picture below by a blend mode, composited
// source-over, then the background colour and the mix with the unprocessed
// picture, in the order and float arithmetic of the merge programs, each
// step's result rounded to 8-bit levels as the programs' textures hold it.
#pragma once
#include <cstdint>
#include <vector>

namespace qor_effect {

struct MergeRowsParam {
  int32_t mode = 0;        // blend-mode value (-1 "none" .. 14)
  bool mixSource = false;  // mix with the unprocessed picture inside the video rectangle
  float intensity = 1.0f;  // share of the effect in that mix
  float videoLeft = 0.0f, videoRight = 1.0f, videoTop = 0.0f, videoBottom = 1.0f;
  bool hasBgColor = false;
  float bgColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool opaque = false;  // alpha written as 1 (the caller makes the frame opaque after)
};

// Whether MergeRows reproduces the blend program for `mode`: the modes of
// one line of arithmetic ("none", "normal", "add", "screen", "multiply",
// "darken", "lighten", "difference", "subtract", "exclusion"). The others
// (with divisions, roots or thresholds on sums) stay with the program.
bool MergeRowsHandles(int32_t mode);

class EffectMergeRows {
 public:
  // out = the merge of `result` over `below` (null: a transparent picture)
  // with `source` the unprocessed picture (read only with p.mixSource);
  // w x h pictures of RGBA bytes, rows in the textures' order (row 0 the
  // top of the picture in the programs' coordinates). Rows are split over
  // `threads` threads.
  void Run(const uint8_t* result, const uint8_t* below, const uint8_t* source, uint8_t* out, int32_t w, int32_t h,
           const MergeRowsParam& p, int32_t threads);

 private:
  // Per thread, kept between frames: channel rows and a row of packed words.
  std::vector<std::vector<float>> m_scratch;
  std::vector<std::vector<uint32_t>> m_words;
};

}  // namespace qor_effect
