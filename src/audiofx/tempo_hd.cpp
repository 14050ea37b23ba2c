// The tempoHD filter: a phase vocoder that changes speed without changing
// pitch. Analysis frames of N samples advance by the analysis hop
// (Hs * stretch ratio); each is transformed, its phases are advanced as if it
// had been taken at the synthesis hop Hs = N / 4, and it is transformed back
// and overlap-added at Hs. Each of the strongest spectral peaks (at most 100)
// carries its two neighbouring bins along with the same phase rotation; bins
// that belong to no peak take a random phase.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/dsp-tools/real_fft.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_convert.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

const int32_t kMaxWords = 119;
const uint64_t kMaxFftSize = 2048;
const uint64_t kMaxBlockSize = 512;
const int kMaxChannels = 2;
const double kMaxStretch = 256.0;
const int kMaxPeaks = 100;

const double kPi = 3.14159265;
const double kTwoPi = 6.28318531;
const double kInvTwoPi = 0.15915494;
const double kRandomPhaseStep = 0.0001917475985;
const double kMagnitudeFloor = 1e-4;
const double kPeakThreshold = 0.001953125;
const double kScaleIn = 0.000030517578125;
const double kScaleOut = 32767.0;

typedef struct tempo_vector {
  int32_t count;
  double* data;
} tempo_vector;

typedef struct tempo_polar {
  int32_t count;
  double* magnitude;
  double* phase;
} tempo_polar;

typedef struct tempo_peak {
  int32_t bin;
  double magnitude;
} tempo_peak;

typedef struct tempoHD_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  double stretch_ratio;
  uint64_t fft_size;
  uint64_t block_size;
  int32_t input_planes[kMaxChannels][kMaxFftSize];
  int32_t output_planes[kMaxChannels][kMaxBlockSize];
  int32_t interleaved_input[kMaxChannels * kMaxFftSize];
  int32_t interleaved_output[kMaxChannels * kMaxBlockSize];
  tempo_vector window;
  tempo_peak* peaks;
  int32_t* peak_flags;
  int32_t peak_count;
  tempo_vector accumulators[kMaxChannels];
  tempo_vector previous_phases[kMaxChannels];
  tempo_vector synthesis_phases[kMaxChannels];
  tempo_vector frame;
  tempo_vector scratch;  // transform work area of one frame
  tempo_polar analysis;
  tempo_polar synthesis;
  int32_t* fft_ip;
  double* fft_w;
  uint64_t channels;
  uint64_t position;
  uint64_t hop;
  double analysis_hop;
  int32_t random_state;
  double output_gain;
} tempoHD_context;

int32_t tempoHD_close(audio_effect_filter_ctx* filter_ctx);

void vector_free(tempo_vector* v) {
  free(v->data);
  v->data = NULL;
  v->count = 0;
}

bool vector_make(tempo_vector* v, uint64_t count) {
  vector_free(v);
  v->data = (double*)calloc((size_t)count, sizeof(double));
  if (!v->data) return false;
  v->count = (int32_t)count;
  return true;
}

void polar_free(tempo_polar* p) {
  free(p->magnitude);
  free(p->phase);
  p->magnitude = NULL;
  p->phase = NULL;
  p->count = 0;
}

bool polar_make(tempo_polar* p, uint64_t count) {
  polar_free(p);
  p->magnitude = (double*)calloc((size_t)count, sizeof(double));
  p->phase = (double*)calloc((size_t)count, sizeof(double));
  if (!p->magnitude || !p->phase) {
    polar_free(p);
    return false;
  }
  p->count = (int32_t)count;
  return true;
}

void free_work(tempoHD_context* ctx) {
  vector_free(&ctx->window);
  free(ctx->peaks);
  ctx->peaks = NULL;
  free(ctx->peak_flags);
  ctx->peak_flags = NULL;
  for (int c = 0; c < kMaxChannels; c++) {
    vector_free(&ctx->accumulators[c]);
    vector_free(&ctx->previous_phases[c]);
    vector_free(&ctx->synthesis_phases[c]);
  }
  vector_free(&ctx->frame);
  vector_free(&ctx->scratch);
  polar_free(&ctx->analysis);
  polar_free(&ctx->synthesis);
  free(ctx->fft_ip);
  ctx->fft_ip = NULL;
  free(ctx->fft_w);
  ctx->fft_w = NULL;
}

