// The tempo filter: changes speed without changing pitch by WSOLA. Segments
// of the input are copied to the output; each new segment is taken where,
// within a small search window, it best continues the previous segment's
// tail, and the two are joined by a linear crossfade over the overlap. The
// option syntax and the profiles follow SoX's tempo effect.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/filter_common.h"
#include "audiofx/sound_touch_difference.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/option_parser.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

// Unsigned arithmetic makes the wrap defined. The unrolled group of 8 is why count must be a
// multiple of 8, which overlap * channels is because overlap is.
int32_t sound_touch_difference(const int32_t* a, const int32_t* b, uint64_t count) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i < count; i += 8) {
    for (int k = 0; k < 8; k++) {
      const uint32_t d = (uint32_t)a[i + k] - (uint32_t)b[i + k];
      sum += d * d;
    }
  }
  return (int32_t)sum;
}

// The smaller difference wins; on a tie the offset tried first stays.
uint64_t sound_touch_best_offset(const int32_t* input, const int32_t* reference, uint64_t search, uint64_t overlap,
                                 uint64_t channels, bool quick) {
  const uint64_t count = overlap * channels;
  if (search == 0) return 0;
  if (!quick) {
    uint64_t best = 0;
    int32_t least = sound_touch_difference(input, reference, count);
    for (uint64_t i = 1; i < search; i++) {
      const int32_t d = sound_touch_difference(input + i * channels, reference, count);
      if (d < least) {
        least = d;
        best = i;
      }
    }
    return best;
  }
  // The quick search starts at the middle, e.g. 324 for a search of 647, clamped so that a search
  // of 1 starts at 0.
  int64_t previous = (int64_t)(search + 1) / 2;
  if ((uint64_t)previous >= search) previous = (int64_t)search - 1;
  int64_t best = previous;
  int32_t least = sound_touch_difference(input + (uint64_t)previous * channels, reference, count);
  // Steps go 64, 16, 4, 1. At step 64 it walks each way until it leaves [0, search); at the finer
  // steps it tries at most 3 points each way around the best so far. step /= 4 reaches 0 after 1
  // and ends the loop.
  for (int64_t step = 64; step; step /= 4) {
    for (int direction = -1; direction <= 1; direction += 2) {
      for (int64_t j = 1; j < 4 || step == 64; j++) {
        const int64_t i = previous + direction * j * step;
        if (i < 0 || i >= (int64_t)search) break;
        const int32_t d = sound_touch_difference(input + (uint64_t)i * channels, reference, count);
        if (d < least) {
          least = d;
          best = i;
        }
      }
    }
    // The next, finer step centres on the best offset found so far.
    previous = best;
  }
  return (uint64_t)best;
}

namespace {

// Word limit for audio_effect_split_options; argv below has two slots beyond it.
const int32_t kMaxWords = 49;

struct tempo_profile {
  double segment_ms, exponent, overlap_divisor, search_divisor;
};
// Indexed by tempo_getopts: 0 by default, 1 for -m, 2 for -s, 3 for -l. Each field is used as
// shown there.
const tempo_profile kProfiles[4] = {{82, 0, 6.833, 5.587}, {82, 1, 7, 6}, {35, .33, 2.5, 2.14}, {20, 1, 2, 2}};

// The options, kept apart so that a refused change leaves the old ones.
typedef struct tempo_options {
  // Durations in milliseconds; factor is input frames consumed per output frame.
  double factor, segment_ms, search_ms, overlap_ms;
} tempo_options;

// State for one instance in filter_ctx->priv. Sizes are in frames, threshold is the number of
// frames input must hold before a segment is made, and overlap_buffer is the previous segment's
// tail.
typedef struct tempo_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  uint8_t active;
  uint64_t channels;
  uint8_t quick_search;
  uint64_t search, segment, overlap;
  uint64_t threshold;
  int32_t* overlap_buffer;
  uint64_t frames_in, frames_out;
  uint64_t segments_done;     // since creation: only the very first segment is placed fixed
  uint64_t segments_started;  // since the last start: the skip arithmetic restarts with each start
  uint64_t frames_skipped;    // since the last start
  tempo_options opts;
} tempo_context;

