// Conversions between the caller's sample formats and the internal form:
// signed 32-bit integers at 16-bit scale, interleaved by channel. Counts are
// samples (one value of one channel) unless they are called frames.
#pragma once

#include <stddef.h>
#include <stdint.h>

void convert_s16_to_s32(const int16_t* source, int32_t* destination, size_t count);
// x * 32767 in single precision, saturated to the int32 range, truncated.
void convert_f32_to_s32(const float* source, int32_t* destination, size_t count);
// Saturated to -32768 .. 32767.
void convert_s32_to_s16(const int32_t* source, int16_t* destination, size_t count);
// x * 1/32768.
void convert_s32_to_f32(const int32_t* source, float* destination, size_t count);

void interleave_s32(size_t frames, const int32_t* left, const int32_t* right, int32_t* destination);
void deinterleave_s32(size_t frames, const int32_t* source, int32_t* left, int32_t* right);

// Float to int32 with saturation and truncation toward zero (NaN gives 0).
int32_t saturate_float_to_s32(float value);
int32_t saturate_double_to_s32(double value);
