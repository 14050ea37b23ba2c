// The resample filter: changes playback speed by sample-rate conversion, so
// pitch follows speed. Samples at the engine's rate R are converted to
// R / rate and passed on as if still at R. In align mode every batch of input
// comes out at exactly trunc(frames / rate) frames.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/filter_common.h"
#include "audiofx/sox-resample/sox_resample.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

const int32_t kMaxWords = 49;
const uint64_t kPadFrames = 128;

typedef struct resample_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  sox_resample* converter;     // int32 interleaved on both sides
  int32_t* conversion_buffer;  // converter output of one block
  bool active;                 // rate differs from 1
  uint64_t channels;
  uint64_t block_frames;
  uint64_t threshold;  // frames needed before a block is converted
  uint64_t estimate;
  uint64_t capacity;  // frames of the conversion buffer
  float rate;
  int32_t align;
  uint64_t frames_in;
  uint64_t frames_out;
  uint64_t blocks_done;
  uint64_t frames_consumed;
  double block_ms;
} resample_context;

int32_t resample_close(audio_effect_filter_ctx* filter_ctx);

// Output rate of the converter for a speed factor.
int32_t resample_output_rate(uint32_t rate, float factor) { return (int32_t)((float)rate / factor); }

// A factor is usable when it is a finite number above 0 whose conversion
// stays within the converter's range.
bool resample_rate_valid(uint32_t rate, float factor) {
  if (!isfinite(factor) || !(factor > 0.0f)) return false;
  float out = (float)rate / factor;
  if (!(out >= 1.0f) || out > 2147483647.0f) return false;
  return sox_resample_rates_valid((double)resample_output_rate(rate, factor), (double)rate);
}

int32_t resample_start(audio_effect_filter_ctx* filter_ctx) {
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  ctx->block_ms = 5.0;
  ctx->active = fabs((double)(ctx->rate - 1.0f)) >= 1e-5;
  ctx->channels = filter_ctx->channels;
  ctx->block_frames = (uint64_t)(filter_ctx->sample_rate * 5.0 / 1000 + 0.5);
  // Below 100 Hz five milliseconds round to no frame at all; a block of one
  // frame keeps the conversion moving through the queue.
  if (ctx->block_frames == 0) ctx->block_frames = 1;
  ctx->threshold = (uint64_t)ceil((double)ctx->block_frames);
  sox_resample_free(&ctx->converter);
  ctx->frames_in = 0;
  ctx->frames_out = 0;
  int channels = (int)ctx->channels;
  ctx->converter =
      sox_resample_create(channels, SOX_TYPE_INT32, resample_output_rate(filter_ctx->sample_rate, ctx->rate), channels,
                          SOX_TYPE_INT32, filter_ctx->sample_rate);
  return ctx->converter ? 0 : AE_ERROR_MEMORY;
}

// Converts frames from input into the conversion buffer; returns the frames
// produced or -1002.
int32_t resample_convert(audio_effect_filter_ctx* filter_ctx, const int32_t* input, uint64_t frames) {
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (!ctx->converter) return AE_ERROR_MEMORY;
  ctx->estimate = sox_resample_output_size(ctx->converter, frames);
  if (ctx->capacity < ctx->estimate) {
    ctx->capacity = 0;
    if (sox_resample_alloc_buffer((void**)&ctx->conversion_buffer, ctx->channels == 2 ? 2 : 1, ctx->estimate,
                                  SOX_TYPE_INT32) == 0) {
      AE_LOG(AE_LOG_ERROR, "Allocate dst resample buffer error.");
      return AE_ERROR_MEMORY;
    }
    ctx->capacity = ctx->estimate;
  }
  return (int32_t)sox_resample_process(ctx->converter, ctx->conversion_buffer, ctx->estimate, input, frames);
}

// Converts one block from the front of the input queue into the output queue
// and drops it from the input. Returns the frames written or a negative result.
int32_t resample_block(audio_effect_filter_ctx* filter_ctx, bool count_block) {
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  int32_t produced = resample_convert(filter_ctx, (const int32_t*)audio_fifo_peek(ctx->input), ctx->block_frames);
  if (produced < 0) return produced;
  if (audio_fifo_write(ctx->output, ctx->conversion_buffer, produced * (int32_t)ctx->channels) < 0)
    return AE_ERROR_MEMORY;
  ctx->frames_out += (uint64_t)produced;
  uint64_t drop = ctx->block_frames;
  if (count_block) {
    uint64_t previous = ctx->frames_consumed;
    ctx->blocks_done++;
    ctx->frames_consumed = (uint64_t)((double)ctx->blocks_done * (double)ctx->block_frames + 0.5);
    drop = ctx->frames_consumed - previous;
  }
  audio_fifo_read(ctx->input, NULL, (int32_t)(drop * ctx->channels));
  return produced;
}

