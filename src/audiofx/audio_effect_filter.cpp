/*
 * Finds filter descriptors by name and wraps each filter instance. create copies the descriptor
 * and the engine's format into a zeroed instance with its private context, and the other calls
 * forward to the copied operations. Option texts live in a libavutil dictionary on the instance:
 * set_key_value stores the text before the filter applies it, and get_key_value lets the filter
 * refresh it before reading.
 */
#include "audiofx/audio_effect_filter.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

extern "C" {
#include <libavutil/dict.h>
}

#include "audiofx/tools/audio_effect_log.h"

namespace {

typedef const audio_effect_filter* (*filter_descriptor_fn)(void);

// Lookup order of the registry.
const filter_descriptor_fn kRegistry[] = {
    compressor_filter,      echo_filter,    echos_filter,    equalizer_filter,
    gain_controller_filter, limiter_filter, reverb_filter,   soundtouch_filter,
    tempo_filter,           panner_filter,  resample_filter, psola_filter,
    denoise_filter,         tempoHD_filter, reverse_filter,  NULL,
};

}  // namespace

const audio_effect_filter* audio_effect_filter_find(const char* name) {
  if (!name) return NULL;
  // The NULL entry ends the table. Descriptors that come back NULL or without a name are skipped,
  // and the first case-insensitive match in table order wins.
  for (const filter_descriptor_fn* entry = kRegistry; *entry; entry++) {
    const audio_effect_filter* filter = (*entry)();
    if (!filter || !filter->name) continue;
    if (strcasecmp(filter->name, name) == 0) return filter;
  }
  return NULL;
}

audio_effect_filter_ctx* audio_effect_filter_create(const audio_effect_filter* filter,
                                                    const engine_audio_format* format) {
  if (!filter || !format) return NULL;
  audio_effect_filter_ctx* ctx = (audio_effect_filter_ctx*)calloc(1, sizeof(audio_effect_filter_ctx));
  if (!ctx) return NULL;
  ctx->filter = *filter;
  ctx->options = NULL;
  ctx->sample_rate = (uint32_t)format->rate;
  ctx->channels = format->channels;
  ctx->sample_format = (uint32_t)format->sample_format;
  // Left NULL when it cannot be allocated: the filter's init then reports -1001.
  ctx->priv = filter->priv_size ? calloc(1, (size_t)filter->priv_size) : NULL;
  return ctx;
}

void audio_effect_filter_free(audio_effect_filter_ctx** filter) {
  if (!filter || !*filter) return;
  audio_effect_filter_ctx* ctx = *filter;
  // close runs while priv and the options still exist, because both are released right after it.
  if (ctx->filter.close) ctx->filter.close(ctx);
  av_dict_free(&ctx->options);
  free(ctx->priv);
  free(ctx);
  *filter = NULL;
}

int32_t audio_effect_filter_init(audio_effect_filter_ctx* filter, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter);
  return filter->filter.init(filter, argc, argv);
}

int32_t audio_effect_filter_set_json_parameters(audio_effect_filter_ctx* filter, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter);
  return filter->filter.set_json_parameters(filter, parameter);
}

aeJSON* audio_effect_filter_get_json_parameters(audio_effect_filter_ctx* filter) {
  AE_ASSERT(NULL != filter);
  return filter->filter.get_json_parameters(filter);
}

int32_t audio_effect_filter_send(audio_effect_filter_ctx* filter, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter);
  return filter->filter.send(filter, samples, count);
}

int32_t audio_effect_filter_receive(audio_effect_filter_ctx* filter, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter);
  return filter->filter.receive(filter, buffer, count);
}

void audio_effect_filter_flush(audio_effect_filter_ctx* filter) {
  AE_ASSERT(NULL != filter);
  if (filter->filter.flush) filter->filter.flush(filter);
}

int32_t audio_effect_filter_set_key_value(audio_effect_filter_ctx* filter, const char* key, const char* value,
                                          int32_t flags) {
  AE_ASSERT(NULL != filter);
  if (!key) return AE_ERROR_CALL;
  // A value the filter refuses leaves the text stored before it in place, so
  // that what is read back matches what the filter runs with.
  const char* stored = audio_effect_filter_option(filter, key, flags);
  // The old text is copied because av_dict_set frees the value it replaces, which would leave
  // stored dangling.
  char* previous = stored ? strdup(stored) : NULL;
  if ((stored && !previous) || av_dict_set(&filter->options, key, value, flags) < 0) {
    free(previous);
    return AE_ERROR_MEMORY;
  }
  int32_t result = filter->filter.set_key_value(filter, key, flags);
  // Only a refusal writes the old text back; when there was none, av_dict_set with a NULL value
  // removes the key. Other failures keep the new text.
  if (result == AE_ERROR_PARAMETER) av_dict_set(&filter->options, key, previous, flags);
  free(previous);
  return result;
}

const char* audio_effect_filter_get_key_value(audio_effect_filter_ctx* filter, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter);
  if (!key) return NULL;
  // The filter may rewrite the entry here, so the value is looked up afterwards. That pointer
  // lasts until the key is set again.
  if (filter->filter.get_key_value) filter->filter.get_key_value(filter, key, flags);
  return audio_effect_filter_option(filter, key, flags);
}

const char* audio_effect_filter_name(const audio_effect_filter_ctx* filter) {
  AE_ASSERT(NULL != filter);
  return filter->filter.name;
}

const char* audio_effect_filter_option(const audio_effect_filter_ctx* filter, const char* key, int32_t flags) {
  if (!filter || !key) return NULL;
  AVDictionaryEntry* entry = av_dict_get(filter->options, key, NULL, flags);
  return entry ? entry->value : NULL;
}

int32_t audio_effect_split_options(const char* name, const char* text, char** argv, int32_t max_words, char** copy) {
  *copy = NULL;
  argv[0] = (char*)name;
  if (!text) return 1;
  char* words = strdup(text);
  if (!words) return -1;
  int32_t argc = 1;
  // Example: name "echo" and text " 0.8  0.5 " give argv {"echo", "0.8", "0.5", NULL} and return
  // 3. A NULL text returns 1 with *copy left NULL.
  char* p = words;
  while (*p) {
    while (*p == ' ') p++;
    if (!*p) break;
    // The check runs before each store, so the words fill argv[1..max_words] and the closing NULL
    // at argv[max_words + 1] stays within the max_words + 2 entries.
    if (argc > max_words) {
      AE_LOG(AE_LOG_ERROR, "option string of %s has more than %d words", name, max_words);
      free(words);
      return -1;
    }
    argv[argc++] = p;
    while (*p && *p != ' ') p++;
    if (*p) *p++ = '\0';
  }
  argv[argc] = NULL;
  *copy = words;
  return argc;
}
