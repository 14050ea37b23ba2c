// The reverb: per channel eight parallel comb filters with low-pass damping
// in their feedback, then four all-pass filters in series (the Freeverb
// structure), with lengths scaled from 44100 Hz to the stream's rate and a
// stereo spread for the second channel; plus an optional pre-delay.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

extern "C" {
#include <libavutil/dict.h>
}

#include "audiofx/audio_effect_filter.h"
#include "audiofx/filter_common.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_convert.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

// Upper bound on the words accepted when an option string is split; the argv arrays below hold two
// more entries than this.
const int32_t kMaxWords = 49;
const int kCombs = 8;
const int kAllPasses = 4;
const int kFilters = kCombs + kAllPasses;
// Delay lengths in samples at 44100 Hz: the first kCombs entries belong to the comb filters, the
// last kAllPasses to the all-pass filters.
const int32_t kLengths[kFilters] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617, 225, 341, 441, 556};
// Samples added to or taken from each length of the second channel, scaled by the stereo depth.
const int32_t kStereoSpread = 12;

// One circular delay line. The cursor starts at the buffer's start and steps backwards, wrapping
// to the last cell, so each cell is read once per length samples.
typedef struct reverb_delay {
  uint64_t length;
  int32_t* buffer;
  int32_t* cursor;
  int32_t store;  // damping state of a comb
} reverb_delay;

// Indexes both ctx->option and kOptions, so the two must list the options in the same order.
enum { REVERBERANCE, HF_DAMPING, ROOM_SCALE, STEREO_DEPTH, PRE_DELAY, WET_GAIN, OPTION_COUNT };

typedef struct reverb_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  uint8_t wet_only;
  float option[OPTION_COUNT];  // in the order of the enum
  float damping, feedback, wet_gain;
  // Samples of silence currently counted as pre-delay, as frames times channels. The next start
  // compares against it to add or drop only the difference.
  uint64_t pre_delay_length;
  reverb_delay filters[2][kFilters];
  // Per-channel work buffers of 1024 samples each; interleaved holds 1024 stereo frames.
  int32_t in_buffer[2][1024];
  int32_t out_buffer[2][1024];
  int32_t interleaved[2048];
} reverb_context;

// json is the JSON key, message the name used by the clamp and by the positional reader.
// json_default replaces a NaN or missing value, and low and high bound the clamp.
struct option_info {
  const char* json;
  const char* message;
  float json_default;
  float low, high;
};

const option_info kOptions[OPTION_COUNT] = {
    {"reverberance", "reverberance", 50, 0, 100}, {"HF_damping", "hf_damping", 50, 0, 100},
    {"room_scale", "room_scale", 60, 0, 100},     {"stereo_depth", "stereo_depth", 100, 0, 100},
    {"pre_delay", "pre_delay_ms", 0, 0, 500},     {"wet_gain_dB", "wet_gain_dB", 2, -10, 10},
};

// Frees every delay in one row and zeroes it, so calling it again, or on a row never allocated,
// frees only NULL.
void release_delays(reverb_delay* delays) {
  for (int j = 0; j < kFilters; j++) {
    free(delays[j].buffer);
    delays[j].buffer = NULL;
    delays[j].cursor = NULL;
    delays[j].length = 0;
  }
}

