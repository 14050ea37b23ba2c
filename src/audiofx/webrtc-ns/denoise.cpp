// The denoise filter: one WebRTC legacy noise suppressor per channel, run on
// frames of 160 samples per channel. Modes 0 (mildest) to 3 (most aggressive);
// any other mode makes the filter a pass-through.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sample_convert.h"
#include "audiofx/tools/sdl_mutex.h"

// The legacy suppressor of libwebrtc-audio-processing, which exports these
// functions without installing a header for them. Samples are floats at
// 16-bit scale; one call handles 80 samples at 8000 Hz and 160 otherwise.
extern "C" {
// Opaque handle; only pointers to it are used.
typedef struct NsHandleT NsHandle;
NsHandle* WebRtcNs_Create(void);
void WebRtcNs_Free(NsHandle* handle);
int WebRtcNs_Init(NsHandle* handle, uint32_t sample_rate);
int WebRtcNs_set_policy(NsHandle* handle, int mode);
void WebRtcNs_Analyze(NsHandle* handle, const float* frame);
void WebRtcNs_Process(NsHandle* handle, const float* const* frame, size_t num_bands, float* const* out_frame);
}

namespace {

const int32_t kMaxWords = 49;
const int kFrame = 160;  // samples per channel handed to the suppressors
const int kMaxChannels = 2;

// Lives in the filter's priv block, sized by kDenoise. Both queues hold interleaved 32-bit
// samples; each plane holds one channel's 160 samples.
typedef struct denoise_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  NsHandle** suppressors;  // one per channel; NULL when inactive
  int32_t* frame;          // channels * 160, interleaved
  int32_t* input_planes[kMaxChannels];
  int32_t* output_planes[kMaxChannels];
  // Set by denoise_start: nonzero only for modes 0 to 3.
  uint8_t active;
  uint64_t channels;
  int32_t mode;
} denoise_context;

// Declared ahead so that init can release partial state on failure.
int32_t denoise_close(audio_effect_filter_ctx* filter_ctx);

// The suppressor's core tells 8000 Hz apart from every other rate (frame
// length and analysis size) and accepts 8000, 16000, 32000 and 48000 only;
// 44100 Hz runs with the settings of 48000.
uint32_t suppressor_rate(uint32_t rate) { return rate == 44100 ? 48000 : rate; }

// Samples the suppressor handles per call.
int suppressor_frame(uint32_t rate) { return rate == 8000 ? 80 : 160; }

// Frees the first channels entries, so channels must already be set when the suppressors array
// exists.
void free_suppressors(denoise_context* ctx) {
  if (!ctx->suppressors) return;
  for (uint64_t c = 0; c < ctx->channels; c++)
    if (ctx->suppressors[c]) WebRtcNs_Free(ctx->suppressors[c]);
  free(ctx->suppressors);
  ctx->suppressors = NULL;
}

int32_t denoise_start(audio_effect_filter_ctx* filter_ctx) {
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  // The unsigned cast makes negative modes large. Example: mode -1 or 4 gives inactive and a
  // pass-through.
  ctx->active = (uint32_t)ctx->mode < 4;
  // Any earlier suppressors are released first, so each start builds them afresh for the current
  // rate and mode.
  free_suppressors(ctx);
  // The error is returned, yet the filter stays usable: denoise_receive passes audio through while
  // inactive.
  if (!ctx->active) return AE_ERROR_PARAMETER;

  ctx->suppressors = (NsHandle**)calloc((size_t)ctx->channels, sizeof(NsHandle*));
  if (!ctx->suppressors) {
    AE_LOG(AE_LOG_TRACE, "malloc error.\n");
    return AE_ERROR_MEMORY;
  }
  for (uint64_t c = 0; c < ctx->channels; c++) {
    NsHandle* ns = WebRtcNs_Create();
    // A NULL from WebRtcNs_Create skips both setup steps and is caught by the !ns check.
    if (ns && WebRtcNs_Init(ns, suppressor_rate(filter_ctx->sample_rate)) != 0) {
      AE_LOG(AE_LOG_TRACE, "WebRtcNs_Init fail\n");
      WebRtcNs_Free(ns);
      ns = NULL;
    }
    if (ns && WebRtcNs_set_policy(ns, ctx->mode) != 0) {
      AE_LOG(AE_LOG_TRACE, "WebRtcNs_set_policy fail\n");
      WebRtcNs_Free(ns);
      ns = NULL;
    }
    // A failure on any channel releases all of them, leaving suppressors NULL so receive passes
    // audio through.
    if (!ns) {
      free_suppressors(ctx);
      return AE_ERROR_MEMORY;
    }
    ctx->suppressors[c] = ns;
  }
  return 0;
}

