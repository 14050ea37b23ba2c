// The equalizer: a list of biquad bands per channel (type, frequency, Q and
// gain each), run in list order. Stereo streams get two identical lists.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

extern "C" {
#include <libavutil/dict.h>
}

#include "audiofx/audio_effect_filter.h"
#include "audiofx/dsp-tools/iir_band.h"
#include "audiofx/filter_common.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_convert.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

// Word limit handed to audio_effect_split_options in equalizer_set_key_value, whose argv array has
// two slots more than this.
const int32_t kMaxWords = 119;
const int32_t kMaxBands = 255;  // the band count is 8 bits wide

// bands has room for the count requested when the list was made, while count holds only the bands
// actually created, so it can fall short of that room.
typedef struct band_list {
  iir_band** bands;
  uint8_t count;
} band_list;

// State kept in filter_ctx->priv. right is used only for stereo; the two 1024-sample channel
// buffers and the 2048-sample block let stereo run 1024 frames at a time; selected is the band the
// BandGainIndB key acts on.
typedef struct equalizer_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  band_list left;
  band_list right;
  int32_t left_buffer[1024];
  int32_t right_buffer[1024];
  int32_t interleaved[2048];
  uint8_t selected;
} equalizer_context;

// Frees each band and then the array, leaving an empty list, so releasing a list again only frees
// NULL.
void band_list_release(band_list* list) {
  if (list->bands)
    for (int i = 0; i < list->count; i++) iir_band_free(&list->bands[i]);
  free(list->bands);
  list->bands = NULL;
  list->count = 0;
}

// At least one slot is allocated, so a zero-band request still gives a non-NULL array and NULL
// means only a failed allocation.
bool band_list_make(band_list* list, int32_t capacity) {
  list->bands = (iir_band**)calloc((size_t)(capacity > 0 ? capacity : 1), sizeof(iir_band*));
  list->count = 0;
  return list->bands != NULL;
}

// A type or values iir_band_create refuses are logged and skipped, so a list can end up shorter
// than asked and the left and right lists can differ. Callers size the list so count stays within
// its room.
void equalizer_add_band(audio_effect_filter_ctx* filter_ctx, band_list* list, const char* type_name, float frequency,
                        float q, float gain) {
  iir_band* band =
      iir_band_create(iir_band_type_from_name(type_name), (int32_t)filter_ctx->sample_rate, frequency, q, gain);
  if (!band) {
    AE_LOG(AE_LOG_WARNING, "Equalizer add %s failed.", type_name);
    return;
  }
  list->bands[list->count++] = band;
}

// Replaces both lists with new empty ones for count bands; false (both
// released) when they cannot be made.
bool equalizer_new_lists(audio_effect_filter_ctx* filter_ctx, equalizer_context* ctx, int32_t count) {
  // The old bands go before the new lists exist, so a failed allocation leaves no bands at all; in
  // mono right stays empty.
  band_list_release(&ctx->left);
  band_list_release(&ctx->right);
  bool ok = band_list_make(&ctx->left, count);
  if (ok && filter_ctx->channels >= 2) ok = band_list_make(&ctx->right, count);
  if (!ok) {
    AE_LOG(AE_LOG_ERROR, "%s", "Band context create error.");
    band_list_release(&ctx->left);
    band_list_release(&ctx->right);
  }
  return ok;
}

// Words after the name come in fours: type, frequency, Q and gain in dB. A list such as "type 1000
// 1.0 6" makes one band with gain exp(6 * ln 10 / 20), about 1.995. A word count that is not a
// multiple of four is refused before the lists are touched; unreadable numbers become 0.
int32_t equalizer_getopts(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "equalizer_getopts");
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  if (argc == 1) return 0;
  const int32_t words = argc - 1;
  if (words % 4 != 0) {
    AE_LOG(AE_LOG_ERROR, "%s", "equalizer filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  const int32_t count = words / 4;
  if (!equalizer_new_lists(filter_ctx, ctx, count)) return AE_ERROR_MEMORY;
  for (int32_t b = 0; b < count; b++) {
    char** w = argv + 1 + 4 * b;
    const float frequency = (float)strtod(w[1], NULL);
    const float q = (float)strtod(w[2], NULL);
    const float gain = filter_db_to_linear((float)strtod(w[3], NULL));
    equalizer_add_band(filter_ctx, &ctx->left, w[0], frequency, q, gain);
    if (filter_ctx->channels >= 2) equalizer_add_band(filter_ctx, &ctx->right, w[0], frequency, q, gain);
  }
  return 0;
}

int32_t equalizer_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "equalizer_close");
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    band_list_release(&ctx->left);
    band_list_release(&ctx->right);
  }
  return 0;
}

