// The psola filter: changes the pitch of a whole clip by time-domain
// pitch-synchronous overlap-add while keeping its length. Analysis marks are
// placed one pitch period apart; grains cut around them with a triangular
// window are added at a new series of synthesis marks. Mode 0 scales the
// pitch by a ratio; modes 1 to 4 flatten the clip to a base pitch and lay one
// of four twelve-step melodic contours over it.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/dsp-tools/pitch_detector.h"
#include "audiofx/filter_common.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_convert.h"
#include "audiofx/tools/sample_queues.h"
#include "audiofx/tools/sdl_mutex.h"

namespace {

// Nothing is processed as samples arrive. Each receive takes everything queued since the previous
// one as one clip and splits it into channels. For each channel in turn, it places analysis marks
// and synthesizes into a zeroed buffer of the same length. Per-clip arrays live only inside
// psola_process, and marks, periods and detections are rewritten for each channel. ratio and mode
// are read when processing runs, so any setter affects the next receive. A non-NULL detector marks
// a finished init for receive and the key setter.
const int32_t kMaxWords = 119;
const uint32_t kDetectLength = 1024;
// Windows of 1024 samples start every 512. A 1500-frame clip gets windows at 0, 512 and 1024, and
// the last holds 476 samples followed by zeros.
const uint32_t kDetectStep = 512;

// Row chosen by mode; each value covers one twelfth of the clip. The synthesis step is scaled by
// 2^((5 − value)/6): 5 keeps it, and each unit lower lengthens it by two semitones.
const float kContours[5][12] = {
    {5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f},  // mode 0: unused
    {5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f},
    {5.0f, 5.0f, 5.0f, 5.0f, 3.0f, 3.4f, 3.8f, 4.2f, 4.6f, 5.0f, 5.4f, 5.8f},
    {5.0f, 5.0f, 5.0f, 5.0f, 2.0f, 1.5f, 1.0f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f},
    {5.0f, 5.0f, 5.0f, 5.0f, 4.5f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f, 1.5f, 1.0f},
};

typedef struct psola_context {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  pitch_detector* detector;
  // In mode 0, synthesis marks per analysis mark. In modes 1 to 4, a ratio of 1 selects
  // average_period as base and any other value gives sample_rate / ratio.
  double ratio;
  int64_t mode;
  double sample_rate;
  uint64_t channels;
  uint64_t frames;
  int32_t mark_count;
  int32_t detection_count;
  // Mean period of the channel being processed, set by psola_place_marks.
  double average_period;
  double* detection_frame;  // 2048
  // Per clip:
  uint64_t* marks;
  // Fractional indices into marks; synthesis holds the sample positions interpolated from them.
  double* positions;
  uint64_t* synthesis;
  uint64_t* periods;
  double* detections;
} psola_context;

// Each window is cleared and filled with samples scaled by 1/32767; detections receives one result
// per window.
void psola_detect(psola_context* ctx, const int32_t* plane) {
  ctx->detection_count = 0;
  for (uint64_t s = 0; s < ctx->frames; s += kDetectStep) {
    memset(ctx->detection_frame, 0, 2048 * sizeof(double));
    const uint64_t end = s + kDetectLength < ctx->frames ? s + kDetectLength : ctx->frames;
    for (uint64_t i = s; i < end; i++) ctx->detection_frame[i - s] = plane[i] / 32767.0;
    ctx->detections[ctx->detection_count++] = pitch_detector_detect(ctx->detector, ctx->detection_frame, kDetectLength);
  }
}

// Period table: entry i holds the period (in samples) of the detection made
// at sample 1024 i (the last detection for entries past the clip's
// detections). A voiced frame gives rate / pitch, brought into the periods of
// 500 and 60 Hz; an unvoiced one the 60 Hz period, which the average skips.
// Every entry is at least 2 samples, so mark placement always advances.
void psola_fill_periods(psola_context* ctx, uint64_t low, uint64_t high) {
  for (uint64_t i = 0; i < ctx->frames; i++) {
    uint64_t d = 2 * i;
    // Entries past the last detection reuse it; with no detections f is 0 and every entry gets the
    // high bound.
    if (d >= (uint64_t)ctx->detection_count) d = ctx->detection_count > 0 ? (uint64_t)ctx->detection_count - 1 : 0;
    const double f = ctx->detection_count > 0 ? ctx->detections[d] : 0;
    uint64_t period = high;
    if (f > 0) {
      // At 44100 Hz, 220 Hz gives 200.45, rounded to 200; 1000 Hz gives 44, raised to the low
      // bound 88.
      const double p = floor(ctx->sample_rate / f + 0.5);
      period = p < (double)low ? low : (p > (double)high ? high : (uint64_t)p);
    }
    ctx->periods[i] = period < 2 ? 2 : period;
  }
}

// Index of the largest sample in [begin, end), the earliest on ties.
uint64_t largest_in(const int32_t* plane, uint64_t begin, uint64_t end) {
  uint64_t best = begin;
  for (uint64_t i = begin + 1; i < end; i++)
    if (plane[i] > plane[best]) best = i;
  return best;
}

void psola_place_marks(psola_context* ctx, const int32_t* plane) {
  ctx->mark_count = 0;
  // At 44100 Hz these are 88 and 735 samples.
  const uint64_t low = (uint64_t)floor(ctx->sample_rate / 500), high = (uint64_t)floor(ctx->sample_rate / 60);
  psola_detect(ctx, plane);
  psola_fill_periods(ctx, low, high);
  double sum = 0;
  int32_t used = 0;
  // Averages the first detection_count entries, skipping those equal to a bound; with none left it
  // uses the integer midpoint, 411 at 44100 Hz.
  for (int32_t i = 0; i < ctx->detection_count && (uint64_t)i < ctx->frames; i++) {
    if (ctx->periods[i] == low || ctx->periods[i] == high) continue;
    sum += (double)ctx->periods[i];
    used++;
  }
  ctx->average_period = used ? sum / used : (double)((low + high) / 2);
  psola_detect(ctx, plane);
  psola_fill_periods(ctx, low, high);

  const uint64_t frames = ctx->frames;
  // The first mark is the largest sample within 1.1 periods of the clip start.
  uint64_t first_range = (uint64_t)((double)ctx->periods[0] * 1.1);
  if (first_range > frames) first_range = frames;
  uint64_t m = first_range ? largest_in(plane, 0, first_range) : 0;
  ctx->marks[ctx->mark_count++] = m;
  // Each next mark is the largest sample 0.995 to 1.005 periods past the previous one, using entry
  // m / 1024. With p = 400 that range is m + 398 to m + 401; with p = 100 it is only m + 99. Marks
  // strictly rise and stay below frames, so at most frames are stored.
  for (;;) {
    const uint64_t p = ctx->periods[m / 1024];
    const uint64_t t = m + (uint64_t)((double)p * 0.995);
    const uint64_t v = m + (uint64_t)((double)p * 1.005);
    if (v >= frames) break;
    m = t >= v ? t : largest_in(plane, t, v);
    ctx->marks[ctx->mark_count++] = m;
  }
}

void psola_synthesize(psola_context* ctx, const int32_t* in, int32_t* out) {
  const int32_t M = ctx->mark_count;
  const uint64_t frames = ctx->frames;
  const uint64_t capacity = frames;  // positions never exceed the clip's frames
  uint64_t count = 0;
  if (M <= 0 || frames == 0) return;
  if (ctx->mode == 0) {
    const double wanted = (double)M * ctx->ratio;
    // M = 100 and ratio 2 give 200 positions 99/199 apart, from 0 to 99. A ratio below 1/M gives
    // none, leaving the channel silent. With n = 1 only position 0 is written, and n − 1 is never
    // divided by.
    uint64_t n = wanted >= 1 ? (wanted < (double)capacity ? (uint64_t)wanted : capacity) : 0;
    for (uint64_t i = 0; i < n; i++)
      ctx->positions[i] = i == 0 ? 0 : ctx->positions[i - 1] + (double)(M - 1) / (double)(n - 1);
    count = n;
  } else if (ctx->mode >= 1 && ctx->mode <= 4) {
    const float* contour = kContours[ctx->mode];
    const uint64_t twelfth = frames / 12;
    const double base = ctx->ratio == 1.0 ? ctx->average_period : ctx->sample_rate / ctx->ratio;
    ctx->positions[count++] = 0;
    while (count + 1 < capacity) {
      const double p = ctx->positions[count - 1];
      const uint64_t m = ctx->marks[(int64_t)p];
      // Mark 5000 at 44100 Hz gives k = 5000 / 1764 = 2.
      uint64_t k = (uint64_t)floor((double)m / (ctx->sample_rate * 0.04));
      if (k >= frames) k = frames - 1;
      // A clip under 12 frames has no whole twelfth; its final partial
      // twelfth takes the last contour value.
      uint64_t segment = twelfth ? m / twelfth : 0;
      if (segment > 11) segment = 11;
      const float exponent = (5.0f - contour[segment]) * 2.0f / 12.0f;
      const double next = p + pow(2.0, (double)exponent) * base / (double)ctx->periods[k];
      // Stops when the step fails to advance, NaN included, or passes the last mark; M − 1 is then
      // appended so positions end at the last mark.
      if (!(next > p) || !(next <= (double)(M - 1))) break;
      ctx->positions[count++] = next;
    }
    ctx->positions[count++] = M - 1;
  }
  // Position 2.25 with marks[2] = 400 and marks[3] = 500 gives 400 · 0.75 + 500 · 0.25 = 425.
  for (uint64_t i = 0; i < count; i++) {
    const double x = ctx->positions[i];
    const double fl = floor(x), frac = x - fl;
    const uint64_t lo = (uint64_t)fl;
    const uint64_t hi = (uint64_t)ceil(x) < (uint64_t)M ? (uint64_t)ceil(x) : (uint64_t)M - 1;
    ctx->synthesis[i] = (uint64_t)((double)ctx->marks[hi] * frac + (double)ctx->marks[lo] * (1 - frac));
  }
  // Each synthesis position receives the grain around its nearest analysis mark. The grain ramps
  // up over the distance to the previous mark and down over the distance to the next mark or the
  // clip end. Both spans are trimmed to stay inside the output.
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t s = ctx->synthesis[i];
    // Nearest analysis mark, the lower one on equal distance (marks ascend).
    int32_t a = 0, b = M - 1;
    while (a < b) {
      const int32_t mid = (a + b) / 2;
      if (ctx->marks[mid] < s)
        a = mid + 1;
      else
        b = mid;
    }
    int32_t k = a;
    // With marks 100 and 200 and s = 150, the search gives 1; the tie then picks 0.
    if (k > 0 && s - ctx->marks[k - 1] <= (ctx->marks[k] > s ? ctx->marks[k] - s : s - ctx->marks[k])) k = k - 1;
    const uint64_t mk = ctx->marks[k];
    uint64_t left = k == 0 ? mk : mk - ctx->marks[k - 1];
    uint64_t right = k == M - 1 ? frames - mk - 1 : ctx->marks[k + 1] - mk;
    if (left > s) left = s;
    if (s + right > frames - 1) right = frames - s - 1;
    for (uint64_t j = 0; j < left; j++) {
      // t = j - left runs from -left to -1; its weight is (j + 1) / left.
      const double w = (double)(j + 1) / (double)left;
      const uint64_t src = mk - left + j, dst = s - left + j;
      // The sum goes through uint32_t, so an overflowing total wraps instead of being signed
      // overflow.
      out[dst] = (int32_t)((uint32_t)out[dst] + (uint32_t)(int32_t)((double)in[src] * w));
    }
    for (uint64_t j = 0; j < right; j++) {
      // The weight falls from (right − 1)/right to 0 across the right part.
      const double w = 1.0 - (double)(j + 1) / (double)right;
      const uint64_t src = mk + j, dst = s + j;
      out[dst] = (int32_t)((uint32_t)out[dst] + (uint32_t)(int32_t)((double)in[src] * w));
    }
  }
}