// Clamps the options, builds delay lines for the current rate and settings, derives the gains,
// then adjusts the queued pre-delay. It is rerun after every option change.
int32_t reverb_start(audio_effect_filter_ctx* filter_ctx) {
  AE_LOG(AE_LOG_TRACE, "%s", "reverb_start");
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  for (int i = 0; i < OPTION_COUNT; i++) {
    if (isnan(ctx->option[i])) ctx->option[i] = kOptions[i].json_default;
    filter_clamp(&ctx->option[i], kOptions[i].low, kOptions[i].high, kOptions[i].message);
  }
  const uint32_t channels = filter_ctx->channels;
  // Mono has no second line to spread against, so the depth is forced to 0.
  if (channels == 1) ctx->option[STEREO_DEPTH] = 0;
  const float rate = (float)filter_ctx->sample_rate;

  // New delay buffers first: when one cannot be had, the old ones stay.
  const int arrays = channels >= 2 ? 2 : 1;
  reverb_delay fresh[2][kFilters];
  // Zeroed so that on failure the cleanup below frees NULL for every entry not yet allocated.
  memset(fresh, 0, sizeof(fresh));
  // Maps room scale 0..100 onto 0.1..1.0; 60 gives 0.64.
  const float scale = ctx->option[ROOM_SCALE] / 100.0f * 0.9f + 0.1f;
  const float depth = ctx->option[STEREO_DEPTH] / 100.0f;
  // The rate divided by 44100; at 48000 Hz this is about 1.088.
  const float r = rate * 2.2675736e-05f;
  bool ok = true;
  for (int c = 0; c < arrays && ok; c++) {
    // Channel 0 gets no offset. Channel 1 starts at +depth and the sign flips after each filter.
    // At 44100 Hz with scale and depth 1, its first comb is 1116+12 = 1128 and its second 1188-12
    // = 1176.
    float offset = (float)c * depth;
    for (int j = 0; j < kFilters && ok; j++) {
      // Room scale stretches only the combs; the all-passes follow the rate alone.
      const float factor = j < kCombs ? r * scale : r;
      uint64_t length = (uint64_t)(((float)kLengths[j] + offset * (float)kStereoSpread) * factor + 0.5f);
      // At least one cell, so the cursor always has a cell to read and write.
      if (length < 1) length = 1;
      fresh[c][j].length = length;
      fresh[c][j].buffer = (int32_t*)calloc((size_t)length, sizeof(int32_t));
      fresh[c][j].cursor = fresh[c][j].buffer;
      ok = fresh[c][j].buffer != NULL;
      offset = -offset;
    }
  }
  if (!ok) {
    for (int c = 0; c < 2; c++) release_delays(fresh[c]);
    return AE_ERROR_MEMORY;
  }
  // Both rows are replaced even for mono, where row 1 becomes the zeroed fresh entries.
  for (int c = 0; c < 2; c++) {
    release_delays(ctx->filters[c]);
    // The damping stores restart too: kept, they would seed the new combs
    // with the old tail.
    for (int j = 0; j < kFilters; j++) ctx->filters[c][j] = fresh[c][j];
  }

  // a and b fit the feedback curve to its ends. Reverberance 0 gives 1 - exp(-1/a) = 0.3, and 100
  // gives 1 - exp(ln 0.02) = 0.98.
  const float a = (float)(-1.0 / log((double)(1.0f - 0.3f)));
  const float b = (float)(100.0 / (log((double)(1.0f - 0.98f)) * (double)a + 1.0));
  ctx->feedback = 1.0f - expf((ctx->option[REVERBERANCE] - b) / (b * a));
  // HF damping 0..100 maps to 0.2..0.5; 50 gives 0.35.
  ctx->damping = ctx->option[HF_DAMPING] / 100.0f * 0.3f + 0.2f;
  // Decibels to a linear factor, 10^(dB/20), times 0.015. At 2 dB this is about 0.0189.
  ctx->wet_gain = (float)(exp((double)ctx->option[WET_GAIN] * 2.302585092994046 * 0.05) * (double)0.015f);

  // The pre-delay is silence queued in the input, in whole frames so that the
  // channels keep their places; a shorter one drops the difference from the
  // front of the queue.
  const uint64_t frames = (uint64_t)(ctx->option[PRE_DELAY] / 1000.0f * rate + 0.5f);
  const uint64_t length = frames * channels;
  if (length > ctx->pre_delay_length) {
    const int32_t add = (int32_t)(length - ctx->pre_delay_length);
    // The reserved samples are cleared right after, so the added pre-delay is silence.
    int32_t* zeros = (int32_t*)audio_fifo_reserve(ctx->input, add);
    if (!zeros) return AE_ERROR_MEMORY;
    memset(zeros, 0, (size_t)add * sizeof(int32_t));
  } else if (length < ctx->pre_delay_length) {
    int32_t drop = (int32_t)(ctx->pre_delay_length - length);
    const int32_t queued = audio_fifo_size(ctx->input);
    // When less is queued than should be dropped, only the whole frames queued go. With 7 stereo
    // samples queued, 6 are dropped.
    if (drop > queued) drop = queued - queued % (int32_t)channels;
    audio_fifo_read(ctx->input, NULL, drop);
  }
  // Recorded as the new length even when the drop was cut short.
  ctx->pre_delay_length = length;
  return 0;
}

