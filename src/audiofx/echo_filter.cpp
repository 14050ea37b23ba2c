// Echo filters. "echo" adds up to seven echoes read from one shared delay
// line (parallel echoes); "echos" keeps one delay section per echo, each fed
// with the previous section's content plus the input (sequential echoes),
// and can be switched off.
//
// Options are validated on a copy: a start that refuses a pair or cannot get
// its delay line leaves the previous pairs, lengths and delay line in use.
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

// Word limit handed to audio_effect_split_options in echo_set_key_value, whose argv array has two
// slots more than this.
const int32_t kMaxWords = 49;
const int32_t kMaxDelays = 7;
// Upper bound on one delay in frames per channel, checked in echo_start; at 48000 Hz it allows
// about 53.3 seconds.
const int64_t kMaxDelayFrames = 2560000;

// The options of both filters.
typedef struct echo_options {
  // Multipliers on the input sample before the echoes are added and on the sum afterwards;
  // echo_start refuses an input gain outside [0, 1] and a negative output gain.
  float in_gain, out_gain;
  int32_t num_delays;
  float delay_ms[kMaxDelays];
  float decay[kMaxDelays];
} echo_options;

// Per-instance state kept in filter_ctx->priv; both filters use this layout, and sequential
// decides how line, length, section and counter are read.
typedef struct echo_context {
  audio_fifo* input;
  audio_fifo* output;
  // Taken by echo_set_key_value and around block processing in echo_receive, so an option change
  // made through a key cannot swap the delay line in the middle of a block.
  sdl_mutex* lock;
  bool sequential;    // echos
  // When 0, echo_receive hands echos blocks back untouched, without even the gains.
  uint8_t switch_on;  // echos only
  echo_options opts;  // the options in use
  int32_t* line;      // echo: delay line; echos: all sections one after the other
  // Delay of each pair in interleaved samples, not frames: delay_ms * rate * channels / 1000,
  // truncated. In echos it is also the size of that pair's section.
  int64_t length[kMaxDelays];
  int64_t section[kMaxDelays];  // echos: offset of each section
  int32_t counter[kMaxDelays];  // echo uses counter[0]
  int64_t line_length;          // echo: longest delay; echos: sum of the delays
} echo_context;

const char* echo_name(const echo_context* ctx) { return ctx->sequential ? "echos" : "echo"; }

// Parses an option string into opts (pairs restart at 0).
int32_t echo_getopts(echo_context* ctx, echo_options* opts, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", ctx->sequential ? "echos_getopts" : "echo_getopts");
  opts->num_delays = 0;
  if (argc == 1) return 0;
  if (argc % 2 == 0) {
    AE_LOG(AE_LOG_ERROR, "%s filter parameter error.", echo_name(ctx));
    return AE_ERROR_PARAMETER;
  }
  sscanf(argv[1], "%f", &opts->in_gain);
  sscanf(argv[2], "%f", &opts->out_gain);
  for (int32_t i = 3; i + 1 < argc; i += 2) {
    // An eighth pair and any after it are dropped with an error log, yet the call still returns 0.
    if (opts->num_delays >= kMaxDelays) {
      AE_LOG(AE_LOG_ERROR, "echo: to many delays, use less than %i delays", kMaxDelays);
      break;
    }
    sscanf(argv[i], "%f", &opts->delay_ms[opts->num_delays]);
    sscanf(argv[i + 1], "%f", &opts->decay[opts->num_delays]);
    opts->num_delays++;
  }
  return 0;
}