// Factor 1 with the default profile's sizes.
const tempo_options kDefaults = {1, 82, 14.67, 14.67};

struct tempo_sizes {
  uint64_t segment, search, overlap, threshold;
};

// Sizes for the options at a rate; false when the options cannot run.
bool tempo_sizes_for(const tempo_options& o, double rate, tempo_sizes* s) {
  if (!isfinite(o.factor) || !(o.factor > 0)) {
    AE_LOG(AE_LOG_ERROR, "tempo: factor %g must be above 0.", o.factor);
    return false;
  }
  // At 44100 Hz with the defaults: segment 3616, search 647, and overlap 651, rounded down to a
  // multiple of 8, is 648. Factor 1 skips 2968, so threshold is 647 + 3616 = 4263; at factor 2 it
  // is 647 + 5936 + 648 = 7231.
  const double segment = rate * o.segment_ms / 1000 + 0.5;
  const double search = rate * o.search_ms / 1000 + 0.5;
  const double overlap = fmax(rate * o.overlap_ms / 1000 + 4.5, 16);
  // Bounded sizes keep every product below in range.
  if (!(segment >= 0 && segment < 1e8) || !(search >= 0 && search < 1e8) || !(overlap < 1e8)) {
    AE_LOG(AE_LOG_ERROR, "%s", "tempo: segment, search or overlap out of range.");
    return false;
  }
  s->segment = (uint64_t)segment;
  s->search = (uint64_t)search;
  s->overlap = (uint64_t)overlap & ~(uint64_t)7;
  // Taking away 8 keeps the multiple of 8; the check after still refuses a segment too short for
  // two overlaps.
  if (2 * s->overlap > s->segment) s->overlap -= 8;
  if (s->segment < 2 * s->overlap || s->overlap == 0) {
    AE_LOG(AE_LOG_ERROR, "%s", "tempo: the segment must be at least twice the overlap.");
    return false;
  }
  const double max_skip = ceil((double)(s->segment - s->overlap) * o.factor);
  if (!(max_skip < 1e9)) {
    AE_LOG(AE_LOG_ERROR, "tempo: factor %g too large.", o.factor);
    return false;
  }
  const uint64_t skip = (uint64_t)max_skip;
  // The window needs the search range plus the larger of one segment and one step's skip plus the
  // overlap.
  s->threshold = s->search + (skip + s->overlap > s->segment ? skip + s->overlap : s->segment);
  return true;
}

// Everything that can fail happens before the context changes, so a refused start leaves the old
// setup. The new overlap buffer is zeroed and segments_done is kept. So after a restart the next
// segment is matched and faded in against silence instead of being placed at the fixed offset.
int32_t tempo_start(audio_effect_filter_ctx* filter_ctx, const tempo_options& o) {
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  tempo_sizes s;
  if (!tempo_sizes_for(o, (double)filter_ctx->sample_rate, &s)) return AE_ERROR_PARAMETER;
  const uint64_t channels = filter_ctx->channels;
  int32_t* buffer = (int32_t*)calloc((size_t)(s.overlap * channels), sizeof(int32_t));
  if (!buffer) return AE_ERROR_MEMORY;
  const int32_t lead_in = (int32_t)(s.search / 2 * channels);
  // With a search below 2 there is no lead-in and nothing to reserve.
  int32_t* silence = lead_in ? (int32_t*)audio_fifo_reserve(ctx->input, lead_in) : NULL;
  if (lead_in && !silence) {
    free(buffer);
    return AE_ERROR_MEMORY;
  }
  if (silence) memset(silence, 0, (size_t)lead_in * sizeof(int32_t));
  free(ctx->overlap_buffer);
  ctx->overlap_buffer = buffer;
  ctx->opts = o;
  // Within 1e-5 of 1 the audio passes through.
  ctx->active = fabs(o.factor - 1) >= 1e-5;
  ctx->channels = channels;
  ctx->segment = s.segment;
  ctx->search = s.search;
  ctx->overlap = s.overlap;
  ctx->threshold = s.threshold;
  ctx->segments_started = 0;
  ctx->frames_skipped = 0;
  return 0;
}

