// Filter descriptors, filter instances and the registry of the audio effect
// library. A node of the effect chain names its filters; the registry turns a
// name into a descriptor, and the library creates an instance from it and
// talks to the filter only through the descriptor's operations.
//
// Samples handed to send and taken from receive are interleaved signed 32-bit
// integers at 16-bit scale; counts are samples, not frames.
#pragma once

#include <stdint.h>

#include "audiofx/audio_effect_engine.h"
#include "audiofx/tools/ae_json.h"

struct AVDictionary;

// Library-wide result codes.
enum {
  AE_ERROR_CALL = -1,  // bad index or call
  AE_ERROR_NO_CONTEXT = -1001,
  AE_ERROR_MEMORY = -1002,
  AE_ERROR_NODE = -1020,  // node rejected
  AE_ERROR_PARAMETER = -1030,
  AE_ERROR_FORMAT = -1040,  // sample format differs from the engine's
};

typedef struct audio_effect_filter_ctx audio_effect_filter_ctx;

// The descriptor: one static record per filter type.
typedef struct audio_effect_filter {
  const char* name;    // registered name, matched case-insensitively
  const char* usage;   // summary of the option-string syntax
  uint64_t priv_size;  // bytes of the private context
  int32_t (*init)(audio_effect_filter_ctx* filter, int32_t argc, char** argv);
  int32_t (*set_key_value)(audio_effect_filter_ctx* filter, const char* key, int32_t flags);
  void (*get_key_value)(audio_effect_filter_ctx* filter, const char* key, int32_t flags);  // may be NULL
  int32_t (*set_json_parameters)(audio_effect_filter_ctx* filter, const aeJSON* parameter);
  aeJSON* (*get_json_parameters)(audio_effect_filter_ctx* filter);
  int32_t (*send)(audio_effect_filter_ctx* filter, const int32_t* samples, int32_t count);
  int32_t (*receive)(audio_effect_filter_ctx* filter, int32_t* buffer, int32_t count);
  void (*flush)(audio_effect_filter_ctx* filter);  // may be NULL
  int32_t (*close)(audio_effect_filter_ctx* filter);
} audio_effect_filter;

// One filter entry of a node.
struct audio_effect_filter_ctx {
  audio_effect_filter filter;  // copy of the descriptor
  AVDictionary* options;       // texts set through the option keys
  uint32_t sample_rate;        // the engine's output format
  uint8_t channels;
  uint32_t sample_format;
  void* priv;  // zero-filled private context, or NULL
};

// Registry lookup (case-insensitive); NULL when no filter has the name.
const audio_effect_filter* audio_effect_filter_find(const char* name);

audio_effect_filter_ctx* audio_effect_filter_create(const audio_effect_filter* filter,
                                                    const engine_audio_format* format);
void audio_effect_filter_free(audio_effect_filter_ctx** filter);

int32_t audio_effect_filter_init(audio_effect_filter_ctx* filter, int32_t argc, char** argv);
int32_t audio_effect_filter_set_json_parameters(audio_effect_filter_ctx* filter, const aeJSON* parameter);
aeJSON* audio_effect_filter_get_json_parameters(audio_effect_filter_ctx* filter);
int32_t audio_effect_filter_send(audio_effect_filter_ctx* filter, const int32_t* samples, int32_t count);
int32_t audio_effect_filter_receive(audio_effect_filter_ctx* filter, int32_t* buffer, int32_t count);
void audio_effect_filter_flush(audio_effect_filter_ctx* filter);
// Stores value under key, then lets the filter apply it; the filter's result.
int32_t audio_effect_filter_set_key_value(audio_effect_filter_ctx* filter, const char* key, const char* value,
                                          int32_t flags);
// The text stored under key (refreshed by the filter when it can), or NULL.
const char* audio_effect_filter_get_key_value(audio_effect_filter_ctx* filter, const char* key, int32_t flags);
const char* audio_effect_filter_name(const audio_effect_filter_ctx* filter);

// The value stored under key in the instance's dictionary, or NULL.
const char* audio_effect_filter_option(const audio_effect_filter_ctx* filter, const char* key, int32_t flags);

// Splits an option string at spaces (runs of spaces are one separator) into
// argv[1..] behind argv[0] = name, and ends the vector with NULL; argv holds
// max_words + 2 entries. Returns argc, or -1 when the text holds more than
// max_words words. The words point into *copy, which the caller frees.
int32_t audio_effect_split_options(const char* name, const char* text, char** argv, int32_t max_words, char** copy);

// Descriptors of the registered filters.
const audio_effect_filter* compressor_filter(void);
const audio_effect_filter* echo_filter(void);
const audio_effect_filter* echos_filter(void);
const audio_effect_filter* equalizer_filter(void);
const audio_effect_filter* gain_controller_filter(void);
const audio_effect_filter* limiter_filter(void);
const audio_effect_filter* reverb_filter(void);
const audio_effect_filter* soundtouch_filter(void);
const audio_effect_filter* tempo_filter(void);
const audio_effect_filter* panner_filter(void);
const audio_effect_filter* resample_filter(void);
const audio_effect_filter* psola_filter(void);
const audio_effect_filter* denoise_filter(void);
const audio_effect_filter* tempoHD_filter(void);
const audio_effect_filter* reverse_filter(void);
