// The four entry points of the cloud speech recognition library, as the
// speech-to-subtitle dialog loads them by name from the library
// "tmq_cloud_service". The library is built by this project (and a test
// double of it by the tests); only these calls and the texts they carry are
// fixed.
//
//   initialize (configuration JSON, 0, 0) -> 0 when the library is ready
//   start_task (task JSON, task-id buffer of 17 bytes, callback record)
//       starts recognising the audio file the task describes and later calls
//       the record's function once, on a thread of the library, with the
//       record's user pointer, a status code (0 success) and the result text
//       (an object "wendal_result" with an array "utterances" of objects with
//       "transcript", "start_time" and "end_time" in ms), or no text when the
//       task failed
//   cancel_task (task id, 0) cancels a running task
//   release (0) frees the library's resources; no callback comes after it
#pragma once
#include <cstdint>

extern "C" {

typedef void (*qorSpeechCallbackFn)(void* user, int32_t status, const char* result);

struct qorSpeechCallback {
  qorSpeechCallbackFn function;
  void* user;
};

typedef int32_t (*qorSpeechInitializeFn)(const char* config, int32_t reserved1, int32_t reserved2);
typedef int32_t (*qorSpeechStartTaskFn)(const char* task, char* taskId, const qorSpeechCallback* callback);
typedef int32_t (*qorSpeechCancelTaskFn)(const char* taskId, int32_t reserved);
typedef int32_t (*qorSpeechReleaseFn)(int32_t reserved);
}

// Size of the task-id buffer start_task writes (16 characters and the end).
constexpr int32_t kSpeechTaskIdSize = 17;
