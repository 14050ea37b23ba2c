// The gain controller: multiplies the audio by a gain in decibels and, sample
// by sample, pulls the gain back when the product leaves the 16-bit range,
// letting it recover gradually.
#include <math.h>
#include <stdlib.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/filter_common.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sample_convert.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

// Samples flow from send into the input queue, and receive runs the gain over blocks of an even
// number of samples. Flush passes on what receive left in the input queue, and close frees the
// queues. After storing a gain, successful init, both option setters and the JSON setter call
// gain_controller_start. Start clamps the gain, converts it to a linear multiplier and resets both
// limiting factors to 1, so a new gain also ends any limiting in progress. The two per-slot
// factors are the only values updated from one sample to the next.
const int32_t kMaxWords = 49;
// Bounds enforced by gain_controller_start: a value outside them is logged as a warning and
// replaced by the nearer bound, so 45 dB becomes 30 dB.
const float kMinGain = -60.0f;
const float kMaxGain = 30.0f;

typedef struct gain_controller_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  // The gain as last stored; linear_gain is derived from it and is only brought up to date by
  // gain_controller_start.
  float gain_dB;
  float linear_gain;
  float factor[2];  // limiting factor of slot 0 (mono, left) and slot 1 (right)
} gain_controller_context;

// Declared ahead because init calls it on its failure paths.
int32_t gain_controller_close(audio_effect_filter_ctx* filter_ctx);

int32_t gain_controller_start(audio_effect_filter_ctx* filter_ctx) {
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  if (ctx->gain_dB < kMinGain) {
    AE_LOG(AE_LOG_WARNING, "parameter '%s(%g)' must be between %g and %g", "gain_in_dB", ctx->gain_dB, kMinGain,
           kMaxGain);
    ctx->gain_dB = kMinGain;
  } else if (ctx->gain_dB > kMaxGain) {
    AE_LOG(AE_LOG_WARNING, "parameter '%s(%g)' must be between %g and %g", "gain_in_dB", ctx->gain_dB, kMinGain,
           kMaxGain);
    ctx->gain_dB = kMaxGain;
  }
  // Limiting restarts from a factor of 1 for both slots, so the new gain applies in full until the
  // next out-of-range product.
  ctx->factor[0] = 1.0f;
  ctx->factor[1] = 1.0f;
  // exp(dB · ln 10 / 20) equals 10^(dB/20): 6 dB gives about 1.995, -60 dB gives 0.001 and 30 dB
  // about 31.62.
  ctx->linear_gain = (float)exp((double)ctx->gain_dB * 2.302585092994046 * 0.05);
  return 0;
}

// A gain read from outside: NaN is refused, everything else is clamped by start.
bool gain_acceptable(double value) { return !isnan(value); }

// Reads argv[1] as the whole gain; argv[0] is the filter name.
int32_t gain_controller_getopts(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "gain_controller_getopts");
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  // Only the name was given, so the gain stays as it is.
  if (argc == 1) return 0;
  if (argc < 1 || !argv[1]) return AE_ERROR_PARAMETER;
  char* end = NULL;
  double value = strtod(argv[1], &end);
  // No digits at all is refused without a log line; "6dB" parses but fails the trailing-character
  // check below.
  if (end == argv[1]) return AE_ERROR_PARAMETER;
  // strtod also accepts "inf", which passes here and is clamped to 30 dB by start.
  if (*end != '\0' || !gain_acceptable(value)) {
    AE_LOG(AE_LOG_ERROR, "parameter '%s' error!", "gain_in_dB");
    return AE_ERROR_PARAMETER;
  }
  // Stored before the word count is checked, so "gaincontroller 6 7" sets 6 dB yet returns
  // AE_ERROR_PARAMETER.
  ctx->gain_dB = (float)value;
  return argc == 2 ? 0 : AE_ERROR_PARAMETER;
}

// The queues are created before options are read, and any failure closes what was built. The final
// start clamps and converts the gain whether or not options were given.
int32_t gain_controller_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "gain_controller_init");
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    gain_controller_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  if (argc > 1 && argv) {
    int32_t result = gain_controller_getopts(filter_ctx, argc, argv);
    if (result < 0) {
      gain_controller_close(filter_ctx);
      return result;
    }
  }
  return gain_controller_start(filter_ctx);
}

