// The sound touch filter: shifts the pitch by a factor while keeping the
// duration. The audio is stretched in time by the factor with WSOLA and the
// stretched audio is resampled from the stream's rate to rate / factor, so
// that the two cancel in duration and leave the pitch multiplied.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/filter_common.h"
#include "audiofx/sound_touch_difference.h"
#include "audiofx/sox-resample/sox_resample.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

// Word limit for audio_effect_split_options; argv below has two slots beyond it.
const int32_t kMaxWords = 49;

// State for one instance. overlap_buffer holds the previous segment's last overlap frames for the
// crossfade, and resample_buffer is scratch reused across calls. search, segment, overlap and
// process_size are in frames, while frames_in and frames_out count what passed send and receive,
// for flush.
typedef struct sound_touch_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  sox_resample* resampler;
  int32_t* overlap_buffer;
  int32_t* resample_buffer;
  uint8_t active;
  uint64_t channels;
  uint64_t search, segment, overlap;
  uint64_t process_size;
  uint64_t resample_capacity;  // frames
  float tempo, rate, pitch;    // the options as set
  float factor;                // rate * pitch of the last start
  uint64_t frames_in, frames_out;
  uint64_t segments_done;  // since the last start
  uint64_t skip_total;     // since the last start
} sound_touch_context;

// Builds the new resampler and overlap buffer before the context changes, so a failure leaves the
// previous setup running. At 44100 Hz the segment is 3616, search 647, and overlap 533, rounded
// down to a multiple of 8, is 528. With factor 2, stretched is 1544 + 528 = 2072, so process_size
// is 3616 + 647 = 4263 frames, and the resampler converts 44100 to 22050.
int32_t sound_touch_start(audio_effect_filter_ctx* filter_ctx, float tempo, float rate, float pitch) {
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  const float factor = rate * pitch;
  const double R = (double)filter_ctx->sample_rate;
  // out_rate is computed only when the quotient fits in int32; otherwise it is 0, which the check
  // below rejects.
  const int32_t out_rate = isfinite(factor) && factor > 0 && R / factor < 2e9 ? (int32_t)(R / factor) : 0;
  if (!isfinite(factor) || !(factor > 0) || out_rate <= 0 || !sox_resample_rates_valid(out_rate, R)) {
    AE_LOG(AE_LOG_ERROR, "sound touch: factor %g out of range.", factor);
    return AE_ERROR_PARAMETER;
  }
  const uint64_t channels = filter_ctx->channels;
  const uint64_t segment = (uint64_t)(R * 82 / 1000 + 0.5);
  const uint64_t search = (uint64_t)(R * 14.67 / 1000 + 0.5);
  uint64_t overlap = (uint64_t)fmax(R * 12 / 1000 + 4.5, 16) & ~(uint64_t)7;
  // Keeps the segment at least twice the overlap, as the middle piece in process needs.
  if (overlap * 2 > segment) overlap -= 8;
  const double stretched = ceil((double)((float)(segment - overlap) / factor)) + (double)overlap;
  const uint64_t process_size = (uint64_t)fmax(stretched, (double)segment) + search;

  int32_t* buffer = (int32_t*)calloc((size_t)(overlap * channels), sizeof(int32_t));
  sox_resample* resampler =
      sox_resample_create((int)channels, SOX_TYPE_INT32, out_rate, (int)channels, SOX_TYPE_INT32, R);
  // Half the search window of silence is appended to input. The first segment is taken at offset
  // search/2, so it begins where this silence ends. Each successful start appends it again.
  const int32_t lead_in = (int32_t)(search / 2 * channels);
  int32_t* silence = buffer && resampler ? (int32_t*)audio_fifo_reserve(ctx->input, lead_in) : NULL;
  if (!silence) {
    free(buffer);
    sox_resample_free(&resampler);
    return AE_ERROR_MEMORY;
  }
  memset(silence, 0, (size_t)lead_in * sizeof(int32_t));
  free(ctx->overlap_buffer);
  ctx->overlap_buffer = buffer;
  sox_resample_free(&ctx->resampler);
  ctx->resampler = resampler;
  ctx->tempo = tempo;
  ctx->rate = rate;
  ctx->pitch = pitch;
  ctx->factor = factor;
  // Within 1e-5 of 1 the filter passes audio through untouched.
  ctx->active = fabsf(factor - 1.0f) >= 0.00001f;
  ctx->channels = channels;
  ctx->segment = segment;
  ctx->search = search;
  ctx->overlap = overlap;
  ctx->process_size = process_size;
  // Resetting these makes the next segment fixed again and restarts the skip arithmetic.
  ctx->segments_done = 0;
  ctx->skip_total = 0;
  return 0;
}