// Reverberance, HF damping and room scale are reset to fixed values before reading, while the
// other options keep their current values. The -w flag moves the first number to argv[2].
int32_t reverb_getopts(reverb_context* ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "reverb_getopts");
  ctx->option[HF_DAMPING] = 50;
  ctx->option[REVERBERANCE] = 50;
  ctx->option[ROOM_SCALE] = 100;
  int32_t first = 1;
  ctx->wet_only = 0;
  if (argc > 1 && (strcmp(argv[1], "-w") == 0 || strcmp(argv[1], "--wet-only") == 0)) {
    ctx->wet_only = 1;
    first = 2;
  }
  float* values[OPTION_COUNT];
  const char* names[OPTION_COUNT];
  for (int i = 0; i < OPTION_COUNT; i++) {
    values[i] = &ctx->option[i];
    names[i] = kOptions[i].message;
  }
  return filter_read_numbers(argc, argv, first, values, names, OPTION_COUNT);
}

// pre_delay_length is reset so that the next start queues the full pre-delay again.
int32_t reverb_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "reverb_close");
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    release_delays(ctx->filters[0]);
    release_delays(ctx->filters[1]);
    ctx->pre_delay_length = 0;
  }
  return 0;
}

// On any failure, close releases whatever was already built.
int32_t reverb_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "reverb_init");
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (!filter_channels_supported(filter_ctx, "reverb")) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    reverb_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  if (argc > 1 && argv) {
    int32_t result = reverb_getopts(ctx, argc, argv);
    if (result < 0) {
      reverb_close(filter_ctx);
      return result;
    }
  }
  int32_t result = reverb_start(filter_ctx);
  if (result < 0) reverb_close(filter_ctx);
  return result;
}

// Case-insensitive mapping of the three single-value keys to option indices; any other key gives
// -1.
int key_option(const char* key) {
  if (strcasecmp(key, "Reverberance") == 0) return REVERBERANCE;
  if (strcasecmp(key, "RoomSize") == 0) return ROOM_SCALE;
  if (strcasecmp(key, "WetGainIndB") == 0) return WET_GAIN;
  return -1;
}

// Runs under the lock so that receive never sees half-changed delays. A key that matches nothing
// leaves the filter unchanged and returns 0.
int32_t reverb_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "reverb_set_key_value", key, value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  const int option = key_option(key);
  if (strcasecmp(key, "reverb") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("reverb", value, argv, kMaxWords, &copy);
    if (argc < 0) {
      result = AE_ERROR_PARAMETER;
    } else {
      // A refused option string leaves the running options as they were.
      float saved[OPTION_COUNT];
      memcpy(saved, ctx->option, sizeof(saved));
      const uint8_t saved_wet_only = ctx->wet_only;
      result = reverb_getopts(ctx, argc, argv);
      if (result >= 0) {
        result = reverb_start(filter_ctx);
      } else {
        memcpy(ctx->option, saved, sizeof(saved));
        ctx->wet_only = saved_wet_only;
      }
    }
    free(copy);
  } else if (option >= 0) {
    // strtod gives 0 for text that is not a number, so only NaN is refused here. Values out of
    // range are clamped by start.
    const double v = strtod(value, NULL);
    if (isnan(v)) {
      result = AE_ERROR_PARAMETER;
    } else {
      ctx->option[option] = (float)v;
      result = reverb_start(filter_ctx);
    }
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

// Stores the current value of a known key, formatted with %f, in the filter's option dictionary.
void reverb_get_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  if (!ctx || !key) return;
  const int option = key_option(key);
  if (option < 0) return;
  sdl_mutex_lock(ctx->lock);
  char text[24];
  snprintf(text, sizeof(text), "%f", ctx->option[option]);
  av_dict_set(&filter_ctx->options, key, text, flags);
  sdl_mutex_unlock(ctx->lock);
}

// Any option missing from the JSON falls back to its json_default, not to the running value.
int32_t reverb_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "reverb_set_json_parameters");
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  ctx->wet_only = json_helper_get_bool(parameter, "wet_only", false) ? 1 : 0;
  for (int i = 0; i < OPTION_COUNT; i++)
    ctx->option[i] = (float)json_helper_get_number(parameter, kOptions[i].json, kOptions[i].json_default);
  return reverb_start(filter_ctx);
}

aeJSON* reverb_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (!json || !ctx) return json;
  aeJSON_AddBoolToObject(json, "wet_only", ctx->wet_only ? 1 : 0);
  for (int i = 0; i < OPTION_COUNT; i++) aeJSON_AddNumberToObject(json, kOptions[i].json, ctx->option[i]);
  return json;
}

