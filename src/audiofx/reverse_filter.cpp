// The reverse filter: at every receive it reverses the order of the frames
// queued since the previous receive (each channel on its own), or copies them
// unchanged while effect_on is 0.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/filter_common.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

// Word limit handed to audio_effect_split_options; the argv arrays that receive the words are
// sized two beyond it.
const int32_t kMaxWords = 49;

// Per-instance state kept in filter_ctx->priv. Send fills input, receive reverses or copies it
// into output, and lock guards that step and option changes. channels is copied at init and sets
// the frame size.
typedef struct reverse_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  int32_t effect_on;
  uint64_t channels;
} reverse_context;

// Frees the queues and the lock through sample_queues_free, and still returns 0 with no context.
// init calls it on each failure after the queues are asked for.
int32_t reverse_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "reverse_close");
  reverse_context* ctx = (reverse_context*)filter_ctx->priv;
  if (ctx) sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
  return 0;
}

// Creates the queues, then reads effect_on from argv[1], which defaults to 1. sscanf leaves the 1
// when argv[1] holds no number.
int32_t reverse_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "reverse_init");
  reverse_context* ctx = (reverse_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (!filter_channels_supported(filter_ctx, "reverse")) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    reverse_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  ctx->channels = filter_ctx->channels;
  ctx->effect_on = 1;
  if (argc >= 2 && argv) {
    sscanf(argv[1], "%d", &ctx->effect_on);
    // The word is read before the count is checked, but any word past argv[1] closes the filter
    // and fails the init.
    if (argc != 2) {
      reverse_close(filter_ctx);
      return AE_ERROR_PARAMETER;
    }
  }
  return 0;
}

// Handles two keys under the lock. "reverse" takes a whole option string and needs exactly one
// word after the name. "effect_on" takes the value through atoi, so text that is not a number
// gives 0. Other keys, a missing value or a missing context change nothing and return 0.
int32_t reverse_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  reverse_context* ctx = (reverse_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "reverse_set_key_value", key, value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "reverse") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("reverse", value, argv, kMaxWords, &copy);
    if (argc == 2) {
      sscanf(argv[1], "%d", &ctx->effect_on);
    } else {
      result = AE_ERROR_PARAMETER;  // one word only; the option stays
    }
    free(copy);
  } else if (strcasecmp(key, "effect_on") == 0) {
    ctx->effect_on = atoi(value);
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t reverse_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  reverse_context* ctx = (reverse_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // A parameter object without effect_on turns the effect on.
  ctx->effect_on = (int32_t)json_helper_get_number(parameter, "effect_on", 1);
  return 1;
}

aeJSON* reverse_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  reverse_context* ctx = (reverse_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  // Without a context the object comes back empty.
  if (json && ctx) aeJSON_AddNumberToObject(json, "effect_on", ctx->effect_on);
  return json;
}

int32_t reverse_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  reverse_context* ctx = (reverse_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // Samples only queue here; all reversing waits for receive.
  return audio_fifo_write(ctx->input, samples, count);
}

// Reverses (or copies) everything queued as one piece, straight from the
// input queue into room reserved in the output queue. Reversing whole frames
// keeps every channel in its place.
int32_t reverse_process(reverse_context* ctx) {
  const int32_t channels = (int32_t)ctx->channels;
  int32_t n = audio_fifo_size(ctx->input);
  // Fewer samples than one frame: nothing is done and nothing is consumed.
  if (n < channels) return 0;
  n -= n % channels;  // a lone sample of an unfinished frame waits
  // Room for all n samples is reserved in output before input is touched, so a failed reservation
  // loses no input.
  int32_t* out = (int32_t*)audio_fifo_reserve(ctx->output, n);
  if (!out) return AE_ERROR_MEMORY;
  const int32_t* in = (const int32_t*)audio_fifo_peek(ctx->input);
  // E.g. stereo with 7 samples queued: n becomes 6 and frames 3, so out gets input frames 2, 1, 0
  // in that order and the seventh sample stays for the next receive.
  const int32_t frames = n / channels;
  if (!ctx->effect_on) {
    memcpy(out, in, (size_t)n * sizeof(int32_t));
  } else if (channels == 2) {
    for (int32_t i = 0, j = frames - 1; i < frames; i++, j--) {
      out[2 * i] = in[2 * j];
      out[2 * i + 1] = in[2 * j + 1];
    }
  } else {
    // Each sample is moved as one frame, which matches frames only with one channel.
    for (int32_t i = 0, j = frames - 1; i < frames; i++, j--) out[i] = in[j];
  }
  // Drops the n samples just used; the NULL buffer means discard.
  audio_fifo_read(ctx->input, NULL, n);
  return 0;
}

int32_t reverse_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  reverse_context* ctx = (reverse_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  sdl_mutex_lock(ctx->lock);
  // Reversal runs under the lock; the read back into buffer runs after it is released.
  int32_t result = reverse_process(ctx);
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  return audio_fifo_read(ctx->output, buffer, count);
}

// Filter table: name, option help, context size and callbacks in the order audio_effect_filter
// lays them out.
const audio_effect_filter kReverse = {
    "reverse",
    "effect_on",
    sizeof(reverse_context),
    reverse_init,
    reverse_set_key_value,
    NULL,
    reverse_set_json_parameters,
    reverse_get_json_parameters,
    reverse_send,
    reverse_receive,
    NULL,
    reverse_close,
};

}  // namespace

// Accessor for the table.
const audio_effect_filter* reverse_filter(void) { return &kReverse; }