// Checks opts, builds the lengths and a silent delay line, and only then
// makes them current. -1030 for a refused value, -1002 without memory.
int32_t echo_start(audio_effect_filter_ctx* filter_ctx, const echo_options* opts) {
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  if (opts->in_gain < 0) {
    AE_LOG(AE_LOG_ERROR, "%s", "echo: gain-in must be positive!");
    return AE_ERROR_PARAMETER;
  }
  if (opts->in_gain > 1) {
    AE_LOG(AE_LOG_ERROR, "%s", "echo: gain-in must be less than 1.0!");
    return AE_ERROR_PARAMETER;
  }
  if (opts->out_gain < 0) {
    AE_LOG(AE_LOG_ERROR, "%s", "echo: gain-in must be positive!");
    return AE_ERROR_PARAMETER;
  }
  const uint32_t rate = filter_ctx->sample_rate;
  const int64_t channels = filter_ctx->channels;
  int64_t length[kMaxDelays] = {0};
  int64_t section[kMaxDelays] = {0};
  int64_t line_length = 0;
  for (int32_t i = 0; i < opts->num_delays; i++) {
    // For 48000 Hz, 500 ms and stereo: 48000 * 500 * 2 = 48000000, / 1000 = 48000 samples. The
    // product is formed in float, so large values carry float rounding.
    const float product = (float)rate * opts->delay_ms[i] * (float)channels;
    const double samples = (double)product / 1000.0;
    // Written as a negation so a NaN delay is refused too; anything under one sample, such as 0
    // ms, fails here.
    if (!(samples >= 1.0)) {
      AE_LOG(AE_LOG_ERROR, "%s", "echo: delay must be positive!");
      return AE_ERROR_PARAMETER;
    }
    // Checked in double before the cast to int64 so a huge delay cannot overflow the conversion;
    // the bound leaves one frame of slack for the exact check below.
    if (samples / (double)channels > (double)(kMaxDelayFrames + 1)) {
      AE_LOG(AE_LOG_ERROR, "echo: delay must be less than %g seconds!", (double)kMaxDelayFrames / rate);
      return AE_ERROR_PARAMETER;
    }
    length[i] = (int64_t)samples;
    // Exact check on the truncated value by integer division: in stereo 5120000 samples (2560000
    // frames) pass, 5120002 (2560001 frames) are refused.
    if (length[i] / channels > kMaxDelayFrames) {
      AE_LOG(AE_LOG_ERROR, "echo: delay must be less than %g seconds!", (double)kMaxDelayFrames / rate);
      return AE_ERROR_PARAMETER;
    }
    if (!(opts->decay[i] >= 0)) {
      AE_LOG(AE_LOG_ERROR, "%s", "echo: decay must be positive!");
      return AE_ERROR_PARAMETER;
    }
    if (opts->decay[i] > 1) {
      AE_LOG(AE_LOG_ERROR, "%s", "echo: decay must be less than 1.0!");
      return AE_ERROR_PARAMETER;
    }
    // echos lays the sections end to end: lengths 100 and 200 give sections at 0 and 100 and a
    // line of 300. echo needs only the longest delay, 200, because every pair reads the one shared
    // ring.
    if (ctx->sequential) {
      section[i] = line_length;
      line_length += length[i];
    } else if (length[i] > line_length) {
      line_length = length[i];
    }
  }
  int32_t* line = NULL;
  if (line_length > 0) {
    line = (int32_t*)calloc((size_t)line_length, sizeof(int32_t));
    if (!line) return AE_ERROR_MEMORY;
  }
  // Only a warning: the worst-case sum, 1 plus the decays, times in_gain against 1 / out_gain.
  // With in_gain 1 and decays 0.5 and 0.5 the sum is 2, so any out_gain above 0.5 warns; out_gain
  // 0 gives an infinite bound and never warns.
  float sum = 1.0f;
  for (int32_t i = 0; i < opts->num_delays; i++) sum += opts->decay[i];
  if (sum * opts->in_gain > 1.0f / opts->out_gain)
    AE_LOG(AE_LOG_WARNING, "%s", "echo: warning >>> gain-out can cause saturation of output <<<");

  free(ctx->line);
  ctx->line = line;
  ctx->line_length = line_length;
  ctx->opts = *opts;
  memcpy(ctx->length, length, sizeof(length));
  memcpy(ctx->section, section, sizeof(section));
  memset(ctx->counter, 0, sizeof(ctx->counter));
  return 0;
}

int32_t echo_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  if (ctx) {
    AE_LOG(AE_LOG_TRACE, "%s", ctx->sequential ? "echos_close" : "echo_close");
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    free(ctx->line);
    ctx->line = NULL;
    ctx->line_length = 0;
  }
  return 0;
}

