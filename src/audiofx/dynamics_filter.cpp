// Dynamics filters. The compressor is a feed-forward compressor with a
// mean-square level detector in dB, a hard knee, attack/decay smoothing of
// the gain, make-up gain and a 10 ms look-ahead. The limiter follows |x| with
// an attack/decay envelope and pulls the gain down so that the envelope stays
// at the threshold, without look-ahead.
#include <math.h>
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

// Most words audio_effect_split_options may return for one option string; the argv array in
// dynamics_set_key_value is sized two entries larger than this.
const int32_t kMaxWords = 49;

// One option: its storage, JSON/key name, message name, default and range.
struct dynamics_option {
  const char* key;
  const char* message;
  float json_default;
  float low, high;
};

// Entry i describes option[i] of a compressor, so this order is the one compressor_gain and
// dynamics_start index: threshold 0, ratio 1, attack 2, decay 3, output gain 4.
const dynamics_option kCompressorOptions[5] = {
    {"threshold_dB", "threshold_in_dB", -30, -120, 0},   {"ratio", "ratio", 2, 0.1f, 30},
    {"attack_ms", "attack_in_ms", 20, 0, 500},           {"decay_ms", "decay_in_ms", 200, 0, 5000},
    {"output_gain_dB", "output_gain_in_dB", 0, -30, 30},
};

// The limiter has no ratio, so its attack, decay and gain sit at indices 1, 2 and 3, one lower
// than the compressor's; dynamics_start picks them by these positions.
const dynamics_option kLimiterOptions[4] = {
    {"threshold_dB", "threshold_in_dB", -40, -60, 0},
    {"attack_ms", "attack_in_ms", 10, 0, 500},
    {"decay_ms", "decay_in_ms", 50, 0, 5000},
    {"output_gain_dB", "output_gain_dB", 0, -30, 30},
};

typedef struct dynamics_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  bool limiter;
  float option[5];  // compressor: threshold, ratio, attack, decay, gain; limiter: threshold, attack, decay, gain
  // Ring buffer of lookahead_length interleaved samples, replaced on each compressor start and
  // freed in dynamics_close.
  int32_t* lookahead;
  uint64_t lookahead_length;
  // Ring slot whose delayed sample is read out and then overwritten with the new one; wraps to 0
  // at lookahead_length.
  uint64_t write_position;
  // Samples held so far, up to lookahead_length; nothing is output until the ring is full.
  uint64_t fill;
  // Per-channel state: slot 0 for mono and for even-indexed samples in stereo, slot 1 for
  // odd-indexed ones.
  float mean_square[2];
  int32_t envelope[2];
  float gain[2];
  // Limiter threshold in sample units, with full scale at 32768.
  float threshold_level;
  float makeup;
  float attack, decay, level_coefficient;
} dynamics_context;

const dynamics_option* options_of(const dynamics_context* ctx) {
  return ctx->limiter ? kLimiterOptions : kCompressorOptions;
}
int option_count(const dynamics_context* ctx) { return ctx->limiter ? 4 : 5; }
const char* prefix(const dynamics_context* ctx) { return ctx->limiter ? "limiter" : "compressor"; }

// One-pole smoothing factor for a time in ms; 0 ms gives 1, so the value jumps straight to its
// target. At 48000 Hz and 20 ms: 2200 / 48000 / 20 ≈ 0.00229, and 1 - e^-0.00229 ≈ 0.00229 per
// sample.
float coefficient(float rate, float ms) {
  if (ms == 0.0f) return 1.0f;
  return 1.0f - expf(-2200.0f / rate / ms);
}