// Recognises two keys. The filter's own name has its value split into words and parsed like init
// options. "gain_dB" is read by strtod without a trailing-character check, so "6dB" gives 6 dB and
// "abc" gives 0 dB. Any other key returns 0 and changes nothing. All of this runs under ctx->lock,
// the same lock handed to filter_receive_blocks.
int32_t gain_controller_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  // A missing value or context is not an error.
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "gain_controller_set_key_value", key, value);

  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, filter_ctx->filter.name) == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options(filter_ctx->filter.name, value, argv, kMaxWords, &copy);
    if (argc < 0) {
      result = AE_ERROR_PARAMETER;  // too many words: logged by the splitter
    } else {
      // A parse error is only reported: values read before the bad word stay.
      if (gain_controller_getopts(filter_ctx, argc, argv) >= 0) gain_controller_start(filter_ctx);
      result = gain_controller_start(filter_ctx);
    }
    free(copy);
  } else if (strcasecmp(key, "gain_dB") == 0) {
    double gain = strtod(value, NULL);
    if (gain_acceptable(gain)) {
      ctx->gain_dB = (float)gain;
      result = gain_controller_start(filter_ctx);
    } else {
      result = AE_ERROR_PARAMETER;
    }
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t gain_controller_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "gain_controller_set_json_parameters");
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // A missing "gain_dB" key yields 0 dB; start then clamps and converts it.
  ctx->gain_dB = (float)json_helper_get_number(parameter, "gain_dB", 0.0);
  return gain_controller_start(filter_ctx);
}

aeJSON* gain_controller_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  // Without a context the object stays empty; a failed allocation returns NULL.
  if (json && ctx) aeJSON_AddNumberToObject(json, "gain_dB", ctx->gain_dB);
  return json;
}

// Only queues the samples; nothing is processed until receive or flush.
int32_t gain_controller_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

// Applies the gain to one block in place.
void gain_controller_apply(gain_controller_context* ctx, int32_t* samples, int32_t count, bool stereo) {
  // Each sample is scaled by linear_gain times its slot's factor. When the saturated product
  // leaves [-32768, 32767], the factor becomes the ratio that would have brought it to the bound.
  // The offending sample itself is written as computed. Example: gain 2, factor 1 and sample 20000
  // give y = 40000, and the factor becomes 32767 / 40000 ≈ 0.819.
  for (int32_t i = 0; i < count; i++) {
    const int slot = (stereo && (i & 1)) ? 1 : 0;
    const float old_factor = ctx->factor[slot];
    const float gain = ctx->linear_gain * old_factor;
    const int32_t y = saturate_float_to_s32(gain * (float)samples[i]);
    samples[i] = y;
    float factor = old_factor;
    if (y > 32767)
      factor = 32767.0f / (float)y;
    else if (y < -32768)
      factor = -32768.0f / (float)y;
    // A factor below 1 climbs back by 1/32 of its previous distance to 1 on each sample of its
    // slot, so 0.819 moves to about 0.825. This step is added even on a sample that has just
    // lowered the factor.
    if (old_factor < 1.0f) factor += (1.0f - old_factor) * 0.03125f;
    ctx->factor[slot] = factor;
  }
}

// The block step: the gain applied in place.
auto gain_step(audio_effect_filter_ctx* filter_ctx) {
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  const bool stereo = filter_ctx->channels == 2;
  return [ctx, stereo](int32_t* samples, int32_t n) {
    gain_controller_apply(ctx, samples, n, stereo);
    return n;
  };
}

// Blocks are an even number of samples, so slot 1 stays the right channel
// of a stereo stream; an odd last sample waits for the next one.
int32_t gain_controller_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return filter_receive_blocks(ctx->input, ctx->output, ctx->lock, buffer, count, 2, gain_step(filter_ctx));
}

// At the end of a stream no sample follows: an odd last sample of a mono
// stream, still waiting in the input, is processed and handed out.
void gain_controller_flush(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "gain_controller_flush");
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  if (!ctx || !ctx->input) return;
  int32_t scratch[256];
  filter_run_blocks(ctx->input, ctx->output, scratch, 256, filter_ctx->channels, gain_step(filter_ctx));
}

// Frees the queues and the lock but not the context memory. Init also calls it after a failed
// queue creation.
int32_t gain_controller_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "gain_controller_close");
  gain_controller_context* ctx = (gain_controller_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
  }
  return 0;
}

// Table handed out by gain_controller_filter: the name that set_key_value also accepts as a key, a
// second name string, the context size and the callbacks above in fixed order, with NULL in the
// slot after set_key_value.
const audio_effect_filter kGainController = {
    "gaincontroller",
    "output_gain_dB",
    sizeof(gain_controller_context),
    gain_controller_init,
    gain_controller_set_key_value,
    NULL,
    gain_controller_set_json_parameters,
    gain_controller_get_json_parameters,
    gain_controller_send,
    gain_controller_receive,
    gain_controller_flush,
    gain_controller_close,
};

}  // namespace

const audio_effect_filter* gain_controller_filter(void) { return &kGainController; }
