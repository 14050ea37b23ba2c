// The record behind an engine handle. Only the engine's own code and its
// tests look inside; callers hold it as an opaque pointer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audiofx/audio_effect_chain.h"
#include "audiofx/audio_effect_engine.h"
#include "audiofx/sox-resample/sox_resample.h"

struct engine_context {
  engine_audio_format input;
  engine_audio_format output;
  char* json_text;  // last engine_get_json_parameters text
  audio_effect_chain* chain_context;
  int32_t* work;             // conversion buffer, internal samples
  size_t work_capacity;      // samples
  sox_resample* resample;    // only when input and output differ
  void* resample_buffer;     // resampled frames in the output format
  size_t resample_capacity;  // frames
  size_t resample_estimate;  // frames estimated for the last send
};