int32_t dynamics_start(audio_effect_filter_ctx* filter_ctx) {
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  const dynamics_option* opts = options_of(ctx);
  for (int i = 0; i < option_count(ctx); i++) {
    // A NaN option takes its default; every value is then clamped to its range before anything is
    // derived from it.
    if (isnan(ctx->option[i])) ctx->option[i] = opts[i].json_default;
    filter_clamp(&ctx->option[i], opts[i].low, opts[i].high, opts[i].message);
  }
  const float rate = (float)filter_ctx->sample_rate;
  float attack_ms, decay_ms, gain_dB;
  if (ctx->limiter) {
    attack_ms = ctx->option[1];
    decay_ms = ctx->option[2];
    gain_dB = ctx->option[3];
    ctx->lookahead_length = 0;
    ctx->envelope[0] = ctx->envelope[1] = 0;
    // 10^(dB/20) times 32768: -40 dB gives 0.01 * 32768 ≈ 327.7, the envelope level the limiter
    // holds to.
    ctx->threshold_level = (float)exp((double)ctx->option[0] * 2.302585092994046 * 0.05) * 32768.0f;
  } else {
    attack_ms = ctx->option[2];
    decay_ms = ctx->option[3];
    gain_dB = ctx->option[4];
    // 10 ms of interleaved samples over all channels: 48000 Hz stereo gives 480 * 2 = 960.
    const uint64_t length = (uint64_t)(rate * 10.0f * (float)filter_ctx->channels / 1000.0f);
    if (length) {
      // A fresh zeroed buffer clears the delay line; if allocation fails, the old buffer and
      // length stay as they were. With length 0 the old buffer is kept but not used.
      int32_t* buffer = (int32_t*)calloc((size_t)length, sizeof(int32_t));
      if (!buffer) return AE_ERROR_MEMORY;
      free(ctx->lookahead);
      ctx->lookahead = buffer;
    }
    ctx->lookahead_length = length;
    ctx->mean_square[0] = ctx->mean_square[1] = 0.0f;
  }
  // Resetting fill and position restarts the delay, so after each start the compressor again
  // withholds its first lookahead_length samples.
  ctx->fill = 0;
  ctx->write_position = 0;
  ctx->gain[0] = ctx->gain[1] = 1.0f;
  ctx->makeup = filter_db_to_linear(gain_dB);
  ctx->attack = coefficient(rate, attack_ms);
  ctx->decay = coefficient(rate, decay_ms);
  ctx->level_coefficient = coefficient(rate, 100.0f);
  return 0;
}

int32_t dynamics_getopts(dynamics_context* ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", ctx->limiter ? "limiter_getopts" : "compressor_getopts");
  float* values[5];
  const char* names[5];
  for (int i = 0; i < option_count(ctx); i++) {
    values[i] = &ctx->option[i];
    names[i] = options_of(ctx)[i].message;
  }
  // Reads up to option_count numbers from argv starting at argv[1], into option[] in table order.
  return filter_read_numbers(argc, argv, 1, values, names, option_count(ctx));
}

// Frees the queues and the look-ahead ring but not ctx itself; the ring pointer and length are
// cleared.
int32_t dynamics_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  if (ctx) {
    AE_LOG(AE_LOG_TRACE, "%s_close", prefix(ctx));
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    free(ctx->lookahead);
    ctx->lookahead = NULL;
    ctx->lookahead_length = 0;
  }
  return 0;
}

int32_t dynamics_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv, bool limiter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", limiter ? "limiter_init" : "compressor_init");
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // Must be set first: prefix, options_of and option_count all branch on it.
  ctx->limiter = limiter;
  if (!filter_channels_supported(filter_ctx, prefix(ctx))) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    dynamics_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  if (argc > 1 && argv) {
    int32_t result = dynamics_getopts(ctx, argc, argv);
    if (result < 0) {
      dynamics_close(filter_ctx);
      return result;
    }
  }
  // Each failure after the queues exist goes through dynamics_close so they are released.
  int32_t result = dynamics_start(filter_ctx);
  if (result < 0) dynamics_close(filter_ctx);
  return result;
}

int32_t compressor_init(audio_effect_filter_ctx* f, int32_t argc, char** argv) {
  return dynamics_init(f, argc, argv, false);
}
int32_t limiter_init(audio_effect_filter_ctx* f, int32_t argc, char** argv) {
  return dynamics_init(f, argc, argv, true);
}

