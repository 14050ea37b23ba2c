// The panner: places a stereo signal at a horizontal angle by filtering the
// left channel with a left-ear and the right channel with a right-ear
// head-related impulse response, by FFT convolution (overlap-save, 512-frame
// blocks, 1024-point transforms). An angle change crossfades the next block
// from the old responses to the new ones with a Hann half-window.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/dsp-tools/real_fft.h"
#include "audiofx/panner_hrir.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

// Init requires a stereo stream, allocates every buffer, builds the crossfade window and loads the
// 0-degree responses; any failure frees everything through panner_close. Send only queues samples.
// Receive, under the lock, runs panner_process until fewer than two samples are queued, then hands
// out the output queue. Every angle change goes through panner_set_angle, which keeps the previous
// transforms so the next block can be crossfaded. A non-NULL ctx->fft marks a completed init for
// the key and JSON setters and for receive.
const int32_t kMaxWords = 119;
// Frames per channel in one block, and the transform length: each transform covers the previous
// block followed by the new one.
const int kBlock = 512;
const int kSize = 1024;

typedef struct panner_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  // The angle as requested, unrounded; get_json reports it, while the responses come from the
  // nearest multiple of 10.
  double angle;
  int32_t* history[2];      // previous and current 512 frames per channel
  double* spectrum[2];      // current block, filtered with the current responses
  double* old_spectrum[2];  // current block, filtered with the previous responses
  int32_t* out[2];          // one output block per channel
  // Up to 1024 interleaved samples, read from the input and then overwritten in place with the
  // output.
  int32_t* work;            // interleaved block
  // 1024 values: the first half rises from 0 toward 1 and weights the new responses, the second
  // half falls back and weights the old ones; window[i] + window[512 + i] is 1.
  double* window;           // crossfade window
  double* response[2];      // transforms of the current left-ear and right-ear responses
  double* old_response[2];
  real_fft_setup* fft;
  // Set by panner_set_angle and cleared after the next block; only while it is set are the old
  // spectra computed.
  uint8_t crossfade;
} panner_context;

// Each buffer pointer is nulled after freeing, so calling close again frees nothing twice.
int32_t panner_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "panner_close");
  panner_context* ctx = (panner_context*)filter_ctx->priv;
  if (!ctx) return 0;
  sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
  for (int c = 0; c < 2; c++) {
    free(ctx->history[c]);
    free(ctx->spectrum[c]);
    free(ctx->old_spectrum[c]);
    free(ctx->out[c]);
    free(ctx->response[c]);
    free(ctx->old_response[c]);
    ctx->history[c] = ctx->out[c] = NULL;
    ctx->spectrum[c] = ctx->old_spectrum[c] = ctx->response[c] = ctx->old_response[c] = NULL;
  }
  free(ctx->work);
  free(ctx->window);
  ctx->work = NULL;
  ctx->window = NULL;
  real_fft_setup_free(&ctx->fft);
  return 0;
}

// An unchanged or non-finite angle leaves responses and crossfade untouched. The new responses are
// zero past their 128 taps before the forward transform. That padding is what lets the kept half
// of each block come out as a linear convolution.
void panner_set_angle(panner_context* ctx, double x) {
  if (x == ctx->angle) return;
  if (!isfinite(x)) return;  // no direction to load
  for (int c = 0; c < 2; c++) {
    memcpy(ctx->old_response[c], ctx->response[c], kSize * sizeof(double));
    memset(ctx->response[c], 0, kSize * sizeof(double));
  }
  ctx->angle = x;
  ctx->crossfade = 1;
  // Rounds to a multiple of 10. 47 gives 50: entry 5, the left ear for the left channel. -30 gives
  // q = 330, so ear_left is 1 and the entry is 3: the left channel gets the right-ear response and
  // the right channel the left-ear one, mirroring 30 degrees. 180 gives entry 18, the last of 19.
  double steps = round(x / 10.0);
  int64_t q = (int64_t)fmod(steps * 10.0, 360.0);
  if (q < 0) q += 360;
  q %= 360;
  const int ear_left = q < 180 ? 0 : 1;
  const int entry = (int)(q < 180 ? q / 10 : (360 - q) / 10);
  for (int t = 0; t < kPannerHrirTaps; t++) {
    ctx->response[0][t] = kPannerHrir[entry][ear_left][t];
    ctx->response[1][t] = kPannerHrir[entry][1 - ear_left][t];
  }
  real_fft_execute(ctx->fft, 1, ctx->response[0]);
  real_fft_execute(ctx->fft, 1, ctx->response[1]);
}

