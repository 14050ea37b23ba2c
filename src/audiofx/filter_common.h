// Small pieces the filters share: the channel rule, option clamping and the
// number-list reading of option strings.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/tools/audio_effect_log.h"

// The filters handle mono and stereo streams only.
inline bool filter_channels_supported(const audio_effect_filter_ctx* filter_ctx, const char* name) {
  if (filter_ctx->channels >= 1 && filter_ctx->channels <= 2) return true;
  AE_LOG(AE_LOG_ERROR, "%s filter supports 1 or 2 channels, not %d.", name, filter_ctx->channels);
  return false;
}

// Brings value into [low, high], logging the change at level 4.
inline void filter_clamp(float* value, float low, float high, const char* name) {
  if (*value < low) {
    AE_LOG(AE_LOG_WARNING, "parameter '%s(%g)' must be between %g and %g", name, *value, low, high);
    *value = low;
  } else if (*value > high) {
    AE_LOG(AE_LOG_WARNING, "parameter '%s(%g)' must be between %g and %g", name, *value, low, high);
    *value = high;
  }
}

// exp(dB * ln 10 / 20) in double, as float.
inline float filter_db_to_linear(float dB) { return (float)exp((double)dB * 2.302585092994046 * 0.05); }

// Reads words argv[first..argc-1] into the options in order. A word that is
// no number at all is offered to the next option; a number followed by other
// characters logs "parameter '%s' error!" and gives -1030 (earlier options
// stay stored). Words left after the last option give -1030.
inline int32_t filter_read_numbers(int32_t argc, char** argv, int32_t first, float* const* values,
                                   const char* const* names, int count) {
  int32_t word = first;
  for (int i = 0; i < count; i++) {
    if (word >= argc) return 0;
    char* end = NULL;
    double v = strtod(argv[word], &end);
    if (end == argv[word]) continue;
    if (*end != '\0') {
      AE_LOG(AE_LOG_ERROR, "parameter '%s' error!", names[i]);
      return AE_ERROR_PARAMETER;
    }
    *values[i] = (float)v;
    word++;
  }
  return word >= argc ? 0 : AE_ERROR_PARAMETER;
}