// Flags pick the profile, and -q turns quick search on but cannot turn it off. Unknown flags are
// logged and passed over. Then up to four numbers fill factor, segment, search and overlap in
// order, and factor keeps its old value when none is given.
int32_t tempo_getopts(tempo_options* o, uint8_t* quick, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "tempo_getopts");
  int profile = 0;
  // Infinity marks a size as not given, to be filled from the profile.
  o->segment_ms = o->search_ms = o->overlap_ms = INFINITY;
  getopt_state state;
  getopt_init(argc, argv, "+qmls", NULL, 0, 1, &state);
  int c;
  while ((c = getopt(&state)) != -1) {
    switch (c) {
      case 'q':
        *quick = 1;
        break;
      case 'm':
        profile = 1;
        break;
      case 's':
        profile = 2;
        break;
      case 'l':
        profile = 3;
        // -l searches nowhere: 0 is not infinite, so the profile will not replace it.
        o->search_ms = 0;
        break;
      default:
        AE_LOG(AE_LOG_ERROR, "unknown option `-%c'", state.opt);
        break;
    }
  }
  int32_t word = state.ind;
  double* values[4] = {&o->factor, &o->segment_ms, &o->search_ms, &o->overlap_ms};
  const char* names[4] = {"factor", "segment_ms", "search_ms", "overlap_ms"};
  for (int i = 0; i < 4 && word < argc; i++) {
    char* end = NULL;
    double v = strtod(argv[word], &end);
    // A word without a number skips this slot and is tried again for the next one. A word still
    // unused at the end fails the call.
    if (end == argv[word]) continue;
    if (*end != '\0') {
      AE_LOG(AE_LOG_ERROR, "parameter '%s' error!", names[i]);
      return AE_ERROR_PARAMETER;
    }
    *values[i] = (double)(float)v;
    word++;
  }
  const tempo_profile& p = kProfiles[profile];
  if (isinf(o->segment_ms) && o->segment_ms > 0)
    o->segment_ms = fmax(10, p.segment_ms / fmax(pow(o->factor, p.exponent), 1));
  if (isinf(o->overlap_ms) && o->overlap_ms > 0) o->overlap_ms = o->segment_ms / p.overlap_divisor;
  if (isinf(o->search_ms) && o->search_ms > 0) o->search_ms = o->segment_ms / p.search_divisor;
  // The overlap never exceeds half the segment.
  o->overlap_ms = fmin(o->overlap_ms, o->segment_ms * 0.5);
  AE_LOG(AE_LOG_INFO, "quick_search=%u factor=%g segment=%g search=%g overlap=%g", (unsigned)*quick, o->factor,
         o->segment_ms, o->search_ms, o->overlap_ms);
  return word < argc ? AE_ERROR_PARAMETER : 0;
}

int32_t tempo_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempo_close");
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    free(ctx->overlap_buffer);
    ctx->overlap_buffer = NULL;
  }
  return 0;
}

int32_t tempo_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempo_init");
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (!filter_channels_supported(filter_ctx, "tempo")) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    tempo_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  tempo_options o = kDefaults;
  // argc of 1 keeps kDefaults.
  if (argc > 1 && argv) {
    int32_t result = tempo_getopts(&o, &ctx->quick_search, argc, argv);
    if (result < 0) {
      tempo_close(filter_ctx);
      return result;
    }
  }
  int32_t result = tempo_start(filter_ctx, o);
  if (result < 0) tempo_close(filter_ctx);
  return result;
}