// sequential is stored first because echo_name, the trace logs and echo_getopts read it. Any
// failure after the queues exist closes the instance before returning.
int32_t echo_init_common(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv, bool sequential) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", sequential ? "echos_init" : "echo_init");
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  ctx->sequential = sequential;
  if (!filter_channels_supported(filter_ctx, echo_name(ctx))) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    echo_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  echo_options opts = ctx->opts;
  opts.in_gain = 1.0f;
  opts.out_gain = 1.0f;
  if (argc > 1 && argv) {
    int32_t result = echo_getopts(ctx, &opts, argc, argv);
    if (result < 0) {
      echo_close(filter_ctx);
      return result;
    }
  }
  ctx->switch_on = 1;
  int32_t result = echo_start(filter_ctx, &opts);
  if (result < 0) echo_close(filter_ctx);
  return result;
}

int32_t echo_init(audio_effect_filter_ctx* f, int32_t argc, char** argv) {
  return echo_init_common(f, argc, argv, false);
}
int32_t echos_init(audio_effect_filter_ctx* f, int32_t argc, char** argv) {
  return echo_init_common(f, argc, argv, true);
}

// Applies one option under the lock. The key equal to the filter name ("echo" or "echos") reparses
// the whole string on a copy of the options; the gain keys overwrite one gain directly. Unknown
// keys and a missing value give 0.
int32_t echo_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", ctx->sequential ? "echos_set_key_value" : "echo_set_key_value", key,
         value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, filter_ctx->filter.name) == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options(filter_ctx->filter.name, value, argv, kMaxWords, &copy);
    if (argc < 0) {
      result = AE_ERROR_PARAMETER;
    } else {
      echo_options opts = ctx->opts;
      result = echo_getopts(ctx, &opts, argc, argv);
      if (result >= 0) result = echo_start(filter_ctx, &opts);
    }
    free(copy);
  } else if (strcasecmp(key, "input_gain_voltage") == 0) {
    // Written straight into the options in use, without the range checks of echo_start; strtod on
    // text with no number gives 0.
    ctx->opts.in_gain = (float)strtod(value, NULL);
  } else if (strcasecmp(key, "output_gain_voltage") == 0) {
    ctx->opts.out_gain = (float)strtod(value, NULL);
  } else if (ctx->sequential && strcasecmp(key, "switch") == 0) {
    if (strcasecmp(value, "off") == 0)
      ctx->switch_on = 0;
    else if (strcasecmp(value, "on") == 0)
      ctx->switch_on = 1;
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

// Missing gains default to 1; a pair missing delay_ms gets 0, which echo_start refuses, failing
// the whole call. Without a delay_decay_pairs array the pairs in use are kept.
int32_t echo_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  AE_LOG(AE_LOG_TRACE, "%s", ctx->sequential ? "echos_set_json_parameters" : "echo_set_json_parameters");
  echo_options opts = ctx->opts;
  opts.in_gain = (float)json_helper_get_number(parameter, "input_gain_voltage", 1);
  opts.out_gain = (float)json_helper_get_number(parameter, "output_gain_voltage", 1);
  aeJSON* pairs = json_helper_get_array(parameter, "delay_decay_pairs");
  if (pairs) {
    for (aeJSON* pair = pairs->child; pair && opts.num_delays < kMaxDelays; pair = pair->next) {
      opts.delay_ms[opts.num_delays] = (float)json_helper_get_number(pair, "delay_ms", 0);
      opts.decay[opts.num_delays] = (float)json_helper_get_number(pair, "decay_voltage", 0);
      opts.num_delays++;
    }
  }
  return echo_start(filter_ctx, &opts);
}

// Reports the options in use in the shape echo_set_json_parameters reads; without ctx an empty
// object comes back, and a failed pair allocation ends the list early.
aeJSON* echo_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (!json || !ctx) return json;
  aeJSON_AddNumberToObject(json, "input_gain_voltage", ctx->opts.in_gain);
  aeJSON_AddNumberToObject(json, "output_gain_voltage", ctx->opts.out_gain);
  aeJSON* pairs = aeJSON_AddArrayToObject(json, "delay_decay_pairs");
  for (int32_t i = 0; pairs && i < ctx->opts.num_delays; i++) {
    aeJSON* pair = aeJSON_CreateObject();
    if (!pair) break;
    aeJSON_AddNumberToObject(pair, "delay_ms", ctx->opts.delay_ms[i]);
    aeJSON_AddNumberToObject(pair, "decay_voltage", ctx->opts.decay[i]);
    aeJSON_AddItemToArray(pairs, pair);
  }
  return json;
}

int32_t echo_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