int32_t equalizer_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "equalizer_init");
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (!filter_channels_supported(filter_ctx, "equalizer")) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    equalizer_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  if (argc > 1 && argv) {
    // More than 255 bands (1020 words) is refused here before parsing, since the band count is 8
    // bits wide.
    if (argc - 1 > kMaxBands * 4) {
      equalizer_close(filter_ctx);
      return AE_ERROR_PARAMETER;
    }
    int32_t result = equalizer_getopts(filter_ctx, argc, argv);
    if (result < 0) {
      equalizer_close(filter_ctx);
      return result;
    }
  }
  return 0;
}

// Handles three keys under the lock: equalizer reparses the whole list and replaces every band,
// EnableBand picks a band index, BandGainIndB sets that band's gain in each channel. Unknown keys
// and a missing value give 0.
int32_t equalizer_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "equalizer_set_key_value", key, value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "equalizer") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("equalizer", value, argv, kMaxWords, &copy);
    result = argc < 0 ? AE_ERROR_PARAMETER : equalizer_getopts(filter_ctx, argc, argv);
    free(copy);
  } else if (strcasecmp(key, "EnableBand") == 0) {
    // Only the low 8 bits count, so 258 selects band 2; an index past the list is kept, but the
    // gain keys then ignore it.
    ctx->selected = (uint8_t)(strtol(value, NULL, 10) & 0xff);
  } else if (strcasecmp(key, "BandGainIndB") == 0) {
    const float dB = (float)strtod(value, NULL);
    if (isnan(dB)) {
      result = AE_ERROR_PARAMETER;
    } else {
      const float gain = filter_db_to_linear(dB);
      // An out-of-range selection changes nothing and returns 0; in stereo the result of the right
      // band is the one returned.
      if (ctx->selected < ctx->left.count) result = iir_band_set_gain(ctx->left.bands[ctx->selected], gain);
      if (filter_ctx->channels >= 2 && ctx->selected < ctx->right.count)
        result = iir_band_set_gain(ctx->right.bands[ctx->selected], gain);
    }
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

// Writes the selected band's gain back into filter_ctx->options as dB text, read from the left
// list; 20 * log10 undoes filter_db_to_linear, so a gain of about 1.995 shows as about 6.000000.
// Other keys and an out-of-range selection leave the options untouched.
void equalizer_get_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  if (!ctx || !key) return;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "BandGainIndB") == 0 && ctx->selected < ctx->left.count) {
    char text[24];
    const float dB = (float)(20.0 * log10((double)iir_band_gain(ctx->left.bands[ctx->selected])));
    snprintf(text, sizeof(text), "%f", dB);
    av_dict_set(&filter_ctx->options, key, text, flags);
  }
  sdl_mutex_unlock(ctx->lock);
}