int32_t reverb_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

// Freeverb step for one channel. Eight combs in parallel each low-pass their fed-back sample:
// store moves from y toward the old store by damping. The comb outputs are summed, then passed
// through four all-passes in series. The sums use unsigned arithmetic so an overflow wraps instead
// of being undefined.
void reverb_process(const reverb_context* ctx, reverb_delay* filters, const int32_t* in, int32_t* out, int32_t count) {
  const float damping = ctx->damping, feedback = ctx->feedback, wet_gain = ctx->wet_gain;
  for (int32_t i = 0; i < count; i++) {
    const float x = (float)in[i];
    int32_t acc = 0;
    for (int j = kCombs - 1; j >= 0; j--) {
      reverb_delay* d = &filters[j];
      const int32_t y = *d->cursor;
      d->store = (int32_t)((float)(d->store - y) * damping + (float)y);
      *d->cursor = (int32_t)((float)d->store * feedback + x);
      d->cursor = d->cursor == d->buffer ? d->buffer + d->length - 1 : d->cursor - 1;
      acc = (int32_t)((uint32_t)acc + (uint32_t)y);
    }
    for (int j = kFilters - 1; j >= kCombs; j--) {
      reverb_delay* d = &filters[j];
      const int32_t y = *d->cursor;
      *d->cursor = (int32_t)((double)y * 0.5 + (double)acc);
      d->cursor = d->cursor == d->buffer ? d->buffer + d->length - 1 : d->cursor - 1;
      acc = (int32_t)((uint32_t)y - (uint32_t)acc);
    }
    out[i] = (int32_t)((float)acc * wet_gain);
  }
  // Without wet_only the dry input is added back, again with wrapping arithmetic.
  if (!ctx->wet_only)
    for (int32_t i = 0; i < count; i++) out[i] = (int32_t)((uint32_t)out[i] + (uint32_t)in[i]);
}

int32_t reverb_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  reverb_context* ctx = (reverb_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  sdl_mutex_lock(ctx->lock);
  // The first delay buffer exists only after a start succeeded.
  if (!ctx->filters[0][0].buffer) {
    sdl_mutex_unlock(ctx->lock);
    return AE_ERROR_CALL;  // never started
  }
  int32_t result;
  if (filter_ctx->channels == 2) {
    // Whole frames through the work buffer, each channel through its own
    // reverberator.
    result = filter_run_blocks(ctx->input, ctx->output, ctx->interleaved, 2048, 2, [ctx](int32_t* samples, int32_t n) {
      // n is at most 2048, so frames stays within the 1024-sample channel buffers.
      const int32_t frames = n / 2;
      deinterleave_s32((size_t)frames, samples, ctx->in_buffer[0], ctx->in_buffer[1]);
      reverb_process(ctx, ctx->filters[0], ctx->in_buffer[0], ctx->out_buffer[0], frames);
      reverb_process(ctx, ctx->filters[1], ctx->in_buffer[1], ctx->out_buffer[1], frames);
      interleave_s32((size_t)frames, ctx->out_buffer[0], ctx->out_buffer[1], samples);
      return n;
    });
  } else {
    // Mono works in place in in_buffer[0]; the result goes to out_buffer[0] and is copied back
    // over it.
    result = filter_run_blocks(ctx->input, ctx->output, ctx->in_buffer[0], 1024, 1, [ctx](int32_t* samples, int32_t n) {
      reverb_process(ctx, ctx->filters[0], samples, ctx->out_buffer[0], n);
      memcpy(samples, ctx->out_buffer[0], (size_t)n * sizeof(int32_t));
      return n;
    });
  }
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  // The output queue is read after the lock is released.
  return audio_fifo_read(ctx->output, buffer, count);
}

// No flush entry: held pre-delay and tail are not drained on flush.
const audio_effect_filter kReverb = {
    "reverb",
    "[-w|--wet-only] [reverberance (50%) [HF-damping (50%) [room-scale (100%) [stereo-depth (100%) [pre-delay "
    "(0ms) [wet-gain (0dB)]]]]]]",
    sizeof(reverb_context),
    reverb_init,
    reverb_set_key_value,
    reverb_get_key_value,
    reverb_set_json_parameters,
    reverb_get_json_parameters,
    reverb_send,
    reverb_receive,
    NULL,
    reverb_close,
};

}  // namespace

const audio_effect_filter* reverb_filter(void) { return &kReverb; }