// The fixed buffers and the transform bound the options: N a power of two
// from 4 to 2048, a block of 1 to 512 frames, and a ratio whose analysis hop
// rounds to at least one frame (so that input is consumed).
bool options_valid(double ratio, int64_t fft_size, int64_t block_size) {
  if (fft_size < 4 || fft_size > (int64_t)kMaxFftSize || (fft_size & (fft_size - 1)) != 0) return false;
  if (block_size < 1 || block_size > (int64_t)kMaxBlockSize) return false;
  if (!isfinite(ratio) || !(ratio > 0.0) || ratio > kMaxStretch) return false;
  double hop = (double)(fft_size / 4);
  return roundf((float)(hop * ratio)) >= 1.0f;
}

int32_t tempoHD_start(audio_effect_filter_ctx* filter_ctx) {
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  const uint64_t n = ctx->fft_size;
  const uint64_t bins = n / 2 + 1;
  ctx->hop = n / 4;
  ctx->analysis_hop = (double)ctx->hop * ctx->stretch_ratio;

  free_work(ctx);
  bool ok = vector_make(&ctx->window, n);
  ctx->peaks = (tempo_peak*)calloc((size_t)bins, sizeof(tempo_peak));
  ctx->peak_flags = (int32_t*)calloc((size_t)bins, sizeof(int32_t));
  ok = ok && ctx->peaks && ctx->peak_flags;
  for (uint64_t c = 0; c < ctx->channels; c++) {
    ok = ok && vector_make(&ctx->accumulators[c], n);
    ok = ok && vector_make(&ctx->previous_phases[c], bins);
    ok = ok && vector_make(&ctx->synthesis_phases[c], bins);
  }
  ok = ok && vector_make(&ctx->frame, n) && vector_make(&ctx->scratch, n);
  ok = ok && polar_make(&ctx->analysis, bins) && polar_make(&ctx->synthesis, bins);
  ctx->fft_ip = (int32_t*)calloc((size_t)n, sizeof(int32_t));
  ctx->fft_w = (double*)calloc((size_t)n, sizeof(double));
  ok = ok && ctx->fft_ip && ctx->fft_w;
  if (!ok) {
    free_work(ctx);
    return AE_ERROR_MEMORY;
  }
  for (uint64_t j = 0; j < n; j++) ctx->window.data[j] = 0.5 - 0.5 * cos((double)j * 6.2831853 / (double)n);
  ctx->output_gain = 0.668;
  ctx->position = ctx->hop;
  return 0;
}

// Forward transform of the frame into magnitudes and phases.
void tempoHD_analyze(tempoHD_context* ctx) {
  const int n = (int)ctx->fft_size;
  const int half = n / 2;
  double* s = ctx->scratch.data;
  memcpy(s, ctx->frame.data, (size_t)n * sizeof(double));
  real_fft(n, 1, s, ctx->fft_ip, ctx->fft_w);
  double* mag = ctx->analysis.magnitude;
  double* phase = ctx->analysis.phase;
  mag[0] = fabs(s[0]);
  mag[half] = fabs(s[1]);
  phase[0] = s[0] < 0 ? kPi : 0.0;
  phase[half] = s[1] < 0 ? kPi : 0.0;
  for (int k = 1; k < half; k++) {
    double re = s[2 * k], im = s[2 * k + 1];
    mag[k] = sqrt(re * re + im * im);
    phase[k] = atan2(-im, re);
  }
  for (int k = 1; k < half + 1; k += 2) phase[k] += kPi;
}

bool peak_larger(const tempo_peak& a, const tempo_peak& b) { return (float)a.magnitude > (float)b.magnitude; }

void tempoHD_find_peaks(tempoHD_context* ctx, double max_magnitude) {
  const int half = (int)ctx->fft_size / 2;
  const double threshold = max_magnitude * kPeakThreshold;
  const double* mag = ctx->analysis.magnitude;
  ctx->peak_count = 0;
  for (int k = 1; k < half; k++) {
    if (mag[k] > threshold && mag[k] > mag[k - 1] && mag[k] > mag[k + 1]) {
      ctx->peaks[ctx->peak_count].bin = k;
      ctx->peaks[ctx->peak_count].magnitude = mag[k];
      ctx->peak_count++;
      ctx->peak_flags[k] = 1;
    } else {
      ctx->peak_flags[k] = 0;
    }
  }
  if (ctx->peak_count > kMaxPeaks) {
    std::sort(ctx->peaks, ctx->peaks + ctx->peak_count, peak_larger);
    for (int i = kMaxPeaks; i < ctx->peak_count; i++) ctx->peak_flags[ctx->peaks[i].bin] = 0;
  }
}

double wrap_phase(double p) { return p - floor((p + kPi) * kInvTwoPi) * kTwoPi; }

