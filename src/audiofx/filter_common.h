// Small pieces the filters share: the channel rule, option clamping, the
// number-list reading of option strings, and the block and flush scaffolding
// around each filter's own processing.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/sdl_mutex.h"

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

// Runs the queued input through `process` in blocks of whole frames of at
// most `max_block` samples read into `buffer`, and appends what each block
// gives to the output queue. `process` (int32_t* samples, int32_t count)
// works in place and returns the samples it produced at the block's front,
// or a negative error. A block is always a multiple of `channels` samples
// (whole frames), so a stream is consumed to its last frame. 0, or the
// first error.
template <typename Process>
int32_t filter_run_blocks(audio_fifo* input, audio_fifo* output, int32_t* buffer, int32_t max_block, int32_t channels,
                          Process process) {
  const int32_t frame = channels > 0 ? channels : 1;
  for (;;) {
    int32_t block = audio_fifo_size(input);
    if (block > max_block) block = max_block;
    block -= block % frame;
    if (block <= 0) return 0;
    const int32_t got = audio_fifo_read(input, buffer, block);
    if (got <= 0) return 0;
    const int32_t produced = process(buffer, got);
    if (produced < 0) return produced;
    if (produced > 0 && audio_fifo_write(output, buffer, produced) < 0) return AE_ERROR_MEMORY;
  }
}

// The identity step: a block passes unchanged.
inline int32_t filter_pass(int32_t*, int32_t count) { return count; }

// The receive of a filter that works block by block: under the lock the
// queued input goes through `process` (see filter_run_blocks, the caller's
// buffer serving as the block), then up to `count` samples are read from
// the output queue. The samples read, or the error.
template <typename Process>
int32_t filter_receive_blocks(audio_fifo* input, audio_fifo* output, sdl_mutex* lock, int32_t* buffer, int32_t count,
                              int32_t channels, Process process) {
  sdl_mutex_lock(lock);
  const int32_t result = filter_run_blocks(input, output, buffer, count, channels, process);
  sdl_mutex_unlock(lock);
  if (result < 0) return result;
  return audio_fifo_read(output, buffer, count);
}

// Moves everything queued in `input` to the end of `output` unchanged: the
// step of a filter that passes audio through. The samples moved, or
// AE_ERROR_MEMORY when the output cannot grow (the input then stays).
inline int32_t filter_move_queued(audio_fifo* input, audio_fifo* output) {
  const int n = audio_fifo_size(input);
  if (n <= 0) return 0;
  if (audio_fifo_write(output, audio_fifo_peek(input), n) < 0) return AE_ERROR_MEMORY;
  audio_fifo_read(input, NULL, n);
  return n;
}

// The receive of a filter that works on what it holds while `active` and
// passes audio through otherwise: under the lock `process` () runs, or the
// queued input moves to the output unchanged (its frames added to
// *passed_frames when given); then up to `count` samples are read from the
// output queue. The samples read, or the error.
template <typename Flag, typename Process>
int32_t filter_receive_or_pass(audio_fifo* input, audio_fifo* output, sdl_mutex* lock, const Flag& active,
                               int32_t* buffer, int32_t count, uint64_t channels, uint64_t* passed_frames,
                               Process process) {
  sdl_mutex_lock(lock);
  int32_t result;
  if (active) {
    result = process();
  } else {
    result = filter_move_queued(input, output);
    if (result > 0 && passed_frames && channels) *passed_frames += (uint64_t)result / channels;
  }
  sdl_mutex_unlock(lock);
  if (result < 0) return result;
  return audio_fifo_read(output, buffer, count);
}

// Appends `samples` zero samples to a queue. false when it cannot grow.
inline bool filter_append_silence(audio_fifo* fifo, int64_t samples) {
  if (samples <= 0) return true;
  if (samples > 0x7fffffff) return false;
  void* room = audio_fifo_reserve(fifo, (int)samples);
  if (!room) return false;
  memset(room, 0, (size_t)samples * sizeof(int32_t));
  return true;
}

// The flush of a filter that holds input back until it has enough for a
// step: silence is fed behind the held input, `step` samples at a time,
// and `process` () runs after each, until the output queue holds `owed`
// samples (or `max_steps` rounds have run, 0 for no bound); the output
// queue is then cut to exactly `owed`, so the filter hands out what it owes
// and no more. True when the output reached `owed`.
template <typename Process>
bool filter_flush_owed(audio_fifo* input, audio_fifo* output, int64_t owed, int64_t step, uint64_t max_steps,
                       Process process) {
  if (owed <= 0 || step <= 0) return true;
  uint64_t rounds = 0;
  while ((int64_t)audio_fifo_size(output) < owed) {
    if (max_steps && ++rounds > max_steps) break;
    if (!filter_append_silence(input, step)) break;
    if (process() < 0) break;
  }
  const bool reached = (int64_t)audio_fifo_size(output) >= owed;
  if (reached) audio_fifo_set_size(output, (int)owed);
  return reached;
}