int32_t dynamics_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s_set_key_value key = %s val = %s", prefix(ctx), key, value);
  int32_t result = 0;
  // Held around every change because dynamics_start may replace the look-ahead buffer, and this is
  // the lock dynamics_receive hands to filter_receive_blocks.
  sdl_mutex_lock(ctx->lock);
  // A key equal to the filter's name carries the whole option string; any other key names a single
  // option, and a key matching none leaves result 0.
  if (strcasecmp(key, filter_ctx->filter.name) == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options(filter_ctx->filter.name, value, argv, kMaxWords, &copy);
    if (argc < 0) {
      result = AE_ERROR_PARAMETER;  // too many words: nothing changes
    } else {
      dynamics_getopts(ctx, argc, argv);  // errors are only logged
      result = dynamics_start(filter_ctx);
    }
    free(copy);
  } else {
    for (int i = 0; i < option_count(ctx); i++) {
      if (strcasecmp(key, options_of(ctx)[i].key) == 0) {
        // Only NaN is rejected; text strtod cannot read becomes 0, and every accepted value is
        // clamped by dynamics_start.
        double v = strtod(value, NULL);
        if (isnan(v)) {
          result = AE_ERROR_PARAMETER;
        } else {
          ctx->option[i] = (float)v;
          result = dynamics_start(filter_ctx);
        }
        break;
      }
    }
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t dynamics_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  AE_LOG(AE_LOG_TRACE, "%s_set_json_parameters", prefix(ctx));
  // Keys missing from the JSON take their defaults, so every option is replaced, not only the ones
  // given.
  for (int i = 0; i < option_count(ctx); i++)
    ctx->option[i] = (float)json_helper_get_number(parameter, options_of(ctx)[i].key, options_of(ctx)[i].json_default);
  return dynamics_start(filter_ctx);
}

aeJSON* dynamics_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (json && ctx)
    for (int i = 0; i < option_count(ctx); i++) aeJSON_AddNumberToObject(json, options_of(ctx)[i].key, ctx->option[i]);
  return json;
}

int32_t dynamics_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

// Compressor gain for one sample of a slot.
inline float compressor_gain(dynamics_context* ctx, int slot, int32_t x) {
  const float threshold = ctx->option[0], ratio = ctx->option[1];
  const float v = (float)x * (1.0f / 32768.0f);
  // Mean square of the sample scaled to ±1, smoothed with the 100 ms coefficient; the level is dB
  // relative to full scale, and silence gives -inf, which for a ratio above 1 makes the reduction
  // positive and so zero.
  ctx->mean_square[slot] = (1.0f - ctx->level_coefficient) * ctx->mean_square[slot] + ctx->level_coefficient * v * v;
  const float level = (float)(10.0 * log10((double)ctx->mean_square[slot]));
  // Hard knee: threshold -30, ratio 2 and level -10 give (-30 + 10) * 0.5 = -10 dB and a target of
  // 10^(-0.5) ≈ 0.316; at or below the threshold the reduction is positive and cleared.
  float reduction = (threshold - level) * (1.0f - 1.0f / ratio);
  if (ratio == 1.0f || reduction > 0.0f) reduction = 0.0f;
  const float target = (float)exp((double)reduction * 2.302585092994046 * 0.05);
  // Attack applies while the gain falls toward a lower target, decay while it recovers.
  const float c = ctx->gain[slot] > target ? ctx->attack : ctx->decay;
  ctx->gain[slot] = (1.0f - c) * ctx->gain[slot] + c * target;
  return ctx->gain[slot];
}

// Processes a block in place; returns the samples produced at its front.
int32_t compressor_block(dynamics_context* ctx, int32_t* samples, int32_t count, bool stereo) {
  // Outputs go to samples[produced]; produced never exceeds i and x is read first, so writing in
  // place never overwrites an unread input.
  int32_t produced = 0;
  const uint64_t length = ctx->lookahead_length;
  for (int32_t i = 0; i < count; i++) {
    const int slot = (stereo && (i & 1)) ? 1 : 0;
    const int32_t x = samples[i];
    // The gain comes from the newest sample but multiplies the one leaving the ring, so it acts
    // lookahead_length samples before that sound is output.
    const float g = compressor_gain(ctx, slot, x);
    if (length == 0) {
      samples[produced++] = (int32_t)((g * ctx->makeup) * (float)x);
      continue;
    }
    // While filling, the block yields fewer samples than it takes; the held ones come out in later
    // blocks or through compressor_flush.
    if (ctx->fill < length) {
      ctx->fill++;
    } else {
      samples[produced++] = (int32_t)((float)ctx->lookahead[ctx->write_position] * (g * ctx->makeup));
    }
    ctx->lookahead[ctx->write_position] = x;
    if (++ctx->write_position == length) ctx->write_position = 0;
  }
  return produced;
}