void tempoHD_update_phases(tempoHD_context* ctx, int c) {
  const int n = (int)ctx->fft_size;
  const int half = n / 2;
  const double ha = ctx->analysis_hop;
  const double hs = (double)ctx->hop;
  const double* analysis = ctx->analysis.phase;
  double* previous = ctx->previous_phases[c].data;
  double* running = ctx->synthesis_phases[c].data;
  double* out = ctx->synthesis.phase;
  bool previous_flagged = ctx->peak_flags[0] != 0;
  for (int k = 1; k < half; k++) {
    const bool flagged = ctx->peak_flags[k] != 0;
    if (!flagged) {
      if (!previous_flagged) {
        previous[k] = 0.0;
        ctx->random_state = (int32_t)((uint32_t)ctx->random_state * 1103515245u + 12345u);
        double r = (double)(((uint32_t)ctx->random_state >> 16) & 0x7fff) * kRandomPhaseStep;
        running[k] = r;
        out[k] = r;
      }
    } else {
      double d = analysis[k] - previous[k] - ha * kTwoPi * k / n;
      d = wrap_phase(d);
      double p = d * hs / ha + hs * kTwoPi * k / n + running[k];
      running[k] = wrap_phase(p);
      previous[k] = analysis[k];
      out[k] = running[k];
      const double rotation = running[k] - previous[k];
      out[k - 1] = k == 1 ? analysis[k - 1] : analysis[k - 1] + rotation;
      out[k + 1] = k + 1 == half ? analysis[k + 1] : analysis[k + 1] + rotation;
      previous[k - 1] = analysis[k - 1];
      previous[k + 1] = analysis[k + 1];
      running[k - 1] = out[k - 1];
      running[k + 1] = out[k + 1];
    }
    previous_flagged = flagged;
  }
}

// Inverse transform of the synthesis spectrum, windowed and overlap-added
// into the channel's accumulator.
void tempoHD_synthesize(tempoHD_context* ctx, int c) {
  const int n = (int)ctx->fft_size;
  const int half = n / 2;
  const int hop = (int)ctx->hop;
  const double* mag = ctx->synthesis.magnitude;
  const double* phase = ctx->synthesis.phase;
  double* s = ctx->scratch.data;
  s[0] = phase[0] != 0.0 ? -mag[0] : mag[0];
  s[1] = phase[half] != 0.0 ? -mag[half] : mag[half];
  for (int k = 1; k < half; k++) {
    s[2 * k] = cos(phase[k]) * mag[k];
    s[2 * k + 1] = sin(phase[k]) * -mag[k];
  }
  real_fft(n, -1, s, ctx->fft_ip, ctx->fft_w);
  const double scale = 2.0 / n;
  for (int j = 0; j < n; j++) s[j] *= scale;
  if (ctx->output_gain != 1.0)
    for (int j = 0; j < n; j++) s[j] *= ctx->output_gain;
  for (int j = 0; j < n; j++) s[j] *= ctx->window.data[j];

  double* acc = ctx->accumulators[c].data;
  memmove(acc, acc + hop, (size_t)(n - hop) * sizeof(double));
  for (int j = 0; j < n - hop; j++) acc[j] += s[j];
  for (int j = n - hop; j < n; j++) acc[j] = s[j];
}

// Makes one frame for every channel from the analysis frame at the front of
// the input queue. Samples beyond the queued ones count as silence.
void tempoHD_make_frame(tempoHD_context* ctx) {
  const uint64_t channels = ctx->channels;
  const int n = (int)ctx->fft_size;
  const int half = n / 2;
  const int wanted = (int)(channels * ctx->fft_size);
  int queued = audio_fifo_size(ctx->input);
  int take = queued < wanted ? queued : wanted;
  memcpy(ctx->interleaved_input, audio_fifo_peek(ctx->input), (size_t)take * sizeof(int32_t));
  memset(ctx->interleaved_input + take, 0, (size_t)(wanted - take) * sizeof(int32_t));
  if (channels == 2)
    deinterleave_s32((size_t)n, ctx->interleaved_input, ctx->input_planes[0], ctx->input_planes[1]);
  else
    memcpy(ctx->input_planes[0], ctx->interleaved_input, (size_t)n * sizeof(int32_t));

  for (uint64_t c = 0; c < channels; c++) {
    for (int j = 0; j < n; j++) ctx->frame.data[j] = (double)ctx->input_planes[c][j] * kScaleIn * ctx->window.data[j];
    tempoHD_analyze(ctx);
    memcpy(ctx->synthesis.magnitude, ctx->analysis.magnitude, (size_t)(half + 1) * sizeof(double));
    memcpy(ctx->synthesis.phase, ctx->analysis.phase, (size_t)(half + 1) * sizeof(double));
    double max_magnitude = kMagnitudeFloor;
    for (int k = 0; k <= half; k++) max_magnitude = std::max(max_magnitude, ctx->analysis.magnitude[k]);
    tempoHD_find_peaks(ctx, max_magnitude);
    tempoHD_update_phases(ctx, (int)c);
    for (int k = 1; k < half + 1; k += 2) ctx->synthesis.phase[k] += kPi;
    tempoHD_synthesize(ctx, (int)c);
  }
}