// Bound on the padding rounds that make up `frames` output frames: the input
// they need plus a generous allowance for the converter's delay, so that a
// converter that stops producing cannot hold the loop forever.
uint64_t resample_max_pad_rounds(const resample_context* ctx, uint64_t frames) {
  return 1024 + 2 * (uint64_t)((double)frames * ctx->rate / (double)kPadFrames);
}

int32_t resample_process(audio_effect_filter_ctx* filter_ctx) {
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  const uint64_t channels = ctx->channels;
  const int32_t block_samples = (int32_t)(channels * ctx->threshold);
  int32_t queued = audio_fifo_size(ctx->input);
  // First and last frame of the queue, per channel: pre-roll and tail padding
  // repeat each channel's own sample so the channels do not bleed together.
  int32_t first[2] = {0, 0};
  int32_t last[2] = {0, 0};
  if (queued >= (int32_t)channels) {
    const int32_t* q = (const int32_t*)audio_fifo_peek(ctx->input);
    for (uint64_t c = 0; c < channels && c < 2; c++) {
      first[c] = q[c];
      last[c] = q[queued - (int32_t)channels + (int32_t)c];
    }
  }

  // Pre-roll: a block of the first sample primes the converter so that the
  // batch starts without the converter's ramp.
  uint64_t preroll = 0;
  if (ctx->align && queued > 0) {
    size_t samples = (size_t)(ctx->block_frames * channels);
    int32_t* fill = (int32_t*)malloc(samples * sizeof(int32_t));
    if (!fill) return AE_ERROR_MEMORY;
    for (size_t i = 0; i < samples; i++) fill[i] = first[i % channels];
    int32_t produced = resample_convert(filter_ctx, fill, ctx->block_frames);
    free(fill);
    if (produced < 0) return produced;
    if (audio_fifo_write(ctx->output, ctx->conversion_buffer, produced * (int32_t)channels) < 0) return AE_ERROR_MEMORY;
    preroll = ctx->block_frames;
  }

  while (audio_fifo_size(ctx->input) >= block_samples) {
    int32_t produced = resample_block(filter_ctx, true);
    if (produced < 0) return produced;
  }
  if (!ctx->align) return 0;

  uint64_t target = (uint64_t)((float)(ctx->frames_in + preroll) / ctx->rate + 0.5f);
  if (target > ctx->frames_out) {
    int32_t* pad = (int32_t*)malloc((size_t)(channels * kPadFrames) * sizeof(int32_t));
    if (!pad) return AE_ERROR_MEMORY;
    for (uint64_t i = 0; i < channels * kPadFrames; i++) pad[i] = last[i % channels];
    uint64_t rounds = 0;
    const uint64_t max_rounds = resample_max_pad_rounds(ctx, target);
    while ((uint64_t)audio_fifo_size(ctx->output) < channels * target) {
      if (++rounds > max_rounds) {
        AE_LOG(AE_LOG_ERROR, "resample converter produced no output.");
        break;
      }
      if (audio_fifo_write(ctx->input, pad, (int32_t)(channels * kPadFrames)) < 0) {
        free(pad);
        return AE_ERROR_MEMORY;
      }
      while (audio_fifo_size(ctx->input) >= block_samples) {
        int32_t produced = resample_block(filter_ctx, false);
        if (produced < 0) {
          free(pad);
          return produced;
        }
      }
    }
    audio_fifo_read(ctx->input, NULL, audio_fifo_size(ctx->input));
    audio_fifo_set_size(ctx->output, (int32_t)(channels * target));
    uint64_t exact = (uint64_t)((float)ctx->frames_in / ctx->rate);
    audio_fifo_read(ctx->output, NULL, (int32_t)((target - exact) * channels));
    free(pad);
  }
  ctx->frames_in = 0;
  ctx->frames_out = 0;
  return resample_start(filter_ctx);
}

