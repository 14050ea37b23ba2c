// The canvas size of a context is written on the engine thread (the first
// composed frame, the preview-size commands, the source preview) and read by
// the media-source pool's threads, which wait for a size before they decode.
// Both sides go through these atomic accesses; readers on the engine thread
// itself may read the fields directly.
#pragma once
#include <cstdint>

#include "core/BaseInst.h"

inline void StoreCanvasWidth(CBaseInst* c, int32_t value) {
  __atomic_store_n(&c->canvasWidth, value, __ATOMIC_RELEASE);
}
inline void StoreCanvasHeight(CBaseInst* c, int32_t value) {
  __atomic_store_n(&c->canvasHeight, value, __ATOMIC_RELEASE);
}
inline bool HasCanvasSize(CBaseInst* c) {
  return c && __atomic_load_n(&c->canvasWidth, __ATOMIC_ACQUIRE) != 0 &&
         __atomic_load_n(&c->canvasHeight, __ATOMIC_ACQUIRE) != 0;
}
