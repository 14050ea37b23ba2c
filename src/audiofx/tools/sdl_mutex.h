// Non-recursive lock of the audio effect library (a POSIX mutex with default
// attributes, created together with a condition variable).
#pragma once

#include <pthread.h>

typedef struct sdl_mutex {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
} sdl_mutex;

sdl_mutex* sdl_mutex_create(void);
void sdl_mutex_destroy(sdl_mutex** inst);
int sdl_mutex_lock(sdl_mutex* inst);
int sdl_mutex_unlock(sdl_mutex* inst);
