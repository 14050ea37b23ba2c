/*
 * Keeps a queue of fixed-size elements as the byte range from read_offset to write_offset in one
 * heap store. Writing and reserving go through fifo_make_room, which either grows the store or
 * slides the unread bytes to its front. Reads only advance read_offset, so the space they free is
 * reused only by a later make_room. Peek and reserve return raw addresses into the store, which
 * hold only until the next call that may grow or move it.
 */
#include "audiofx/tools/audio_fifo.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

const size_t kInitialStore = 16384;
// Queued elements are counted in int.
const size_t kMaxElements = INT_MAX;

// Makes room for n more elements at the write offset. The store grows by
// exactly the request while little has been read from its front; otherwise
// the unread bytes move to the start first.
bool fifo_make_room(audio_fifo* fifo, size_t n) {
  size_t queued = (fifo->write_offset - fifo->read_offset) / fifo->element_size;
  // Written as a subtraction so that queued + n cannot overflow. The total must stay within
  // INT_MAX so that audio_fifo_size's int cast holds.
  if (n > kMaxElements - queued) return false;
  size_t bytes = n * fifo->element_size;
  // An empty queue rewinds both offsets, so a fully drained queue reuses its store from the start
  // without moving or growing.
  if (fifo->read_offset == fifo->write_offset) {
    fifo->read_offset = 0;
    fifo->write_offset = 0;
  }
  // Example: capacity 32768, read 20000, write 32000, request 4000 bytes. 36000 > 32768 and read >
  // 16384, so 12000 bytes move to the front and write becomes 12000. 16000 then fits. After a move
  // read_offset is 0, so any further pass grows.
  while (fifo->write_offset + bytes > fifo->capacity) {
    if (fifo->read_offset <= kInitialStore) {
      // Grows by the whole request, not only by the shortfall past capacity.
      uint8_t* grown = (uint8_t*)realloc(fifo->store, fifo->capacity + bytes);
      if (!grown) return false;
      fifo->store = grown;
      fifo->capacity += bytes;
    } else {
      size_t used = fifo->write_offset - fifo->read_offset;
      memmove(fifo->store, fifo->store + fifo->read_offset, used);
      fifo->read_offset = 0;
      fifo->write_offset = used;
    }
  }
  return true;
}

}  // namespace

audio_fifo* audio_fifo_create(size_t element_size) {
  if (element_size == 0) return NULL;
  audio_fifo* fifo = (audio_fifo*)calloc(1, sizeof(audio_fifo));
  if (!fifo) return NULL;
  fifo->store = (uint8_t*)calloc(1, kInitialStore);
  if (!fifo->store) {
    free(fifo);
    return NULL;
  }
  fifo->capacity = kInitialStore;
  fifo->element_size = element_size;
  return fifo;
}

void audio_fifo_free(audio_fifo** fifo) {
  if (!fifo || !*fifo) return;
  free((*fifo)->store);
  free(*fifo);
  *fifo = NULL;
}

int audio_fifo_write(audio_fifo* fifo, const void* source, int n) {
  if (!fifo || !source || n < 0) return -1;
  if (!fifo_make_room(fifo, (size_t)n)) return -1;
  size_t bytes = (size_t)n * fifo->element_size;
  if (bytes) memcpy(fifo->store + fifo->write_offset, source, bytes);
  fifo->write_offset += bytes;
  return n;
}

int audio_fifo_read(audio_fifo* fifo, void* destination, int n) {
  if (!fifo) return -1;
  // Zero or negative counts remove nothing and return 0, even before the queue is checked.
  if (n <= 0) return 0;
  int queued = audio_fifo_size(fifo);
  int count = n < queued ? n : queued;
  size_t bytes = (size_t)count * fifo->element_size;
  // A NULL destination discards the elements.
  if (destination && bytes) memcpy(destination, fifo->store + fifo->read_offset, bytes);
  fifo->read_offset += bytes;
  return count;
}

int audio_fifo_size(const audio_fifo* fifo) {
  if (!fifo) return 0;
  return (int)((fifo->write_offset - fifo->read_offset) / fifo->element_size);
}

void* audio_fifo_peek(audio_fifo* fifo) {
  if (!fifo) return NULL;
  // For an empty queue this is the address where the next element would go, with no content behind
  // it.
  return fifo->store + fifo->read_offset;
}

void* audio_fifo_reserve(audio_fifo* fifo, int n) {
  if (!fifo || n < 0) return NULL;
  if (!fifo_make_room(fifo, (size_t)n)) return NULL;
  void* area = fifo->store + fifo->write_offset;
  // The reserved elements hold whatever bytes the store already had there. The caller must fill
  // them before they are read.
  fifo->write_offset += (size_t)n * fifo->element_size;
  return area;
}

int audio_fifo_set_size(audio_fifo* fifo, int n) {
  if (!fifo || n < 0 || n > audio_fifo_size(fifo)) return -1;
  // Only shortens the queue, dropping elements from its back. Example: 10 queued, n 4 keeps the
  // first 4.
  fifo->write_offset = fifo->read_offset + (size_t)n * fifo->element_size;
  return 0;
}