// Replaces every band from an array of objects holding iir_filter, frequency, q and gain_dB; an
// item missing any of them, or with a non-string type, is skipped, so there can be fewer bands
// than array entries.
int32_t equalizer_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "equalizer_set_json_parameters");
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // The parameter is an array of band objects; anything else leaves the bands.
  const int32_t size = aeJSON_IsArray(parameter) ? aeJSON_GetArraySize(parameter) : 0;
  if (size <= 0) return 0;
  // Refused before the lists are rebuilt, so the current bands survive an oversized array.
  if (size > kMaxBands) {
    AE_LOG(AE_LOG_ERROR, "equalizer: more than %d bands.", kMaxBands);
    return AE_ERROR_PARAMETER;
  }
  if (!equalizer_new_lists(filter_ctx, ctx, size)) return AE_ERROR_MEMORY;
  for (const aeJSON* item = parameter->child; item; item = item->next) {
    const aeJSON* type = aeJSON_GetObjectItemCaseSensitive(item, "iir_filter");
    if (!aeJSON_IsString(type) || !aeJSON_GetObjectItemCaseSensitive(item, "frequency") ||
        !aeJSON_GetObjectItemCaseSensitive(item, "q") || !aeJSON_GetObjectItemCaseSensitive(item, "gain_dB"))
      continue;
    const float frequency = (float)json_helper_get_number(item, "frequency", 0);
    const float q = (float)json_helper_get_number(item, "q", 0);
    const float gain = filter_db_to_linear((float)json_helper_get_number(item, "gain_dB", 0));
    equalizer_add_band(filter_ctx, &ctx->left, type->valuestring, frequency, q, gain);
    if (filter_ctx->channels >= 2) equalizer_add_band(filter_ctx, &ctx->right, type->valuestring, frequency, q, gain);
  }
  return 0;
}

// Reports the left list in the shape equalizer_set_json_parameters reads, with gains turned back
// into dB; a failed item allocation ends the array early.
aeJSON* equalizer_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateArray();
  if (!json || !ctx) return json;
  for (int i = 0; i < ctx->left.count; i++) {
    const iir_band* band = ctx->left.bands[i];
    aeJSON* item = aeJSON_CreateObject();
    if (!item) break;
    aeJSON_AddStringToObject(item, "iir_filter", iir_band_type_name(iir_band_type(band)));
    aeJSON_AddNumberToObject(item, "frequency", iir_band_frequency(band));
    aeJSON_AddNumberToObject(item, "q", iir_band_q(band));
    aeJSON_AddNumberToObject(item, "gain_dB", (float)(20.0 * log10((double)iir_band_gain(band))));
    aeJSON_AddItemToArray(json, item);
  }
  return json;
}

int32_t equalizer_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

// Each band filters the block in place, working on the output of the band before it.
void run_bands(band_list* list, int32_t* samples, int32_t count) {
  for (int i = 0; i < list->count; i++) iir_band_process(list->bands[i], samples, count);
}

// Mono uses the caller's buffer as the block and takes any sample count. Stereo runs blocks of at
// most 2048 samples in whole frames, matching the 1024-entry channel buffers: with 1001 samples
// queued, 1000 (500 frames) are processed and the last sample waits in the input queue for the
// rest of its frame.
int32_t equalizer_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  equalizer_context* ctx = (equalizer_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (filter_ctx->channels == 1)
    return filter_receive_blocks(ctx->input, ctx->output, ctx->lock, buffer, count, 1,
                                 [ctx](int32_t* samples, int32_t n) {
                                   run_bands(&ctx->left, samples, n);
                                   return n;
                                 });
  // Stereo: blocks of whole frames through the work buffer, each channel
  // through its own bands.
  sdl_mutex_lock(ctx->lock);
  const int32_t result =
      filter_run_blocks(ctx->input, ctx->output, ctx->interleaved, 2048, 2, [ctx](int32_t* samples, int32_t n) {
        const int32_t frames = n / 2;
        deinterleave_s32((size_t)frames, samples, ctx->left_buffer, ctx->right_buffer);
        run_bands(&ctx->left, ctx->left_buffer, frames);
        run_bands(&ctx->right, ctx->right_buffer, frames);
        interleave_s32((size_t)frames, ctx->left_buffer, ctx->right_buffer, samples);
        return n;
      });
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  return audio_fifo_read(ctx->output, buffer, count);
}

// Registers the equalizer's handlers, including equalizer_get_key_value, which reads a band gain
// back out.
const audio_effect_filter kEqualizer = {
    "equalizer",
    "iir_filter frequency q gain_dB [ iir_filter frequency q gain_dB ... ]",
    sizeof(equalizer_context),
    equalizer_init,
    equalizer_set_key_value,
    equalizer_get_key_value,
    equalizer_set_json_parameters,
    equalizer_get_json_parameters,
    equalizer_send,
    equalizer_receive,
    NULL,
    equalizer_close,
};

}  // namespace

const audio_effect_filter* equalizer_filter(void) { return &kEqualizer; }