int32_t tempoHD_process(audio_effect_filter_ctx* filter_ctx) {
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (!ctx->window.data) return AE_ERROR_MEMORY;  // a failed start left no vocoder
  const uint64_t channels = ctx->channels;
  const uint64_t block = ctx->block_size;
  while ((uint64_t)audio_fifo_size(ctx->input) >= channels * ctx->fft_size) {
    const uint64_t advance = (uint64_t)roundf((float)ctx->analysis_hop);
    for (uint64_t c = 0; c < channels; c++) memset(ctx->output_planes[c], 0, (size_t)block * sizeof(int32_t));
    uint64_t out_index = 0;
    uint64_t remaining = block;
    while (remaining > 0) {
      uint64_t n = std::min(remaining, ctx->hop - ctx->position);
      for (uint64_t c = 0; c < channels; c++) {
        const double* acc = ctx->accumulators[c].data;
        for (uint64_t j = 0; j < n; j++) {
          double v = acc[ctx->position + j];
          v = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
          ctx->output_planes[c][out_index + j] = (int32_t)round(v * kScaleOut);
        }
      }
      ctx->position += n;
      out_index += n;
      remaining -= n;
      if (ctx->position >= ctx->hop) {
        tempoHD_make_frame(ctx);
        ctx->position = 0;
        uint64_t queued = (uint64_t)audio_fifo_size(ctx->input);
        audio_fifo_read(ctx->input, NULL, (int32_t)std::min(advance * channels, queued));
      }
    }
    memset(ctx->interleaved_output, 0, sizeof(ctx->interleaved_output));
    if (channels == 2)
      interleave_s32((size_t)block, ctx->output_planes[0], ctx->output_planes[1], ctx->interleaved_output);
    else
      memcpy(ctx->interleaved_output, ctx->output_planes[0], (size_t)block * sizeof(int32_t));
    if (audio_fifo_write(ctx->output, ctx->interleaved_output, (int32_t)(block * channels)) < 0) return AE_ERROR_MEMORY;
  }
  return 0;
}