// Runs every whole frame of the input queue through the suppressors.
int32_t denoise_process(audio_effect_filter_ctx* filter_ctx) {
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  const int channels = (int)ctx->channels;
  // Example: stereo takes 320 interleaved samples per pass.
  const int frame_samples = channels * kFrame;
  // At 8000 Hz each 160-sample frame is handed over in two calls of 80; at other rates, in one
  // call.
  const int step = suppressor_frame(filter_ctx->sample_rate);
  float pcm[kFrame];
  // Fewer than a whole frame stays queued for a later receive, so output trails input.
  while (audio_fifo_size(ctx->input) >= frame_samples) {
    audio_fifo_read(ctx->input, ctx->frame, frame_samples);
    if (channels == 2)
      deinterleave_s32(kFrame, ctx->frame, ctx->input_planes[0], ctx->input_planes[1]);
    else
      for (int i = 0; i < kFrame; i++) ctx->input_planes[0][i] = ctx->frame[i];

    for (int c = 0; c < channels; c++) {
      const int32_t* in = ctx->input_planes[c];
      int32_t* out = ctx->output_planes[c];
      for (int i = 0; i < kFrame; i++) {
        // Clamped to the 16-bit range before conversion, since the suppressor works at 16-bit
        // scale.
        int32_t v = in[i] > 32767 ? 32767 : (in[i] < -32768 ? -32768 : in[i]);
        pcm[i] = (float)(int16_t)v;
      }
      // Each chunk is analysed and then processed in place, with input and output bands pointing
      // at the same buffer.
      for (int offset = 0; offset < kFrame; offset += step) {
        float* part = pcm + offset;
        const float* const bands_in[1] = {part};
        float* const bands_out[1] = {part};
        WebRtcNs_Analyze(ctx->suppressors[c], part);
        WebRtcNs_Process(ctx->suppressors[c], bands_in, 1, bands_out);
      }
      for (int i = 0; i < kFrame; i++) {
        float v = pcm[i];
        if (v > 32767.0f) v = 32767.0f;
        if (v < -32768.0f) v = -32768.0f;
        // Clamped again, then rounded to nearest rather than truncated.
        out[i] = (int32_t)lrintf(v);
      }
    }

    if (channels == 2)
      interleave_s32(kFrame, ctx->output_planes[0], ctx->output_planes[1], ctx->frame);
    else
      for (int i = 0; i < kFrame; i++) ctx->frame[i] = ctx->output_planes[0][i];
    // On failure the frame already taken from the input is not put back.
    if (audio_fifo_write(ctx->output, ctx->frame, frame_samples) < 0) return AE_ERROR_MEMORY;
  }
  return 0;
}

int32_t denoise_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "denoise_init");
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // At most two channels, matching the fixed plane arrays.
  if (filter_ctx->channels < 1 || filter_ctx->channels > kMaxChannels) {
    AE_LOG(AE_LOG_ERROR, "denoise filter supports 1 or 2 channels, not %d.", filter_ctx->channels);
    return AE_ERROR_PARAMETER;
  }
  // On failure close frees whatever was made.
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    denoise_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  // The only option word is the mode, defaulting to 1. {"denoise","3"} selects mode 3, while
  // {"denoise","3","x"} fails after mode has been set and the context closed.
  ctx->mode = 1;
  if (argc > 1 && argv) {
    if (!argv[1] || sscanf(argv[1], "%d", &ctx->mode) != 1 || argc != 2) {
      denoise_close(filter_ctx);
      return AE_ERROR_PARAMETER;
    }
  }
  ctx->channels = filter_ctx->channels;
  ctx->frame = (int32_t*)calloc((size_t)(ctx->channels * kFrame), sizeof(int32_t));
  bool ok = ctx->frame != NULL;
  for (uint64_t c = 0; c < ctx->channels; c++) {
    ctx->input_planes[c] = (int32_t*)calloc(kFrame, sizeof(int32_t));
    ctx->output_planes[c] = (int32_t*)calloc(kFrame, sizeof(int32_t));
    // Every allocation is attempted even after one fails; close then frees whatever was made.
    ok = ok && ctx->input_planes[c] && ctx->output_planes[c];
  }
  if (!ok) {
    denoise_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  // A mode outside 0..3 returns AE_ERROR_PARAMETER here, while the queues and buffers stay
  // allocated.
  return denoise_start(filter_ctx);
}

