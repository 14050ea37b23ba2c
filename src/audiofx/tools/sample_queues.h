// The two sample queues (input and output, 32-bit samples) and the lock that
// the chain and each filter keep between send and receive.
#pragma once

#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/sdl_mutex.h"

// Makes both queues and the lock; false when one of them could not be made
// (whatever was made is left for sample_queues_free).
bool sample_queues_create(audio_fifo** input, audio_fifo** output, sdl_mutex** lock);
// Frees the queues and the lock and clears the pointers; NULLs are skipped.
void sample_queues_free(audio_fifo** input, audio_fifo** output, sdl_mutex** lock);