// Also called by close; nulling lets it run again without freeing twice.
void psola_free_clip(psola_context* ctx) {
  free(ctx->marks);
  free(ctx->positions);
  free(ctx->synthesis);
  free(ctx->periods);
  free(ctx->detections);
  ctx->marks = NULL;
  ctx->positions = NULL;
  ctx->synthesis = NULL;
  ctx->periods = NULL;
  ctx->detections = NULL;
}

int32_t psola_process(psola_context* ctx) {
  const uint64_t ch = ctx->channels;
  int32_t n = audio_fifo_size(ctx->input);
  // Only whole frames are taken; an odd sample of a stereo stream waits.
  n -= n % (int32_t)ch;
  if (n <= 0) return 0;
  const uint64_t frames = (uint64_t)n / ch;
  ctx->frames = frames;
  int32_t* clip = (int32_t*)malloc((size_t)n * sizeof(int32_t));
  int32_t* in[2] = {NULL, NULL};
  int32_t* out[2] = {NULL, NULL};
  bool ok = clip != NULL;
  for (uint64_t c = 0; c < ch && ok; c++) {
    in[c] = (int32_t*)calloc((size_t)frames, sizeof(int32_t));
    out[c] = (int32_t*)calloc((size_t)frames, sizeof(int32_t));
    ok = in[c] && out[c];
  }
  ctx->marks = (uint64_t*)calloc((size_t)frames, sizeof(uint64_t));
  ctx->positions = (double*)calloc((size_t)frames + 1, sizeof(double));
  ctx->synthesis = (uint64_t*)calloc((size_t)frames + 1, sizeof(uint64_t));
  ctx->periods = (uint64_t*)calloc((size_t)frames, sizeof(uint64_t));
  ctx->detections = (double*)calloc((size_t)(frames / kDetectStep + 1), sizeof(double));
  ok = ok && ctx->marks && ctx->positions && ctx->synthesis && ctx->periods && ctx->detections;
  int32_t result = 0;
  if (ok) {
    audio_fifo_read(ctx->input, clip, n);
    if (ch == 2)
      deinterleave_s32((size_t)frames, clip, in[0], in[1]);
    else
      memcpy(in[0], clip, (size_t)n * sizeof(int32_t));
    // Channels are handled one at a time because the mark and period arrays are shared.
    for (uint64_t c = 0; c < ch; c++) {
      psola_place_marks(ctx, in[c]);
      psola_synthesize(ctx, in[c], out[c]);
    }
    if (ch == 2)
      interleave_s32((size_t)frames, out[0], out[1], clip);
    else
      memcpy(clip, out[0], (size_t)n * sizeof(int32_t));
    if (audio_fifo_write(ctx->output, clip, n) < 0) result = AE_ERROR_MEMORY;
  } else {
    result = AE_ERROR_MEMORY;  // the clip stays queued
  }
  for (int c = 0; c < 2; c++) {
    free(in[c]);
    free(out[c]);
  }
  free(clip);
  psola_free_clip(ctx);
  return result;
}

