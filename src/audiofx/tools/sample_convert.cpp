/*
 * Converts samples between 16-bit integers, floats around -1..1 and the internal 32-bit integers
 * at 16-bit scale. It also splits interleaved stereo into two planes and joins them back. Bulk
 * loops handle four samples per pass, with a scalar tail for the rest. Float input saturates
 * through the saturate helpers, and integer output to 16 bits is clipped.
 */
#include "audiofx/tools/sample_convert.h"

int32_t saturate_float_to_s32(float value) {
  // NaN is the only value that compares unequal to itself.
  if (!(value == value)) return 0;
  // 2147483648.0f is exactly 2^31. The largest float below it fits int32, so the truncating cast
  // is always in range.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return (int32_t)value;
}

int32_t saturate_double_to_s32(double value) {
  if (!(value == value)) return 0;
  // 2147483647.0 is exact in double, so everything from INT32_MAX upward saturates and the cast
  // below stays in range.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return (int32_t)value;
}

void convert_s16_to_s32(const int16_t* source, int32_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    destination[i] = source[i];
    destination[i + 1] = source[i + 1];
    destination[i + 2] = source[i + 2];
    destination[i + 3] = source[i + 3];
  }
  for (; i < count; i++) destination[i] = source[i];
}

void convert_f32_to_s32(const float* source, int32_t* destination, size_t count) {
  // Example: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5, truncated to 16383. 32767
  // converted to float and back gives 32766.
  const float scale = 32767.0f;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    destination[i] = saturate_float_to_s32(source[i] * scale);
    destination[i + 1] = saturate_float_to_s32(source[i + 1] * scale);
    destination[i + 2] = saturate_float_to_s32(source[i + 2] * scale);
    destination[i + 3] = saturate_float_to_s32(source[i + 3] * scale);
  }
  for (; i < count; i++) destination[i] = saturate_float_to_s32(source[i] * scale);
}

static inline int16_t clip_s16(int32_t x) {
  if (x > 32767) return 32767;
  if (x < -32768) return -32768;
  return (int16_t)x;
}

void convert_s32_to_s16(const int32_t* source, int16_t* destination, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    destination[i] = clip_s16(source[i]);
    destination[i + 1] = clip_s16(source[i + 1]);
    destination[i + 2] = clip_s16(source[i + 2]);
    destination[i + 3] = clip_s16(source[i + 3]);
  }
  for (; i < count; i++) destination[i] = clip_s16(source[i]);
}

void convert_s32_to_f32(const int32_t* source, float* destination, size_t count) {
  // Exactly 2^-15, that is 1/32768. Example: -32768 gives -1.0 and 16384 gives 0.5.
  const float scale = 3.0517578125e-05f;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    destination[i] = (float)source[i] * scale;
    destination[i + 1] = (float)source[i + 1] * scale;
    destination[i + 2] = (float)source[i + 2] * scale;
    destination[i + 3] = (float)source[i + 3] * scale;
  }
  for (; i < count; i++) destination[i] = (float)source[i] * scale;
}

// destination holds 2 * frames values, with left at even and right at odd positions.
void interleave_s32(size_t frames, const int32_t* left, const int32_t* right, int32_t* destination) {
  for (size_t i = 0; i < frames; i++) {
    destination[2 * i] = left[i];
    destination[2 * i + 1] = right[i];
  }
}

void deinterleave_s32(size_t frames, const int32_t* source, int32_t* left, int32_t* right) {
  for (size_t i = 0; i < frames; i++) {
    left[i] = source[2 * i];
    right[i] = source[2 * i + 1];
  }
}