void limiter_block(dynamics_context* ctx, int32_t* samples, int32_t count, bool stereo) {
  for (int32_t i = 0; i < count; i++) {
    const int slot = (stereo && (i & 1)) ? 1 : 0;
    const int32_t x = samples[i];
    const float a = fabsf((float)x);
    // Envelope of |x| in sample units, rising at the attack rate and falling at the decay rate; it
    // is stored as int32, so each step truncates.
    float c = a > (float)ctx->envelope[slot] ? ctx->attack : ctx->decay;
    ctx->envelope[slot] = (int32_t)((1.0f - c) * (float)ctx->envelope[slot] + a * c);
    // Gain that would put the envelope at the threshold, capped at 1: threshold 327.7 and envelope
    // 655 give 0.5; an envelope of 0 gives 1.
    float t = ctx->envelope[slot] ? ctx->threshold_level / (float)ctx->envelope[slot] : 1.0f;
    if (t > 1.0f) t = 1.0f;
    const float k = ctx->gain[slot] > t ? ctx->attack : ctx->decay;
    ctx->gain[slot] = (1.0f - k) * ctx->gain[slot] + k * t;
    // Nothing is delayed here, so a sudden peak passes before the smoothed gain has come down.
    samples[i] = (int32_t)((ctx->gain[slot] * ctx->makeup) * (float)x);
  }
}

int32_t dynamics_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  const bool stereo = filter_ctx->channels == 2;
  return filter_receive_blocks(ctx->input, ctx->output, ctx->lock, buffer, count, filter_ctx->channels,
                               [ctx, stereo](int32_t* samples, int32_t n) {
                                 // The callback returns how many processed samples sit at the
                                 // front of the block; the limiter always returns all n.
                                 if (!ctx->limiter) return compressor_block(ctx, samples, n, stereo);
                                 limiter_block(ctx, samples, n, stereo);
                                 return n;
                               });
}

// The compressor pushes its held 10 ms out by feeding silence behind it.
void compressor_flush(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "compressor_flush");
  dynamics_context* ctx = (dynamics_context*)filter_ctx->priv;
  // The silence pushes the held samples through the ring and then sits there in their place.
  if (!ctx || !ctx->lookahead_length) return;
  filter_append_silence(ctx->input, (int64_t)ctx->lookahead_length);
}

// The limiter holds no samples, so flushing has nothing to push out.
void limiter_flush(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "limiter_flush");
}

// Both filters share dynamics_context and all callbacks except init and flush; the limiter flag
// set in dynamics_init selects the behaviour.
const audio_effect_filter kCompressor = {
    "compressor",
    "threshold_dB ratio attack_ms decay_ms out_gain_dB",
    sizeof(dynamics_context),
    compressor_init,
    dynamics_set_key_value,
    NULL,
    dynamics_set_json_parameters,
    dynamics_get_json_parameters,
    dynamics_send,
    dynamics_receive,
    compressor_flush,
    dynamics_close,
};

const audio_effect_filter kLimiter = {
    "limiter",
    "threshold_dB attack_ms decay_ms output_gain_dB",
    sizeof(dynamics_context),
    limiter_init,
    dynamics_set_key_value,
    NULL,
    dynamics_set_json_parameters,
    dynamics_get_json_parameters,
    dynamics_send,
    dynamics_receive,
    limiter_flush,
    dynamics_close,
};

}  // namespace

const audio_effect_filter* compressor_filter(void) { return &kCompressor; }
const audio_effect_filter* limiter_filter(void) { return &kLimiter; }