// argc of 1 keeps the values, and two or three words fail. Four or more read tempo, rate and pitch
// from words 1 to 3 and ignore the rest. A word sscanf cannot read leaves its value.
int32_t sound_touch_getopts(float* values, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "sound_touch_getopts");
  if (argc == 1) return 0;
  if (argc < 4) {
    AE_LOG(AE_LOG_ERROR, "%s", "sound touch filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  for (int i = 0; i < 3; i++) sscanf(argv[1 + i], "%f", &values[i]);
  return 0;
}

int32_t sound_touch_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "sound_touch_close");
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    free(ctx->overlap_buffer);
    free(ctx->resample_buffer);
    ctx->overlap_buffer = ctx->resample_buffer = NULL;
    ctx->resample_capacity = 0;
    sox_resample_free(&ctx->resampler);
  }
  return 0;
}

int32_t sound_touch_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "sound_touch_init");
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (!filter_channels_supported(filter_ctx, "soundtouch")) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    sound_touch_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  float values[3] = {1.0f, 1.0f, 1.0f};
  // getopts runs only for more than two words, so a single word after the name keeps the defaults
  // of 1.
  if (argc > 2 && argv) {
    int32_t result = sound_touch_getopts(values, argc, argv);
    if (result < 0) {
      sound_touch_close(filter_ctx);
      return result;
    }
  }
  int32_t result = sound_touch_start(filter_ctx, values[0], values[1], values[2]);
  if (result < 0) sound_touch_close(filter_ctx);
  return result;
}

// Needs a started filter, one with a resampler. Each key starts from the current options, changes
// one or all three, and restarts. A single-key change reports only AE_ERROR_PARAMETER, while the
// "soundtouch" key also passes memory errors through.
int32_t sound_touch_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx || !ctx->resampler) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "sound_touch_set_key_value", key, value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  float values[3] = {ctx->tempo, ctx->rate, ctx->pitch};
  int option = -1;
  if (strcasecmp(key, "tempo") == 0) option = 0;
  if (strcasecmp(key, "rate") == 0) option = 1;
  if (strcasecmp(key, "pitch") == 0) option = 2;
  if (strcasecmp(key, "soundtouch") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("soundtouch", value, argv, kMaxWords, &copy);
    result = argc < 0 ? AE_ERROR_PARAMETER : sound_touch_getopts(values, argc, argv);
    if (result >= 0) result = sound_touch_start(filter_ctx, values[0], values[1], values[2]);
    free(copy);
  } else if (option >= 0) {
    values[option] = (float)strtod(value, NULL);
    result = sound_touch_start(filter_ctx, values[0], values[1], values[2]);
    if (result != AE_ERROR_PARAMETER) result = 0;
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t sound_touch_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // Missing keys fall back to 1, not to the current values.
  return sound_touch_start(filter_ctx, (float)json_helper_get_number(parameter, "tempo", 1),
                           (float)json_helper_get_number(parameter, "rate", 1),
                           (float)json_helper_get_number(parameter, "pitch", 1));
}

aeJSON* sound_touch_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (!json || !ctx) return json;
  aeJSON_AddNumberToObject(json, "tempo", ctx->tempo);
  aeJSON_AddNumberToObject(json, "rate", ctx->rate);
  aeJSON_AddNumberToObject(json, "pitch", ctx->pitch);
  return json;
}

int32_t sound_touch_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  int32_t written = audio_fifo_write(ctx->input, samples, count);
  // frames_in counts whole frames only; flush aims the output length at it.
  if (written > 0 && ctx->channels) ctx->frames_in += (uint64_t)written / ctx->channels;
  return written;
}

// Resamples frames of input and appends the result to the output FIFO.
int32_t sound_touch_resample(sound_touch_context* ctx, const int32_t* input, uint64_t frames) {
  if (frames == 0) return 0;
  // The needed size includes the converter's delay. The buffer only grows, never shrinks.
  const size_t needed = sox_resample_output_size(ctx->resampler, (size_t)frames);
  if (ctx->resample_capacity < needed) {
    void* buffer = ctx->resample_buffer;
    const size_t frame_bytes = sox_resample_alloc_buffer(&buffer, (int)ctx->channels, needed, SOX_TYPE_INT32);
    ctx->resample_buffer = (int32_t*)buffer;  // the old buffer is gone either way
    ctx->resample_capacity = 0;
    // A failed allocation leaves capacity 0, so the next call tries again.
    if (!frame_bytes) {
      AE_LOG(AE_LOG_ERROR, "%s", "Allocate dst resample buffer error.");
      return AE_ERROR_MEMORY;
    }
    ctx->resample_capacity = needed;
  }
  const size_t produced = sox_resample_process(ctx->resampler, ctx->resample_buffer, needed, input, (size_t)frames);
  // Output gets produced frames times channels samples; 0 frames writes nothing.
  if (produced && audio_fifo_write(ctx->output, ctx->resample_buffer, (int32_t)(produced * ctx->channels)) < 0)
    return AE_ERROR_MEMORY;
  return 0;
}