// Multiplies two transforms in place. Entries 0 and 1 are multiplied as separate real values;
// every later pair is a complex number (re, im), so (1, 2) times (3, 4) gives (-5, 10).
void panner_multiply_spectra(double* spectrum, const double* response, int n) {
  spectrum[0] *= response[0];
  spectrum[1] *= response[1];
  for (int k = 2; k < n; k += 2) {
    const double re = spectrum[k], im = spectrum[k + 1];
    const double a = response[k], b = response[k + 1];
    spectrum[k] = a * re - b * im;
    spectrum[k + 1] = a * im + b * re;
  }
}

int32_t panner_process(panner_context* ctx) {
  for (;;) {
    int32_t n = audio_fifo_size(ctx->input);
    if (n > kSize) n = kSize;
    // At most 1024 samples (512 frames), rounded down to even, so a lone odd sample waits in the
    // queue.
    n &= ~1;
    if (n <= 0) break;
    audio_fifo_read(ctx->input, ctx->work, n);
    const int frames = n / 2;
    for (int c = 0; c < 2; c++) {
      // The current block moves to the first half and the second half is zeroed, so a short block
      // is padded with silence.
      memmove(ctx->history[c], ctx->history[c] + kBlock, kBlock * sizeof(int32_t));
      memset(ctx->history[c] + kBlock, 0, kBlock * sizeof(int32_t));
      for (int i = 0; i < frames; i++) ctx->history[c][kBlock + i] = ctx->work[2 * i + c];
      for (int i = 0; i < kSize; i++) ctx->spectrum[c][i] = (double)ctx->history[c][i];
      real_fft_execute(ctx->fft, 1, ctx->spectrum[c]);
      // Copied before the in-place multiply so the old responses filter the same input.
      if (ctx->crossfade) memcpy(ctx->old_spectrum[c], ctx->spectrum[c], kSize * sizeof(double));
      panner_multiply_spectra(ctx->spectrum[c], ctx->response[c], kSize);
      real_fft_execute(ctx->fft, -1, ctx->spectrum[c]);
      if (ctx->crossfade) {
        panner_multiply_spectra(ctx->old_spectrum[c], ctx->old_response[c], kSize);
        real_fft_execute(ctx->fft, -1, ctx->old_spectrum[c]);
      }
      // Only outputs 512 to 1023 are kept. With 128-tap responses, the circular wrap of the
      // transform reaches just the first 127 outputs.
      const double* s = ctx->spectrum[c] + kBlock;
      const double* o = ctx->old_spectrum[c] + kBlock;
      const double scale = 0.001953125;
      // The int32_t conversion truncates toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
      if (ctx->crossfade) {
        for (int i = 0; i < kBlock; i++)
          ctx->out[c][i] = (int32_t)(s[i] * scale * ctx->window[i] + o[i] * scale * ctx->window[kBlock + i]);
      } else {
        for (int i = 0; i < kBlock; i++) ctx->out[c][i] = (int32_t)(s[i] * scale);
      }
    }
    ctx->crossfade = 0;
    // Only the frames read are written back, so output count equals input count.
    for (int i = 0; i < frames; i++) {
      ctx->work[2 * i] = ctx->out[0][i];
      ctx->work[2 * i + 1] = ctx->out[1][i];
    }
    // On failure the samples have already left the input queue.
    if (audio_fifo_write(ctx->output, ctx->work, n) < 0) return AE_ERROR_MEMORY;
  }
  return 0;
}

// A bare name returns an error. Extra words still set the angle but return an error. A non-number
// reads as 0 degrees.
int32_t panner_getopts(panner_context* ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "panner_getopts");
  if (argc >= 2) panner_set_angle(ctx, atof(argv[1]));
  return argc == 2 ? 0 : AE_ERROR_PARAMETER;
}