int32_t psola_close(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "psola_close");
  psola_context* ctx = (psola_context*)filter_ctx->priv;
  if (ctx) {
    sample_queues_free(&ctx->input, &ctx->output, &ctx->lock);
    pitch_detector_free(&ctx->detector);
    free(ctx->detection_frame);
    ctx->detection_frame = NULL;
    psola_free_clip(ctx);
  }
  return 0;
}

int32_t psola_getopts(psola_context* ctx, int32_t argc, char** argv) {
  AE_LOG(AE_LOG_TRACE, "%s", "psola_getopts");
  // Exactly a ratio and a mode must follow the name; non-numbers read as 0.
  if (argc != 3) return AE_ERROR_PARAMETER;  // the options stay as they are
  ctx->ratio = atof(argv[1]);
  ctx->mode = atoi(argv[2]);
  return 0;
}

int32_t psola_init(audio_effect_filter_ctx* filter_ctx, int32_t argc, char** argv) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "psola_init");
  psola_context* ctx = (psola_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  if (!filter_channels_supported(filter_ctx, "psola")) return AE_ERROR_PARAMETER;
  if (!sample_queues_create(&ctx->input, &ctx->output, &ctx->lock)) {
    psola_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  ctx->mode = 0;
  ctx->ratio = 1.0;
  ctx->sample_rate = (double)filter_ctx->sample_rate;
  ctx->channels = filter_ctx->channels;
  ctx->detection_frame = (double*)calloc(2048, sizeof(double));
  // The detection buffer holds 2048 values, although each detection passes only kDetectLength of
  // them.
  ctx->detector = pitch_detector_create(ctx->sample_rate, 1024, 1024);
  if (!ctx->detection_frame || !ctx->detector) {
    psola_close(filter_ctx);
    return AE_ERROR_MEMORY;
  }
  if (argc > 1 && argv) {
    int32_t result = psola_getopts(ctx, argc, argv);
    if (result < 0) {
      psola_close(filter_ctx);
      return result;
    }
  }
  return 0;
}

// Recognises "psola", "ratio" and "mode"; values go through atof or atoi, so a non-number gives 0.
int32_t psola_set_key_value(audio_effect_filter_ctx* filter_ctx, const char* key, int32_t flags) {
  AE_ASSERT(NULL != filter_ctx);
  psola_context* ctx = (psola_context*)filter_ctx->priv;
  const char* value = audio_effect_filter_option(filter_ctx, key, flags);
  if (!value || !ctx || !ctx->detector) return 0;
  AE_LOG(AE_LOG_INFO, "%s key = %s val = %s", "psola_set_key_value", key, value);
  int32_t result = 0;
  sdl_mutex_lock(ctx->lock);
  if (strcasecmp(key, "psola") == 0) {
    char* argv[kMaxWords + 2];
    char* copy = NULL;
    int32_t argc = audio_effect_split_options("psola", value, argv, kMaxWords, &copy);
    result = argc < 0 ? AE_ERROR_PARAMETER : psola_getopts(ctx, argc, argv);
    free(copy);
  } else if (strcasecmp(key, "ratio") == 0) {
    ctx->ratio = atof(value);
  } else if (strcasecmp(key, "mode") == 0) {
    ctx->mode = atoi(value);
  }
  sdl_mutex_unlock(ctx->lock);
  return result;
}

int32_t psola_set_json_parameters(audio_effect_filter_ctx* filter_ctx, const aeJSON* parameter) {
  AE_ASSERT(NULL != filter_ctx);
  AE_LOG(AE_LOG_TRACE, "%s", "psola_set_json_parameters");
  psola_context* ctx = (psola_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  // Missing keys give ratio 1 and mode 0.
  ctx->ratio = json_helper_get_number(parameter, "ratio", 1);
  ctx->mode = json_helper_get_int(parameter, "mode", 0);
  return 0;
}

aeJSON* psola_get_json_parameters(audio_effect_filter_ctx* filter_ctx) {
  AE_ASSERT(NULL != filter_ctx);
  psola_context* ctx = (psola_context*)filter_ctx->priv;
  aeJSON* json = aeJSON_CreateObject();
  if (!json || !ctx) return json;
  aeJSON_AddNumberToObject(json, "ratio", ctx->ratio);
  aeJSON_AddNumberToObject(json, "mode", (double)ctx->mode);
  return json;
}

int32_t psola_send(audio_effect_filter_ctx* filter_ctx, const int32_t* samples, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  psola_context* ctx = (psola_context*)filter_ctx->priv;
  if (!ctx) return AE_ERROR_NO_CONTEXT;
  return audio_fifo_write(ctx->input, samples, count);
}

// Turns everything queued into one clip before reading the output.
int32_t psola_receive(audio_effect_filter_ctx* filter_ctx, int32_t* buffer, int32_t count) {
  AE_ASSERT(NULL != filter_ctx);
  psola_context* ctx = (psola_context*)filter_ctx->priv;
  if (!ctx || !ctx->detector) return AE_ERROR_NO_CONTEXT;
  sdl_mutex_lock(ctx->lock);
  int32_t result = psola_process(ctx);
  sdl_mutex_unlock(ctx->lock);
  if (result < 0) return result;
  return audio_fifo_read(ctx->output, buffer, count);
}

const audio_effect_filter kPsola = {
    "psola",
    "ratio mode",
    sizeof(psola_context),
    psola_init,
    psola_set_key_value,
    NULL,
    psola_set_json_parameters,
    psola_get_json_parameters,
    psola_send,
    psola_receive,
    NULL,
    psola_close,
};

}  // namespace

const audio_effect_filter* psola_filter(void) { return &kPsola; }
