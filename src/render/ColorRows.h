// The colour module's two passes worked out in plain code on 8-bit RGBA
// pictures, for contexts that draw on the processor, where a full-frame pass
// costs more than the same arithmetic done here. Each gives what its program
// draws one texel per pixel, within one level of rounding: single-precision
// arithmetic in the program's order, levels read as level / 255 and written
// rounded to the nearest level.
#pragma once
#include <cstdint>

// The colour pass's values as the program takes them (each about -1..1, 0
// leaves the picture alone), and the affine colour map they make together.
struct ColorGrade {
  float temp = 0, hue = 0, saturation = 0, bright = 0, contrast = 0;
  float highLight = 0, shadow = 0, vignette = 0;
  // Worked out by Prepare: out = mat * rgb + off, mat stored by rows.
  float mat[9] = {};
  float off[3] = {};
  // The map of temperature, brightness, hue, contrast and saturation, worked
  // out as the program's vertex stage does.
  void Prepare();
};

// The colour pass from `src` into `dst` (w x h, rows in memory order). With
// `flip`, row y of the result comes from row h - 1 - y of `src`, as when the
// pass reads the input through the module's upright mapping. Rows are split
// over `threads` threads.
void ColorGradeRgba8(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, bool flip, const ColorGrade& grade,
                     int32_t threads);

// The sharpening pass: each pixel against its four neighbours `stepX` and
// `stepY` texels away (clamped at the edges), with the same `flip` as above.
void SharpenCrossRgba8(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, bool flip, int32_t stepX, int32_t stepY,
                       float intensity, int32_t threads);