// Each pass emits segment - overlap frames, the crossfaded overlap plus the middle, and saves the
// segment's tail for the next crossfade. Input then advances to the running target round((segment
// - overlap) * n / factor), less what is already dropped, so rounding never drifts. Factor 2 at
// 44100 Hz gives 3088 frames out per 1544 dropped, twice as long, and the resampler to 22050 Hz
// halves that again.
int32_t sound_touch_process(sound_touch_context* ctx) {
  const uint64_t ch = ctx->channels;
  // A full window must be queued: the search range plus the longer of one segment and one
  // stretched step with its overlap.
  while ((uint64_t)audio_fifo_size(ctx->input) >= ctx->process_size * ch) {
    const int32_t* w = (const int32_t*)audio_fifo_peek(ctx->input);
    uint64_t offset;
    int32_t result;
    // First segment after a start: there is no previous tail, so the overlap frames at the fixed
    // offset go to the resampler as they are.
    if (ctx->segments_done == 0) {
      offset = ctx->search / 2;
      result = sound_touch_resample(ctx, w + offset * ch, ctx->overlap);
    } else {
      offset = sound_touch_best_offset(w, ctx->overlap_buffer, ctx->search, ctx->overlap, ch, true);
      // Linear crossfade: fade_in rises from 0 to (overlap - 1) / overlap across the overlap
      // frames, the same for every channel.
      const float step = 1.0f / (float)ctx->overlap;
      const int32_t* src = w + offset * ch;
      for (uint64_t i = 0; i < ctx->overlap; i++) {
        const float fade_in = (float)i * step;
        const float fade_out = 1.0f - fade_in;
        for (uint64_t c = 0; c < ch; c++) {
          const uint64_t k = i * ch + c;
          ctx->overlap_buffer[k] = (int32_t)((float)ctx->overlap_buffer[k] * fade_out + (float)src[k] * fade_in);
        }
      }
      result = sound_touch_resample(ctx, ctx->overlap_buffer, ctx->overlap);
    }
    if (result < 0) return result;
    // The middle of the segment, between its two overlaps.
    result = sound_touch_resample(ctx, w + (offset + ctx->overlap) * ch, ctx->segment - 2 * ctx->overlap);
    if (result < 0) return result;
    // The segment's last overlap frames wait in overlap_buffer to be crossfaded with the next
    // segment.
    memcpy(ctx->overlap_buffer, w + (offset + ctx->segment - ctx->overlap) * ch,
           (size_t)(ctx->overlap * ch) * sizeof(int32_t));
    ctx->segments_done++;
    const uint64_t skip =
        (uint64_t)((double)((float)((ctx->segment - ctx->overlap) * ctx->segments_done) / ctx->factor) + 0.5);
    // drop is 0 when the target has not moved past what was already dropped.
    const uint64_t drop = skip > ctx->skip_total ? skip - ctx->skip_total : 0;
    audio_fifo_read(ctx->input, NULL, (int32_t)(drop * ch));
    ctx->skip_total = skip;
  }
  return 0;
}

int32_t sound_touch_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  // No resampler means no start has succeeded.
  if (!ctx->resampler) {
    result = AE_ERROR_CALL;
  } else if (ctx->active) {
    result = sound_touch_process(ctx);
  } else {
    // Pass-through moves queued input to output unchanged.
    result = filter_move_queued(ctx->input, ctx->output);
  }
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  // The read happens outside the lock; frames_out counts whole frames returned.
  int32_t got = audio_fifo_read(ctx->output, buffer, count);
  if (got > 0) ctx->frames_out += (uint64_t)got / ctx->channels;
  return got;
}

// Releases the tail: makes the output reach round(frames in * rate) frames
// by feeding silence behind the held input. Passing through (factor 1), the
// filter owes exactly what is still queued: it goes out as it stands.
void sound_touch_filter_flush(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "sound_touch_filter_flush");
  sound_touch_context* ctx = (sound_touch_context*)filter_ctx->priv;
  if (!ctx || !ctx->resampler) return;
  if (!ctx->active) {
    filter_move_queued(ctx->input, ctx->output);
  } else {
    // Bounded below 2^64 before conversion; anything outside becomes 0, and then nothing is owed.
    const double expected_d = (double)ctx->frames_in * (double)ctx->rate + 0.5;
    const uint64_t expected = expected_d > 0 && expected_d < 1.8e19 ? (uint64_t)expected_d : 0;
    const uint64_t remaining = expected > ctx->frames_out ? expected - ctx->frames_out : 0;
    const int64_t ch = (int64_t)ctx->channels;
    // The owed amount is given in samples, remaining frames times channels, with
    // sound_touch_process as the step to run.
    filter_flush_owed(ctx->input, ctx->output, (int64_t)remaining * ch, 128 * ch, 0,
                      [ctx] { return sound_touch_process(ctx); });
  }
  // Both counters restart whichever branch ran, so the next stream is measured on its own.
  ctx->frames_in = 0;
  ctx->frames_out = 0;
}

const audio_effect_filter kSoundTouch = {
    "soundtouch",
    "tempo rate pitch",
    sizeof(sound_touch_context),
    sound_touch_init,
    sound_touch_set_key_value,
    NULL,
    sound_touch_set_json_parameters,
    sound_touch_get_json_parameters,
    sound_touch_send,
    sound_touch_receive,
    sound_touch_filter_flush,
    sound_touch_close,
};

}  // namespace

const audio_effect_filter* soundtouch_filter(void) { return &kSoundTouch; }
