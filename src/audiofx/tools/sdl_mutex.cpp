/*
 * Wraps a heap-allocated POSIX mutex and condition variable that are built and destroyed together;
 * locking or unlocking a NULL lock ends the process.
 */
#include "audiofx/tools/sdl_mutex.h"

#include <stdlib.h>

#include "audiofx/tools/audio_effect_log.h"

sdl_mutex* sdl_mutex_create(void) {
  sdl_mutex* inst = (sdl_mutex*)calloc(1, sizeof(sdl_mutex));
  if (!inst) return NULL;
  // Each failure undoes only the steps already done.
  if (pthread_mutex_init(&inst->mutex, NULL) != 0) {
    free(inst);
    return NULL;
  }
  if (pthread_cond_init(&inst->cond, NULL) != 0) {
    pthread_mutex_destroy(&inst->mutex);
    free(inst);
    return NULL;
  }
  return inst;
}

void sdl_mutex_destroy(sdl_mutex** inst) {
  if (!inst || !*inst) return;
  pthread_cond_destroy(&(*inst)->cond);
  pthread_mutex_destroy(&(*inst)->mutex);
  free(*inst);
  *inst = NULL;
}

int sdl_mutex_lock(sdl_mutex* inst) {
  // AE_ASSERT is always active, so a NULL lock aborts with file and line. Otherwise the pthread
  // result code is returned.
  AE_ASSERT(NULL != inst);
  return pthread_mutex_lock(&inst->mutex);
}

int sdl_mutex_unlock(sdl_mutex* inst) {
  AE_ASSERT(NULL != inst);
  return pthread_mutex_unlock(&inst->mutex);
}