int32_t panner_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "panner_init");
  panner_context* ctx = (panner_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (filter_ctx->channels != 2) {
    AE_LOG(AE_LOG_ERROR, "panner filter needs 2 channels, not %d.", filter_ctx->channels);
    return AE_ERROR_PARAMETER;
  }
  bool ok = sample_queues_create(&ctx->input, &ctx->output, &ctx->lock);
  for (int c = 0; c < 2 && ok; c++) {
    ctx->history[c] = (int32_t*)calloc(kSize, sizeof(int32_t));
    ctx->spectrum[c] = (double*)calloc(kSize, sizeof(double));
    ctx->old_spectrum[c] = (double*)calloc(kSize, sizeof(double));
    ctx->out[c] = (int32_t*)calloc(kBlock, sizeof(int32_t));
    ctx->response[c] = (double*)calloc(kSize, sizeof(double));
    ctx->old_response[c] = (double*)calloc(kSize, sizeof(double));
    ok = ctx->history[c] && ctx->spectrum[c] && ctx->old_spectrum[c] && ctx->out[c] && ctx->response[c] &&
         ctx->old_response[c];
  }
  if (ok) {
    ctx->work = (int32_t*)calloc(kSize, sizeof(int32_t));
    ctx->window = (double*)calloc(kSize, sizeof(double));
    ctx->fft = real_fft_setup_create(kSize);
    ok = ctx->work && ctx->window && ctx->fft;
  }
  if (!ok) {
    panner_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  // The step is π/512, so the cosine runs one full period over the 1024 entries.
  for (int i = 0; i < kSize; i++) ctx->window[i] = 0.5 - 0.5 * cos(i * 3.14159265 * 0.001953125);
  // Starting from 1 keeps panner_set_angle(0) from returning early. The crossfade is then cleared
  // because the old responses are all zero.
  ctx->angle = 1.0;
  panner_set_angle(ctx, 0.0);
  ctx->crossfade = 0;
  if (argc > 1 && argv) {
    int32_t result = panner_getopts(ctx, argc, argv);
    if (result < 0) {
      panner_close(filter_ctx);
      return result;
    }
  }
  return 0;
}

// Recognises "panner", parsed like init options, and "angle", read with atof; any other key
// returns 0 and changes nothing.
int32_t panner_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  panner_context* ctx = (panner_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx || !ctx->fft) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "panner_set_key_value", key, value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "panner") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("panner", value, argv, kMaxWords, &copy);
    result = argc < 0 ? AE_ERROR_PARAMETER : panner_getopts(ctx, argc, argv);
    free(copy);
  } else if (strcasecmp(key, "angle") == 0) {
    panner_set_angle(ctx, atof(value));
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t panner_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "panner_set_json_parameters");
  panner_context* ctx = (panner_context*)filter_ctx->priv;
  if (!ctx || !ctx->fft) return AE_ERROR_NO_CONTEXT;
  // A missing "angle" key means 0 degrees.
  panner_set_angle(ctx, json_helper_get_number(parameter, "angle", 0));
  return 0;
}

aeJSON* panner_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  panner_context* ctx = (panner_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (json && ctx) aeJSON_AddNumberToObject(json, "angle", ctx->angle);
  return json;
}

int32_t panner_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  panner_context* ctx = (panner_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

// Processes everything queued before reading. There is no flush callback, so a trailing odd sample
// stays queued.
int32_t panner_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  panner_context* ctx = (panner_context*)filter_ctx->priv;
  if (!ctx || !ctx->fft) return AE_ERROR_NO_CONTEXT;
  sdl_mutex_lock(ctx->lock);
  int32_t result = panner_process(ctx);
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  return audio_fifo_read(ctx->output, buffer, count);
}

const audio_effect_filter kPanner = {
    "panner",
    "angle",
    sizeof(panner_context),
    panner_init,
    panner_set_key_value,
    NULL,
    panner_set_json_parameters,
    panner_get_json_parameters,
    panner_send,
    panner_receive,
    NULL,
    panner_close,
};

}  // namespace

const audio_effect_filter* panner_filter(void) { return &kPanner; }
