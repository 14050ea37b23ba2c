// The audio effect engine's exported interface: one stream of interleaved PCM
// audio runs through a chain of effect nodes configured by JSON text.
//
// Sample formats: 0 interleaved signed 16-bit, 1 interleaved 32-bit float
// (full scale +-1.0), any other value interleaved 32-bit integers at 16-bit
// scale (the engine's internal form). Byte counts are turned into sample
// counts by a right shift (1 for format 0, 2 otherwise).
//
// Texts returned by the engine stay owned by it: a node id until its node is
// removed, a value until the option is set again or its node is removed, the
// JSON text until the next engine_get_json_parameters or engine_delete.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define ENGINE_API extern "C" __attribute__((visibility("default")))
#else
#define ENGINE_API extern __attribute__((visibility("default")))
#endif

typedef struct engine_audio_format {
  int32_t rate;           // samples per second per channel
  uint8_t channels;       // 1 or 2
  int32_t sample_format;  // 0, 1 or the internal form (see above)
} engine_audio_format;

typedef struct engine_context engine_context;

ENGINE_API engine_context* engine_create(const engine_audio_format* input, const engine_audio_format* output);
ENGINE_API void engine_delete(engine_context** engine);

ENGINE_API const char* engine_append_audio_effect_with_parameters(engine_context* engine, const char* json);
ENGINE_API const char* engine_insert_audio_effect_with_parameters(engine_context* engine, const char* json,
                                                                  int32_t index);
ENGINE_API const char* engine_append_audio_effect_with_file(engine_context* engine, const char* path);
ENGINE_API const char* engine_insert_audio_effect_with_file(engine_context* engine, const char* path, int32_t index);

ENGINE_API int32_t engine_send_samples(engine_context* engine, const void* data, uint64_t bytes, int32_t sample_format);
ENGINE_API int32_t engine_get_number_of_available_samples(engine_context* engine);
ENGINE_API int32_t engine_receive_samples(engine_context* engine, void* buffer, uint64_t bytes, int32_t sample_format);
ENGINE_API int32_t engine_flush(engine_context* engine);
ENGINE_API void engine_abandon_samples(engine_context* engine);

ENGINE_API int32_t engine_remove_audio_effect(engine_context* engine, const char* id);
ENGINE_API int32_t engine_remove_all_audio_effects(engine_context* engine);

ENGINE_API void engine_set_effect_key_value(engine_context* engine, const char* id, int32_t key, const char* value);
ENGINE_API const char* engine_get_effect_key_value(engine_context* engine, const char* id, int32_t key);
ENGINE_API void engine_set_key_value(engine_context* engine, int32_t key, const char* value);
ENGINE_API const char* engine_get_key_value(engine_context* engine, int32_t key);
ENGINE_API int32_t engine_get_effect_configurable_type(engine_context* engine, const char* id);
ENGINE_API const char* engine_get_json_parameters(engine_context* engine, int32_t configurable_type);

ENGINE_API int32_t engine_get_version_major(void);
ENGINE_API int32_t engine_get_version_minor(void);
ENGINE_API int32_t engine_get_version_patch(void);