int32_t denoise_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  // Without a value for this key, nothing changes and 0 is returned.
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "denoise_set_key_value", key, value);

  int32_t result = 0;
  // Held so that a rebuild never overlaps processing in denoise_receive.
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "denoise") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    // argv[0] is "denoise". copy owns the split text, which is freed below once the words are no
    // longer needed.
    int32_t argc = audio_effect_split_options("denoise", value, argv, kMaxWords, &copy);
    if (argc < 0) {
      result = AE_ERROR_PARAMETER;  // too many words: logged by the splitter
    } else if (argc < 2 || sscanf(argv[1], "%d", &ctx->mode) != 1) {
      result = AE_ERROR_PARAMETER;
    } else if (argc == 2) {
      result = denoise_start(filter_ctx);
    } else {
      // The mode has been read, but the suppressors keep running as they are.
      result = AE_ERROR_PARAMETER;
    }
    free(copy);
  } else if (strcasecmp(key, "mode") == 0) {
    // atoi gives 0 for non-numeric text, so such a value selects mode 0. The start result is
    // ignored and 0 is returned.
    ctx->mode = atoi(value);
    denoise_start(filter_ctx);
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t denoise_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // A missing "mode" gives 1; a non-number gives 0. This runs without the lock that
  // denoise_set_key_value takes.
  ctx->mode = json_helper_get_int(parameter, "mode", 1);
  return denoise_start(filter_ctx);
}

aeJSON* denoise_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  // Without a context, the object is returned empty.
  if (json && ctx) aeJSON_AddNumberToObject(json, "mode", ctx->mode);
  return json;
}

int32_t denoise_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // Writes without the lock; returns count, or -1 on failure.
  return audio_fifo_write(ctx->input, samples, count);
}

int32_t denoise_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (ctx->active && ctx->suppressors) {
    result = denoise_process(filter_ctx);
  } else {
    // Inactive, or no suppressors after a failed rebuild: pass audio through.
    while (count > 0) {
      int32_t got = audio_fifo_read(ctx->input, buffer, count);
      if (got <= 0) break;
      if (audio_fifo_write(ctx->output, buffer, got) < 0) {
        result = AE_ERROR_MEMORY;
        break;
      }
    }
  }
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  // Returns up to count samples, possibly 0 while a whole frame is still being gathered.
  return audio_fifo_read(ctx->output, buffer, count);
}

// Every pointer is cleared after it is freed, so a second close frees nothing again.
int32_t denoise_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "denoise_close");
  denoise_context* ctx = (denoise_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    free_suppressors(ctx);
    // Every slot is freed, not only the first channels ones, so unused slots must be NULL.
    for (int c = 0; c < kMaxChannels; c++) {
      free(ctx->input_planes[c]);
      free(ctx->output_planes[c]);
      ctx->input_planes[c] = NULL;
      ctx->output_planes[c] = NULL;
    }
    free(ctx->frame);
    ctx->frame = NULL;
  }
  return 0;
}

// The filter table; two of its entries are left NULL.
const audio_effect_filter kDenoise = {
    "denoise",
    "mode",
    sizeof(denoise_context),
    denoise_init,
    denoise_set_key_value,
    NULL,
    denoise_set_json_parameters,
    denoise_get_json_parameters,
    denoise_send,
    denoise_receive,
    NULL,
    denoise_close,
};

}  // namespace

// Returns the same static table on every call.
const audio_effect_filter* denoise_filter(void) { return &kDenoise; }
