/*
 * Keeps one process-wide log configuration and formats each message that passes the threshold into
 * one shared 400-byte line. The line then goes to a file stream, to the console in a colour chosen
 * by level, or to a host callback. Configuring and writing take the same mutex, so the stream or
 * callback is never swapped while a message is written. Level and mode are also atomics, so the
 * early drop check reads them without the lock.
 */
#include "audiofx/tools/audio_effect_log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>

#include <atomic>

namespace {

struct log_config {
  std::atomic<int> level{AE_LOG_INFO};
  std::atomic<int> mode{AE_LOG_OUTPUT_OFF};
  FILE* stream = nullptr;
  audio_effect_log_callback callback = nullptr;
  void* user_data = nullptr;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  // Shared by every thread; it is only formatted and read while the lock is held.
  char line[400];
};

log_config g_log;

}  // namespace

void audio_effect_log_configure(int mode, int level, FILE* stream, audio_effect_log_callback callback,
                                void* user_data) {
  pthread_mutex_lock(&g_log.lock);
  g_log.stream = stream;
  g_log.callback = callback;
  g_log.user_data = user_data;
  g_log.level.store(level);
  g_log.mode.store(mode);
  pthread_mutex_unlock(&g_log.lock);
}

void audio_effect_log(int level, const char* file, int line, const char* format, ...) {
  (void)file;
  (void)line;
  // Checked without the lock. A fatal message dropped here by the threshold or by the off mode
  // returns without aborting.
  if (level < g_log.level.load() || g_log.mode.load() == AE_LOG_OUTPUT_OFF) return;

  pthread_mutex_lock(&g_log.lock);
  va_list args;
  va_start(args, format);
  // Text longer than 399 characters is cut, leaving room for the terminator.
  vsnprintf(g_log.line, sizeof(g_log.line), format, args);
  va_end(args);

  // The mode is read again under the lock, so a configure call made after the check decides the
  // output. If the mode became off, the default case writes nothing.
  switch (g_log.mode.load()) {
    case AE_LOG_OUTPUT_FILE:
      if (g_log.stream) {
        fputs(g_log.line, g_log.stream);
        fflush(g_log.stream);
      }
      break;
    case AE_LOG_OUTPUT_CONSOLE: {
      // Blue is used for levels with no colour of their own, such as trace. The text is passed as
      // the %s argument, so percent signs inside it are not read as format directives.
      const char* colour = "\033[1;34m%s\033[0m";
      if (level == AE_LOG_INFO)
        colour = "\033[1;32m%s\033[0m";
      else if (level == AE_LOG_WARNING)
        colour = "\033[1;33m%s\033[0m";
      else if (level == AE_LOG_ERROR || level == AE_LOG_FATAL)
        colour = "\033[1;31m%s\033[0m";
      printf(colour, g_log.line);
      fflush(stdout);
      break;
    }
    case AE_LOG_OUTPUT_CALLBACK:
      if (g_log.callback) g_log.callback(g_log.user_data, g_log.line);
      break;
    default:
      break;
  }
  pthread_mutex_unlock(&g_log.lock);

  // Reached only for messages that passed the threshold and mode check.
  if (level == AE_LOG_FATAL) abort();
}

void audio_effect_assert_fail(const char* condition, const char* file, int line, const char* function) {
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  fflush(stderr);
  abort();
}