int32_t resample_getopts(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "resample_getopts");
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (argc == 1) return 0;
  if (argc < 3) {
    AE_LOG(AE_LOG_ERROR, "resample filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  float rate = (float)atof(argv[1]);
  if (!resample_rate_valid(filter_ctx->sample_rate, rate)) {
    AE_LOG(AE_LOG_ERROR, "resample filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  ctx->rate = rate;
  ctx->align = atoi(argv[2]);
  return 0;
}

int32_t resample_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "resample_init");
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (filter_ctx->channels < 1 || filter_ctx->channels > 2) {
    AE_LOG(AE_LOG_ERROR, "resample filter supports 1 or 2 channels, not %d.", filter_ctx->channels);
    return AE_ERROR_PARAMETER;
  }
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    resample_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  ctx->rate = 1.0f;
  ctx->align = 0;
  if (argc > 1 && argv) {
    int32_t result = resample_getopts(filter_ctx, argc, argv);
    if (result < 0) {
      resample_close(filter_ctx);
      return result;
    }
  }
  int32_t result = resample_start(filter_ctx);
  if (result < 0) resample_close(filter_ctx);
  return result;
}

int32_t resample_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "resample_set_key_value", key, value);

  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "resample") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("resample", value, argv, kMaxWords, &copy);
    if (argc < 0) {
      result = AE_ERROR_PARAMETER;  // too many words: logged by the splitter
    } else {
      result = resample_getopts(filter_ctx, argc, argv);
      if (result >= 0) result = resample_start(filter_ctx);
    }
    free(copy);
  } else if (strcasecmp(key, "rate") == 0) {
    float rate = (float)atof(value);
    if (resample_rate_valid(filter_ctx->sample_rate, rate)) {
      ctx->rate = rate;
      resample_start(filter_ctx);
    } else {
      AE_LOG(AE_LOG_ERROR, "resample filter parameter error.");
      result = AE_ERROR_PARAMETER;
    }
  } else if (strcasecmp(key, "align") == 0) {
    ctx->align = atoi(value);
    resample_start(filter_ctx);
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t resample_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  float rate = (float)json_helper_get_number(parameter, "rate", 1.0);
  if (!resample_rate_valid(filter_ctx->sample_rate, rate)) {
    AE_LOG(AE_LOG_ERROR, "resample filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  ctx->rate = rate;
  ctx->align = json_helper_get_int(parameter, "align", 0);
  return resample_start(filter_ctx);
}

aeJSON* resample_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (json && ctx) {
    aeJSON_AddNumberToObject(json, "rate", ctx->rate);
    aeJSON_AddNumberToObject(json, "align", ctx->align);
  }
  return json;
}

int32_t resample_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  int32_t written = audio_fifo_write(ctx->input, samples, count);
  if (written > 0) ctx->frames_in += (uint64_t)written / ctx->channels;
  return written;
}

int32_t resample_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return filter_receive_or_pass(ctx->input, ctx->output, ctx->lock, ctx->active, buffer, count, ctx->channels,
                                &ctx->frames_out, [filter_ctx] { return resample_process(filter_ctx); });
}

// Brings the output to round(frames in / rate) frames by feeding silence
// behind the held input. Passing through (rate 1), the filter owes exactly
// what is still queued: it goes out as it stands, with no silence behind.
void resample_filter_flush(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "resample_filter_flush");
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (!ctx || !ctx->input) return;
  if (!ctx->active) {
    filter_move_queued(ctx->input, ctx->output);
  } else {
    const uint64_t expected = (uint64_t)((float)ctx->frames_in / ctx->rate + 0.5f);
    const uint64_t missing = expected > ctx->frames_out ? expected - ctx->frames_out : 0;
    if (missing == 0) return;
    const int64_t channels = (int64_t)ctx->channels;
    filter_flush_owed(ctx->input, ctx->output, (int64_t)missing * channels, channels * (int64_t)kPadFrames,
                      resample_max_pad_rounds(ctx, missing), [filter_ctx] { return resample_process(filter_ctx); });
  }
  ctx->frames_in = 0;
  ctx->frames_out = 0;
}

int32_t resample_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "resample_close");
  resample_context* ctx = (resample_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    sox_resample_free(&ctx->converter);
    free(ctx->conversion_buffer);
    ctx->conversion_buffer = NULL;
    ctx->capacity = 0;
  }
  return 0;
}

const audio_effect_filter kResample = {
    "resample",
    "rate align",
    sizeof(resample_context),
    resample_init,
    resample_set_key_value,
    NULL,
    resample_set_json_parameters,
    resample_get_json_parameters,
    resample_send,
    resample_receive,
    resample_filter_flush,
    resample_close,
};

}  // namespace

const audio_effect_filter* resample_filter(void) { return &kResample; }
