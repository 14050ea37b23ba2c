// Log call and assertion helper of the audio effect library.
//
// The library hands every message to audio_effect_log(); what happens with it
// depends on one process-wide configuration (threshold and output mode). The
// output mode starts switched off, so the library writes nothing unless its
// host turns an output on with audio_effect_log_configure().
#pragma once

#include <stdio.h>

#ifdef __cplusplus
#define AE_LOG_API extern "C" __attribute__((visibility("default")))
#else
#define AE_LOG_API extern __attribute__((visibility("default")))
#endif

// Message levels.
enum {
  AE_LOG_TRACE = 1,    // function-entry traces of the filters
  AE_LOG_INFO = 3,     // engine calls, settings
  AE_LOG_WARNING = 4,  // clamped option values, option-parser complaints
  AE_LOG_ERROR = 5,    // errors that end an operation
  AE_LOG_FATAL = 6,    // fatal: aborts the process when an output is on
};

// Output modes.
enum {
  AE_LOG_OUTPUT_OFF = 0,
  AE_LOG_OUTPUT_FILE = 1,
  AE_LOG_OUTPUT_CONSOLE = 2,
  AE_LOG_OUTPUT_CALLBACK = 3,
};

typedef void (*audio_effect_log_callback)(void* user_data, const char* text);

// Writes one message of at most 399 characters (longer ones are cut).
void audio_effect_log(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Sets the threshold (messages below it are dropped) and the output: the
// stream for the file mode, the function and its data for the callback mode.
// Exported under its C name like the engine's functions, for the host to find.
AE_LOG_API void audio_effect_log_configure(int mode, int level, FILE* stream, audio_effect_log_callback callback,
                                           void* user_data);

#define AE_LOG(level, ...) audio_effect_log((level), __FILE__, __LINE__, __VA_ARGS__)

// Caller-contract check: reports the condition with file and line on the
// standard error stream and ends the process. Always active.
[[noreturn]] void audio_effect_assert_fail(const char* condition, const char* file, int line, const char* function);

#define AE_ASSERT(cond) ((cond) ? (void)0 : audio_effect_assert_fail(#cond, __FILE__, __LINE__, __func__))