int32_t tempoHD_getopts(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "tempoHD_getopts");
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (argc == 1) return 0;
  if (argc < 4) {
    AE_LOG(AE_LOG_ERROR, "tempoHD filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  double ratio = atof(argv[1]);
  int64_t fft_size = atoi(argv[2]);
  int64_t block_size = atoi(argv[3]);
  if (!options_valid(ratio, fft_size, block_size)) {
    AE_LOG(AE_LOG_ERROR, "tempoHD filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  ctx->stretch_ratio = ratio;
  ctx->fft_size = (uint64_t)fft_size;
  ctx->block_size = (uint64_t)block_size;
  return 0;
}

int32_t tempoHD_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempoHD_init");
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (filter_ctx->channels < 1 || filter_ctx->channels > kMaxChannels) {
    AE_LOG(AE_LOG_ERROR, "tempoHD filter supports 1 or 2 channels, not %d.", filter_ctx->channels);
    return AE_ERROR_PARAMETER;
  }
  ctx->input = audio_fifo_create(4);
  ctx->output = audio_fifo_create(4);
  ctx->lock = sdl_mutex_create();
  if (!ctx->input || !ctx->output || !ctx->lock) {
    tempoHD_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  ctx->channels = filter_ctx->channels;
  ctx->stretch_ratio = 1.0;
  ctx->fft_size = 2048;
  ctx->block_size = 512;
  if (argc > 2 && argv) {
    int32_t result = tempoHD_getopts(filter_ctx, argc, argv);
    if (result < 0) {
      tempoHD_close(filter_ctx);
      return result;
    }
  }
  int32_t result = tempoHD_start(filter_ctx);
  if (result < 0) tempoHD_close(filter_ctx);
  return result;
}

int32_t tempoHD_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "tempoHD_set_key_value", key, value);

  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "tempoHD") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("tempoHD", value, argv, kMaxWords, &copy);
    if (argc < 0) {
      AE_LOG(AE_LOG_ERROR, "option string of %s has more than %d words", "tempoHD", kMaxWords);
      result = AE_ERROR_PARAMETER;
    } else {
      result = tempoHD_getopts(filter_ctx, argc, argv);
      if (result >= 0) result = tempoHD_start(filter_ctx);
    }
    free(copy);
  } else if (strcasecmp(key, "stretch_ratio") == 0) {
    double ratio = atof(value);
    if (options_valid(ratio, (int64_t)ctx->fft_size, (int64_t)ctx->block_size)) {
      // No restart: phases and buffers carry on at the new speed.
      ctx->stretch_ratio = ratio;
      ctx->analysis_hop = (double)ctx->hop * ratio;
    } else {
      result = AE_ERROR_PARAMETER;
    }
  } else if (strcasecmp(key, "fft_size") == 0 || strcasecmp(key, "block_size") == 0) {
    bool fft = strcasecmp(key, "fft_size") == 0;
    int64_t size = atoi(value);
    int64_t fft_size = fft ? size : (int64_t)ctx->fft_size;
    int64_t block_size = fft ? (int64_t)ctx->block_size : size;
    if (options_valid(ctx->stretch_ratio, fft_size, block_size)) {
      ctx->fft_size = (uint64_t)fft_size;
      ctx->block_size = (uint64_t)block_size;
      tempoHD_start(filter_ctx);
    } else {
      result = AE_ERROR_PARAMETER;
    }
  }
  if (result == AE_ERROR_PARAMETER) AE_LOG(AE_LOG_ERROR, "tempoHD filter parameter error.");
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t tempoHD_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempoHD_set_json_parameters");
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  double ratio = json_helper_get_number(parameter, "stretch_ratio", 1.0);
  int64_t fft_size = json_helper_get_int(parameter, "fft_size", 2048);
  int64_t block_size = json_helper_get_int(parameter, "block_size", 512);
  if (!options_valid(ratio, fft_size, block_size)) {
    AE_LOG(AE_LOG_ERROR, "tempoHD filter parameter error.");
    return AE_ERROR_PARAMETER;
  }
  ctx->stretch_ratio = ratio;
  ctx->fft_size = (uint64_t)fft_size;
  ctx->block_size = (uint64_t)block_size;
  return tempoHD_start(filter_ctx);
}

aeJSON* tempoHD_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (json && ctx) {
    aeJSON_AddNumberToObject(json, "stretch_ratio", ctx->stretch_ratio);
    aeJSON_AddNumberToObject(json, "fft_size", (double)ctx->fft_size);
    aeJSON_AddNumberToObject(json, "block_size", (double)ctx->block_size);
  }
  return json;
}

int32_t tempoHD_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

int32_t tempoHD_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  sdl_mutex_lock(ctx->lock);
  int32_t result = tempoHD_process(filter_ctx);
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  return audio_fifo_read(ctx->output, buffer, count);
}

void tempoHD_flush(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempoHD_flush");
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (!ctx || !ctx->input) return;
  sdl_mutex_lock(ctx->lock);
  tempoHD_process(filter_ctx);
  sdl_mutex_unlock(ctx->lock);
  // Pads the remainder to one whole analysis frame for the next receive.
  int32_t frame = (int32_t)(ctx->channels * ctx->fft_size);
  int32_t queued = audio_fifo_size(ctx->input);
  if (queued != 0 && queued < frame) {
    int32_t missing = frame - queued;
    int32_t* pad = (int32_t*)audio_fifo_reserve(ctx->input, missing);
    if (pad) memset(pad, 0, (size_t)missing * sizeof(int32_t));
  }
}

int32_t tempoHD_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "tempoHD_close");
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (ctx) {
    audio_fifo_free(&ctx->input);
    audio_fifo_free(&ctx->output);
    sdl_mutex_destroy(&ctx->lock);
    free_work(ctx);
  }
  return 0;
}

const audio_effect_filter kTempoHD = {
    "tempoHD",
    "stretch_ratio fft_size block_size",
    sizeof(tempoHD_context),
    tempoHD_init,
    tempoHD_set_key_value,
    NULL,
    tempoHD_set_json_parameters,
    tempoHD_get_json_parameters,
    tempoHD_send,
    tempoHD_receive,
    tempoHD_flush,
    tempoHD_close,
};

}  // namespace

const audio_effect_filter* tempoHD_filter(void) { return &kTempoHD; }