// Parallel echoes over one ring of line_length raw input samples: each output is x * in_gain plus,
// per pair, the sample written length[j] steps earlier times decay[j], all times out_gain, with
// intermediate sums truncated to int32.
void echo_process(echo_context* ctx, int32_t* samples, int32_t count) {
  const echo_options& o = ctx->opts;
  const int64_t max = ctx->line_length;
  int64_t counter = ctx->counter[0];
  for (int32_t i = 0; i < count; i++) {
    const int32_t x = samples[i];
    int32_t acc = (int32_t)((float)x * o.in_gain);
    if (o.num_delays > 0 && max > 0) {
      for (int32_t j = 0; j < o.num_delays; j++) {
        // Wraps back into the ring: with max 200, length 100 and counter 30, pos is -70 + 200 =
        // 130, the slot written 100 samples ago. A length equal to max reads counter itself, still
        // holding the sample from max steps back.
        int64_t pos = counter - ctx->length[j];
        if (pos < 0) pos += max;
        acc = (int32_t)((float)ctx->line[pos] * o.decay[j] + (float)acc);
      }
      // Written after all reads, so the longest delay sees the old value first; the ring stores
      // the raw input, not the gained one.
      ctx->line[counter] = x;
      if (++counter == max) counter = 0;
    }
    samples[i] = (int32_t)((float)acc * o.out_gain);
  }
  ctx->counter[0] = (int32_t)counter;
}

// Sequential echoes: section j is a ring of length[j] samples inside line. Each output adds, per
// section, the value at its current position times decay[j]; only then are the sections rewritten
// and every counter advanced.
void echos_process(echo_context* ctx, int32_t* samples, int32_t count) {
  const echo_options& o = ctx->opts;
  int32_t* store = ctx->line;
  const int32_t n = store ? o.num_delays : 0;
  for (int32_t i = 0; i < count; i++) {
    const int32_t x = samples[i];
    int32_t acc = (int32_t)((float)x * o.in_gain);
    for (int32_t j = 0; j < n; j++)
      acc = (int32_t)((float)store[ctx->section[j] + ctx->counter[j]] * o.decay[j] + (float)acc);
    samples[i] = (int32_t)((float)acc * o.out_gain);
    // Rewritten in order of j, so section j takes the value just stored at section j-1's position
    // plus x: for x = 10 the sections receive 10, 20 and 30. The sum is done in uint32 so it wraps
    // instead of overflowing a signed int.
    for (int32_t j = 0; j < n; j++) {
      int32_t* slot = &store[ctx->section[j] + ctx->counter[j]];
      if (j == 0)
        *slot = x;
      else
        *slot = (int32_t)((uint32_t)store[ctx->section[j - 1] + ctx->counter[j - 1]] + (uint32_t)x);
    }
    for (int32_t j = 0; j < n; j++)
      if (++ctx->counter[j] == ctx->length[j]) ctx->counter[j] = 0;
  }
}

int32_t echo_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  echo_context* ctx = (echo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // The delay lines run sample by sample over the interleaved stream, so a
  // block need not hold whole frames.
  return filter_receive_blocks(ctx->input, ctx->output, ctx->lock, buffer, count, 1,
                               [ctx](int32_t* samples, int32_t n) {
                                 if (!ctx->sequential)
                                   echo_process(ctx, samples, n);
                                 else if (ctx->switch_on)
                                   echos_process(ctx, samples, n);
                                 return n;
                               });
}

// Both tables share every handler; only the name and the init entry differ, and init stores the
// sequential flag the shared handlers branch on.
const audio_effect_filter kEcho = {
    "echo",
    "gain-in gain-out delay decay [ delay decay ... ]",
    sizeof(echo_context),
    echo_init,
    echo_set_key_value,
    NULL,
    echo_set_json_parameters,
    echo_get_json_parameters,
    echo_send,
    echo_receive,
    NULL,
    echo_close,
};

const audio_effect_filter kEchos = {
    "echos",
    "gain-in gain-out delay decay [ delay decay ... ]",
    sizeof(echo_context),
    echos_init,
    echo_set_key_value,
    NULL,
    echo_set_json_parameters,
    echo_get_json_parameters,
    echo_send,
    echo_receive,
    NULL,
    echo_close,
};

}  // namespace

const audio_effect_filter* echo_filter(void) { return &kEcho; }
const audio_effect_filter* echos_filter(void) { return &kEchos; }
