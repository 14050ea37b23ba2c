// Queue of fixed-size elements in one growable store. Not locked: the owner
// (chain or filter) serialises its calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct audio_fifo {
  uint8_t* store;
  size_t capacity;      // bytes in the store
  size_t element_size;  // bytes per element
  size_t read_offset;   // byte offset of the first queued element
  size_t write_offset;  // byte offset just past the last queued element
} audio_fifo;

// New FIFO with an empty 16384-byte store, or NULL.
audio_fifo* audio_fifo_create(size_t element_size);
void audio_fifo_free(audio_fifo** fifo);

// Appends n elements; returns n, or -1 for a NULL FIFO or source, a negative
// count, or a store that cannot grow (the queue is then unchanged).
int audio_fifo_write(audio_fifo* fifo, const void* source, int n);
// Removes up to n elements, copying them to destination unless it is NULL;
// returns how many were removed, or -1 for a NULL FIFO.
int audio_fifo_read(audio_fifo* fifo, void* destination, int n);
// Number of queued elements (0 for NULL).
int audio_fifo_size(const audio_fifo* fifo);
// Address of the first queued element.
void* audio_fifo_peek(audio_fifo* fifo);
// Appends n elements without content and returns their address, or NULL.
void* audio_fifo_reserve(audio_fifo* fifo, int n);
// Makes exactly n elements queued, n at most the current count (cutting the
// queue back); returns 0, or -1 when n is out of range.
int audio_fifo_set_size(audio_fifo* fifo, int n);
