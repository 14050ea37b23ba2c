/*
 * Creates and frees the pair of queues with 4-byte elements and the lock each filter keeps. All
 * three are attempted even after one fails, so sample_queues_free can release whichever exist.
 */
#include "audiofx/tools/sample_queues.h"

bool sample_queues_create(audio_fifo** input, audio_fifo** output, sdl_mutex** lock) {
  *input = audio_fifo_create(4);
  *output = audio_fifo_create(4);
  *lock = sdl_mutex_create();
  return *input && *output && *lock;
}

void sample_queues_free(audio_fifo** input, audio_fifo** output, sdl_mutex** lock) {
  audio_fifo_free(input);
  audio_fifo_free(output);
  sdl_mutex_destroy(lock);
}