// Works on a copy of the options and restarts only if tempo_start accepts them, so a refusal keeps
// the old ones. Needs a started filter, one with overlap_buffer set.
int32_t tempo_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx || !ctx->overlap_buffer) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "tempo_set_key_value", key, value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  tempo_options o = ctx->opts;
  double* option = NULL;
  if (strcasecmp(key, "factor") == 0) option = &o.factor;
  if (strcasecmp(key, "segment_ms") == 0) option = &o.segment_ms;
  if (strcasecmp(key, "search_ms") == 0) option = &o.search_ms;
  if (strcasecmp(key, "overlap_ms") == 0) option = &o.overlap_ms;
  if (strcasecmp(key, "tempo") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("tempo", value, argv, kMaxWords, &copy);
    // The quick flag follows the string only when the start succeeds.
    uint8_t quick = ctx->quick_search;
    result = argc < 0 ? AE_ERROR_PARAMETER : tempo_getopts(&o, &quick, argc, argv);
    if (result >= 0) result = tempo_start(filter_ctx, o);
    if (result >= 0) ctx->quick_search = quick;
    free(copy);
  } else if (option) {
    *option = atof(value);
    // A single key takes atof's value as it is: no profile is applied and the overlap is not
    // capped, so tempo_sizes_for may refuse it. Only AE_ERROR_PARAMETER is reported.
    result = tempo_start(filter_ctx, o);
    if (result != AE_ERROR_PARAMETER) result = 0;
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t tempo_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempo_set_json_parameters");
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  tempo_options o;
  // Missing keys fall back to kDefaults, not to the current options, and these values skip
  // tempo_getopts' overlap cap.
  o.factor = json_helper_get_number(parameter, "factor", kDefaults.factor);
  o.segment_ms = json_helper_get_number(parameter, "segment_ms", kDefaults.segment_ms);
  o.search_ms = json_helper_get_number(parameter, "search_ms", kDefaults.search_ms);
  o.overlap_ms = json_helper_get_number(parameter, "overlap_ms", kDefaults.overlap_ms);
  return tempo_start(filter_ctx, o);
}

aeJSON* tempo_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (!json || !ctx) return json;
  aeJSON_AddNumberToObject(json, "factor", ctx->opts.factor);
  aeJSON_AddNumberToObject(json, "segment_ms", ctx->opts.segment_ms);
  aeJSON_AddNumberToObject(json, "search_ms", ctx->opts.search_ms);
  aeJSON_AddNumberToObject(json, "overlap_ms", ctx->opts.overlap_ms);
  return json;
}

int32_t tempo_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  int32_t written = audio_fifo_write(ctx->input, samples, count);
  // Whole frames are counted for flush.
  if (written > 0 && ctx->channels) ctx->frames_in += (uint64_t)written / ctx->channels;
  return written;
}

// Each pass emits segment - overlap frames. Input then advances by round((segment - overlap) *
// segments_started * factor), less what is already dropped, kept cumulative so rounding never
// drifts. Factor 2 with the defaults at 44100 Hz gives 2968 frames out per 5936 dropped, half the
// duration.
int32_t tempo_process(tempo_context* ctx) {
  const uint64_t ch = ctx->channels;
  while ((uint64_t)audio_fifo_size(ctx->input) >= ch * ctx->threshold) {
    const int32_t* in = (const int32_t*)audio_fifo_peek(ctx->input);
    uint64_t offset;
    const uint64_t overlap_samples = ctx->overlap * ch;
    // Only the very first segment since creation is copied straight from the fixed offset
    // search/2, where the lead-in silence ends.
    if (ctx->segments_done == 0) {
      offset = ctx->search / 2;
      if (audio_fifo_write(ctx->output, in + offset * ch, (int32_t)overlap_samples) < 0) return AE_ERROR_MEMORY;
    } else {
      // Later segments start where the window best matches the saved tail.
      offset = sound_touch_best_offset(in, ctx->overlap_buffer, ctx->search, ctx->overlap, ch, ctx->quick_search);
      const float step = 1.0f / (float)ctx->overlap;
      const int32_t* src = in + offset * ch;
      // Linear crossfade from the saved tail into the new segment over the overlap frames.
      for (uint64_t i = 0; i < ctx->overlap; i++) {
        const float fade = (float)i * step;
        for (uint64_t c = 0; c < ch; c++) {
          const uint64_t k = i * ch + c;
          ctx->overlap_buffer[k] = (int32_t)((float)ctx->overlap_buffer[k] * (1.0f - fade) + (float)src[k] * fade);
        }
      }
      if (audio_fifo_write(ctx->output, ctx->overlap_buffer, (int32_t)overlap_samples) < 0) return AE_ERROR_MEMORY;
    }
    const uint64_t middle = ctx->segment - 2 * ctx->overlap;
    // middle is 0 when the segment is exactly two overlaps, and then nothing is written.
    if (middle && audio_fifo_write(ctx->output, in + (offset + ctx->overlap) * ch, (int32_t)(middle * ch)) < 0)
      return AE_ERROR_MEMORY;
    // The last overlap frames wait in overlap_buffer for the next crossfade.
    memcpy(ctx->overlap_buffer, in + (offset + ctx->segment - ctx->overlap) * ch,
           (size_t)overlap_samples * sizeof(int32_t));
    ctx->segments_done++;
    ctx->segments_started++;
    const uint64_t skip =
        (uint64_t)((double)((ctx->segment - ctx->overlap) * ctx->segments_started) * ctx->opts.factor + 0.5);
    const uint64_t drop = skip > ctx->frames_skipped ? skip - ctx->frames_skipped : 0;
    audio_fifo_read(ctx->input, NULL, (int32_t)(drop * ch));
    ctx->frames_skipped = skip;
    // flush compares this count with frames_in / factor.
    ctx->frames_out += ctx->segment - ctx->overlap;
  }
  return 0;
}

int32_t tempo_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // Hands the queues, lock, active flag, channel count and frames_out to filter_receive_or_pass,
  // with tempo_process as the step it runs.
  return filter_receive_or_pass(ctx->input, ctx->output, ctx->lock, ctx->active, buffer, count, ctx->channels,
                                &ctx->frames_out, [ctx] { return tempo_process(ctx); });
}

// Brings the output to round(frames in / factor) frames by feeding silence.
// Passing through (factor 1), the filter owes exactly what is still queued:
// it goes out as it stands, with no silence behind it.
void tempo_flush(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempo_flush");
  tempo_context* ctx = (tempo_context*)filter_ctx->priv;
  if (!ctx || !ctx->overlap_buffer) return;
  const uint64_t ch = ctx->channels;
  if (!ctx->active) {
    filter_move_queued(ctx->input, ctx->output);
  } else {
    // E.g. 88200 frames in at factor 2 expect 44100 out.
    const uint64_t expected = (uint64_t)((double)ctx->frames_in / ctx->opts.factor + 0.5);
    const uint64_t missing = expected > ctx->frames_out ? expected - ctx->frames_out : 0;
    // When nothing is owed it returns before the counters reset, so they keep counting.
    if (missing == 0) return;
    // The owed amount is given in samples, with tempo_process as the step to run.
    filter_flush_owed(ctx->input, ctx->output, (int64_t)(ch * missing), (int64_t)(128 * ch), 0,
                      [ctx] { return tempo_process(ctx); });
  }
  ctx->frames_in = 0;
  ctx->frames_out = 0;
}

// Filter table: name, option syntax, context size and callbacks in the order audio_effect_filter
// lays them out.
const audio_effect_filter kTempo = {
    "tempo",
    "[-q] [-m | -s | -l] factor [segment-ms [search-ms [overlap-ms]]]",
    sizeof(tempo_context),
    tempo_init,
    tempo_set_key_value,
    NULL,
    tempo_set_json_parameters,
    tempo_get_json_parameters,
    tempo_send,
    tempo_receive,
    tempo_flush,
    tempo_close,
};

}  // namespace

// Accessor for the table.
const audio_effect_filter* tempo_filter(void) { return &kTempo; }
