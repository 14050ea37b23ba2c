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

typedef struct tempo_peak {
  int32_t bin;
  double magnitude;
} tempo_peak;

// Phase state of one channel, per bin. A bin that a peak last carried along
// as its neighbour is held deferred: its analysis value and the rotation it
// was given are kept, and its previous and running phases (analysis phase,
// analysis phase + rotation) are worked out only if it later becomes a peak
// itself, which most carried bins never do.
typedef struct tempo_channel {
  tempo_vector accumulator;  // overlap-add output, N
  tempo_vector previous;     // analysis phases of the previous frame
  tempo_vector running;      // running output phases
  tempo_vector deferred_re;  // analysis value of a deferred bin (packed pair)
  tempo_vector deferred_im;
  tempo_vector deferred_rotation;
  uint8_t* deferred;  // 1 where the bin's phases are deferred
} tempo_channel;

// Per-peak values of one frame, worked out in passes before the output is
// assembled. Room for the kept peaks and as many deferred ones, rounded up
// to whole vectors.
const int kPeakWork = 2 * kMaxPeaks + 8;
typedef struct tempo_peak_work {
  int32_t deferred_bin[kMaxPeaks];  // the peaks whose phases are deferred
  double y[kPeakWork];              // atan2 arguments
  double x[kPeakWork];
  double phase[kPeakWork];  // analysis phases: the peaks', then the deferred ones'
  double previous[kPeakWork];
  double running[kPeakWork];
  double omega_a[kPeakWork];
  double omega_s[kPeakWork];
  double new_running[kPeakWork];
  double rotation[kPeakWork];
  double sin[kPeakWork];  // of the new running phase
  double cos[kPeakWork];
} tempo_peak_work;

// cos and sin of the random phases: a phase index i (15 bits) splits into
// i = hi * 256 + lo, and the phase's cos and sin come from the two parts.
const int kRandomLoBits = 8;
const int kRandomLo = 1 << kRandomLoBits;
const int kRandomHi = 32768 / kRandomLo;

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
  tempo_channel channel[kMaxChannels];
  tempo_vector spectrum;         // windowed frame, then its packed spectrum
  tempo_vector synthesis;        // packed output spectrum, then the output frame
  tempo_vector magnitude;        // analysis magnitudes, N/2 + 1
  int32_t peak_bins[kMaxPeaks];  // kept peaks in increasing bin order
  tempo_peak_work work;
  tempo_vector omega_analysis;   // Ha * 2 pi * k / N per bin
  tempo_vector omega_synthesis;  // Hs * 2 pi * k / N per bin
  double omega_hop;              // the Ha omega_analysis was made for
  real_fft_setup* fft;
  uint64_t channels;
  uint64_t position;
  uint64_t hop;
  double analysis_hop;
  int32_t random_state;
  double output_gain;
  double random_cos_hi[kRandomHi], random_sin_hi[kRandomHi];
  double random_cos_lo[kRandomLo], random_sin_lo[kRandomLo];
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

void channel_free(tempo_channel* ch) {
  vector_free(&ch->accumulator);
  vector_free(&ch->previous);
  vector_free(&ch->running);
  vector_free(&ch->deferred_re);
  vector_free(&ch->deferred_im);
  vector_free(&ch->deferred_rotation);
  free(ch->deferred);
  ch->deferred = NULL;
}

bool channel_make(tempo_channel* ch, uint64_t n, uint64_t bins) {
  channel_free(ch);
  ch->deferred = (uint8_t*)calloc((size_t)bins, 1);
  return ch->deferred && vector_make(&ch->accumulator, n) && vector_make(&ch->previous, bins) &&
         vector_make(&ch->running, bins) && vector_make(&ch->deferred_re, bins) &&
         vector_make(&ch->deferred_im, bins) && vector_make(&ch->deferred_rotation, bins);
}

void free_work(tempoHD_context* ctx) {
  vector_free(&ctx->window);
  free(ctx->peaks);
  ctx->peaks = NULL;
  free(ctx->peak_flags);
  ctx->peak_flags = NULL;
  for (int c = 0; c < kMaxChannels; c++) channel_free(&ctx->channel[c]);
  vector_free(&ctx->spectrum);
  vector_free(&ctx->synthesis);
  vector_free(&ctx->magnitude);
  vector_free(&ctx->omega_analysis);
  vector_free(&ctx->omega_synthesis);
  real_fft_setup_free(&ctx->fft);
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
  for (uint64_t c = 0; c < ctx->channels; c++) ok = ok && channel_make(&ctx->channel[c], n, bins);
  ok = ok && vector_make(&ctx->spectrum, n) && vector_make(&ctx->synthesis, n) && vector_make(&ctx->magnitude, bins);
  ok = ok && vector_make(&ctx->omega_analysis, bins) && vector_make(&ctx->omega_synthesis, bins);
  ctx->fft = ok ? real_fft_setup_create((int)n) : NULL;
  if (!ok || !ctx->fft) {
    free_work(ctx);
    return AE_ERROR_MEMORY;
  }
  for (uint64_t j = 0; j < n; j++) ctx->window.data[j] = 0.5 - 0.5 * cos((double)j * 6.2831853 / (double)n);
  for (int i = 0; i < kRandomHi; i++) {
    double r = (double)(i << kRandomLoBits) * kRandomPhaseStep;
    ctx->random_cos_hi[i] = cos(r);
    ctx->random_sin_hi[i] = sin(r);
  }
  for (int i = 0; i < kRandomLo; i++) {
    double r = (double)i * kRandomPhaseStep;
    ctx->random_cos_lo[i] = cos(r);
    ctx->random_sin_lo[i] = sin(r);
  }
  const double hs = (double)ctx->hop;
  for (uint64_t k = 0; k < bins; k++) ctx->omega_synthesis.data[k] = hs * kTwoPi * (double)k / (double)n;
  ctx->omega_hop = NAN;  // omega_analysis is made on the first frame
  ctx->output_gain = 0.668;
  ctx->position = ctx->hop;
  return 0;
}

// Forward transform of the windowed frame (in the spectrum vector, which
// keeps the packed result) and the magnitudes of every bin. Phases are worked
// out later, only for the bins that need them.
__attribute__((always_inline)) inline void tempoHD_analyze(tempoHD_context* ctx) {
  const int half = (int)ctx->fft_size / 2;
  double* s = ctx->spectrum.data;
  real_fft_execute(ctx->fft, 1, s);
  double* mag = ctx->magnitude.data;
  mag[0] = fabs(s[0]);
  mag[half] = fabs(s[1]);
  for (int k = 1; k < half; k++) {
    const double re = s[2 * k], im = s[2 * k + 1];
    mag[k] = sqrt(re * re + im * im);
  }
}

// The per-peak arithmetic runs on N values at a time, one vector of N lanes:
// two with SSE2, four where the processor has AVX2 (the whole frame routine
// is built twice, see tempoHD_make_frame); both give the same results.
//
// atan2 and sincos come as polynomial forms within about one unit in the
// last place of libm's: libm switches the rounding mode on every call, which
// costs more than the work itself here.

template <int N>
struct lanes {
  typedef double vd __attribute__((vector_size(8 * N)));
  typedef int64_t vi __attribute__((vector_size(8 * N)));
};

const double kShifter = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to a whole number
const double kHalfPiHi = 1.5707963267948966, kHalfPiLo = 6.123233995736766e-17;
const double kPiHi = 3.141592653589793, kPiLo = 1.2246467991473532e-16;

// atan(i / 8) for i = 0 .. 8, as a leading double and the rest (padded to
// 16 entries so that any 4-bit index stays inside).
const double kAtanEighthHi[16] = {0.0,
                                  0.12435499454676144,
                                  0.24497866312686414,
                                  0.35877067027057225,
                                  0.4636476090008061,
                                  0.5585993153435624,
                                  0.6435011087932844,
                                  0.7188299996216245,
                                  0.7853981633974483};
const double kAtanEighthLo[16] = {0.0,
                                  -3.1253241424539383e-18,
                                  1.0698755618734451e-17,
                                  -2.4623815582638635e-17,
                                  2.2698777452961687e-17,
                                  -5.4556305485916264e-18,
                                  1.5834785051444286e-17,
                                  -2.1478388444456983e-17,
                                  3.061616997868383e-17};

// out[l] = atan2(y[l], x[l]) for N lanes; lanes with an infinite, NaN or
// (0, 0) argument go to libm.
template <int N>
__attribute__((always_inline)) inline void atan2_lanes(const double* y_in, const double* x_in, double* out) {
  typedef typename lanes<N>::vd vd;
  typedef typename lanes<N>::vi vi;
  vd y, x;
  memcpy(&y, y_in, sizeof(y));
  memcpy(&x, x_in, sizeof(x));
  const vd ax = __builtin_bit_cast(vd, __builtin_bit_cast(vi, x) & INT64_MAX);
  const vd ay = __builtin_bit_cast(vd, __builtin_bit_cast(vi, y) & INT64_MAX);
  const vi steep = ay > ax;
  const vd num = steep ? ax : ay, den = steep ? ay : ax;
  const vd t = num / den;  // 0 .. 1
  // atan(t) = atan(b) + atan(u) with b = i / 8 the nearest eighth and
  // u = (t - b) / (1 + t b), |u| <= 1/16: the series to u^13 leaves out
  // less than u^15 / 15, far below one unit.
  const vd shifted = t * 8.0 + kShifter;
  const vi index = __builtin_bit_cast(vi, shifted) & 15;
  const vd b = (shifted - kShifter) * 0.125;
  const vd u = (t - b) / (1.0 + t * b);
  const vd z = u * u, z2 = z * z;
  // Two halves of the polynomial in z, evaluated side by side.
  const vd even = -0.3333333333333333 + z * 0.2 + z2 * (-0.14285714285714285 + z * 0.1111111111111111);
  const vd odd = -0.09090909090909091 + z * 0.07692307692307693;
  const vd series = u * z * (even + z2 * z2 * odd);
  vd hi, lo;
  for (int l = 0; l < N; l++) {
    hi[l] = kAtanEighthHi[index[l]];
    lo[l] = kAtanEighthLo[index[l]];
  }
  lo += u + series;
  // The angle from the x axis: base + sense * atan(t), base 0, pi/2 or pi.
  const vi left = x < 0.0;
  const vd flat = left ? kPiHi - (hi + (lo - kPiLo)) : hi + lo;
  const vd upright = left ? kHalfPiHi + (hi + (lo + kHalfPiLo)) : kHalfPiHi - (hi + (lo - kHalfPiLo));
  const vd a =
      __builtin_bit_cast(vd, __builtin_bit_cast(vi, steep ? upright : flat) | (__builtin_bit_cast(vi, y) & INT64_MIN));
  memcpy(out, &a, sizeof(a));
  for (int l = 0; l < N; l++) {
    const bool plain = ax[l] < INFINITY && ay[l] < INFINITY && (ax[l] != 0.0 || ay[l] != 0.0);
    if (__builtin_expect(!plain, 0)) out[l] = atan2(y[l], x[l]);
  }
}

// s[l], c[l] = sin(x[l]), cos(x[l]) for N lanes; lanes of magnitude 64 or
// more (or NaN) go to libm.
template <int N>
__attribute__((always_inline)) inline void sincos_lanes(const double* x_in, double* s_out, double* c_out) {
  typedef typename lanes<N>::vd vd;
  typedef typename lanes<N>::vi vi;
  vd x;
  memcpy(&x, x_in, sizeof(x));
  // x = q pi/2 + r, |r| <= pi/4, with pi/2 in three parts (the first two
  // hold 33 bits each, so q times them is exact).
  const vd shifted = x * 0.6366197723675814 + kShifter;
  const vi q = __builtin_bit_cast(vi, shifted);  // q in the low bits
  const vd qd = shifted - kShifter;
  const vd r = ((x - qd * 1.5707963267341256) - qd * 6.077100506303966e-11) - qd * 2.0222662487959506e-21;
  const vd z = r * r;
  const vd s = r + r * z *
                       (-0.16666666666666666 +
                        z * (0.008333333333333333 +
                             z * (-0.0001984126984126984 +
                                  z * (2.7557319223985893e-06 +
                                       z * (-2.505210838544172e-08 +
                                            z * (1.6059043836821613e-10 +
                                                 z * (-7.647163731819816e-13 + z * 2.8114572543455206e-15)))))));
  const vd hz = 0.5 * z;
  const vd w = 1.0 - hz;
  const vd tail =
      z * z *
      (0.041666666666666664 +
       z * (-0.001388888888888889 +
            z * (2.48015873015873e-05 +
                 z * (-2.755731922398589e-07 +
                      z * (2.08767569878681e-09 + z * (-1.1470745597729725e-11 +
                                                       z * (4.779477332387385e-14 + z * -1.5619206968586225e-16)))))));
  const vd c = w + (((1.0 - w) - hz) + tail);
  // Quadrant q: sin is s, c, -s, -c and cos is c, -s, -c, s.
  const vi odd_quadrant = (q & 1) != 0;
  const vd sv = odd_quadrant ? c : s, cv = odd_quadrant ? s : c;
  const vd so = __builtin_bit_cast(vd, __builtin_bit_cast(vi, sv) ^ (((q & 2) != 0) & INT64_MIN));
  const vd co = __builtin_bit_cast(vd, __builtin_bit_cast(vi, cv) ^ ((((q + 1) & 2) != 0) & INT64_MIN));
  memcpy(s_out, &so, sizeof(so));
  memcpy(c_out, &co, sizeof(co));
  for (int l = 0; l < N; l++) {
    if (__builtin_expect(!(fabs(x[l]) < 64.0), 0)) sincos(x[l], &s_out[l], &c_out[l]);
  }
}

// The phase vocoder step of N peaks: from the analysis phase, the previous
// analysis phase, the running phase and the expected advances over the
// analysis and synthesis hops, the new running phase (wrapped) and the
// rotation it makes with the analysis phase.
template <int N>
__attribute__((always_inline)) inline void advance_lanes(const double* phase_in, const double* previous_in,
                                                         const double* running_in, const double* omega_a_in,
                                                         const double* omega_s_in, double hs, double ha,
                                                         double* running_out, double* rotation_out) {
  typedef typename lanes<N>::vd vd;
  typedef typename lanes<N>::vi vi;
  vd phase, previous, running, omega_a, omega_s;
  memcpy(&phase, phase_in, sizeof(phase));
  memcpy(&previous, previous_in, sizeof(previous));
  memcpy(&running, running_in, sizeof(running));
  memcpy(&omega_a, omega_a_in, sizeof(omega_a));
  memcpy(&omega_s, omega_s_in, sizeof(omega_s));
  // Wrapping subtracts floor((x + pi) / 2 pi) turns, the floor taken exactly
  // for |x| < 2^51 as the nearest whole number (by the 1.5 * 2^52 shift) less
  // one where that lies above.
  const vi one = __builtin_bit_cast(vi, vd{} + 1.0);
  const vd d0 = phase - previous - omega_a;
  const vd td = (d0 + kPi) * kInvTwoPi, nd = (td + kShifter) - kShifter;
  const vd d = d0 - (nd - __builtin_bit_cast(vd, (nd > td) & one)) * kTwoPi;
  const vd p = d * hs / ha + omega_s + running;
  const vd tp = (p + kPi) * kInvTwoPi, np = (tp + kShifter) - kShifter;
  const vd wrapped = p - (np - __builtin_bit_cast(vd, (np > tp) & one)) * kTwoPi;
  const vd rotation = wrapped - phase;
  memcpy(running_out, &wrapped, sizeof(wrapped));
  memcpy(rotation_out, &rotation, sizeof(rotation));
  // Outside the range the shift handles (the phases stay far inside it):
  // the library floor.
  for (int l = 0; l < N; l++) {
    if (__builtin_expect(!(fabs(td[l]) < 1e15 && fabs(tp[l]) < 1e15), 0)) {
      const double dl = phase[l] - previous[l] - omega_a[l];
      const double dw = dl - floor((dl + kPi) * kInvTwoPi) * kTwoPi;
      const double pl = dw * hs / ha + omega_s[l] + running[l];
      running_out[l] = pl - floor((pl + kPi) * kInvTwoPi) * kTwoPi;
      rotation_out[l] = running_out[l] - phase[l];
    }
  }
}

bool peak_larger(const tempo_peak& a, const tempo_peak& b) { return (float)a.magnitude > (float)b.magnitude; }

__attribute__((always_inline)) inline void tempoHD_find_peaks(tempoHD_context* ctx, double max_magnitude) {
  const int half = (int)ctx->fft_size / 2;
  const double threshold = max_magnitude * kPeakThreshold;
  const double* mag = ctx->magnitude.data;
  tempo_peak* peaks = ctx->peaks;
  int32_t* flags = ctx->peak_flags;
  int count = 0;
  // Without branches: on noise the outcome of each test is a coin toss.
  for (int k = 1; k < half; k++) {
    const double m = mag[k];
    const int peak = (m > threshold) & (m > mag[k - 1]) & (m > mag[k + 1]);
    peaks[count].bin = k;
    peaks[count].magnitude = m;
    count += peak;
    flags[k] = peak;
  }
  if (count > kMaxPeaks) {
    std::sort(peaks, peaks + count, peak_larger);
    for (int i = kMaxPeaks; i < count; i++) flags[peaks[i].bin] = 0;
    // The kept peaks again in bin order.
    int kept = 0;
    for (int k = 1; k < half && kept < kMaxPeaks; k++) {
      ctx->peak_bins[kept] = k;
      kept += flags[k];
    }
    count = kMaxPeaks;
  } else {
    for (int i = 0; i < count; i++) ctx->peak_bins[i] = peaks[i].bin;
  }
  ctx->peak_count = count;
}

// The analysis phase of bin k from its atan2 value: turned by pi on odd bins
// (selected without a branch: the parity of the peaks is a coin toss).
inline double odd_turn(int k, double phase) {
  const double turned = phase + kPi;
  uint64_t a, b;
  memcpy(&a, &phase, sizeof(a));
  memcpy(&b, &turned, sizeof(b));
  const uint64_t odd = 0 - (uint64_t)(k & 1);
  a = (a & ~odd) | (b & odd);
  memcpy(&phase, &a, sizeof(a));
  return phase;
}

// Builds the packed output spectrum of channel c from the analysis spectrum.
// Bins take, in order of increasing k (a later bin's write winning):
//  - a peak: its phase advanced by the phase vocoder, kept coherent with the
//    previous frame, at its own magnitude;
//  - a neighbour of a peak: its analysis value turned by the peak's rotation
//    (the angle between the peak's new and analysis phase);
//  - any other bin: a random phase from the filter's generator, at its
//    magnitude. Every unflagged bin whose lower neighbour is not a peak draws
//    one, whether or not the next peak then overwrites it.
// Bins 0 and N/2 keep their analysis values. In packed form a bin k of
// phase f and magnitude r is (r cos(f + k pi), -r sin(f + k pi)): the analysis
// phases carry pi on odd bins and the output turns odd bins by pi again.
template <int N>
__attribute__((always_inline)) inline void tempoHD_update_phases(tempoHD_context* ctx, int c) {
  const int n = (int)ctx->fft_size;
  const int half = n / 2;
  const double ha = ctx->analysis_hop;
  const double hs = (double)ctx->hop;
  tempo_channel* ch = &ctx->channel[c];
  double* previous = ch->previous.data;
  double* running = ch->running.data;
  double* deferred_re = ch->deferred_re.data;
  double* deferred_im = ch->deferred_im.data;
  double* deferred_rotation = ch->deferred_rotation.data;
  uint8_t* deferred = ch->deferred;
  const double* in = ctx->spectrum.data;
  const double* mag = ctx->magnitude.data;
  double* out = ctx->synthesis.data;
  if (ctx->omega_hop != ha) {
    for (int k = 0; k <= half; k++) ctx->omega_analysis.data[k] = ha * kTwoPi * (double)k / (double)n;
    ctx->omega_hop = ha;
  }
  const double* omega_a = ctx->omega_analysis.data;
  const double* omega_s = ctx->omega_synthesis.data;
  tempo_peak_work* w = &ctx->work;

  // The peaks first, in vector passes over arrays (padded to whole vectors
  // with harmless values). Analysis phases of the peaks and of the deferred
  // ones among them in one batch: the peaks' at 0 .. peaks - 1, the deferred
  // ones' after them.
  const int peaks = ctx->peak_count;
  const int32_t* bins = ctx->peak_bins;
  int count = peaks;
  for (int i = 0; i < peaks; i++) {
    const int k = bins[i];
    w->y[i] = -in[2 * k + 1];
    w->x[i] = in[2 * k];
    w->deferred_bin[count - peaks] = k;
    w->y[count] = -deferred_im[k];
    w->x[count] = deferred_re[k];
    count += deferred[k];
  }
  for (int i = count; i % N != 0; i++) w->y[i] = 0.0, w->x[i] = 1.0;
  for (int i = 0; i < count; i += N) atan2_lanes<N>(w->y + i, w->x + i, w->phase + i);
  for (int i = 0; i < count; i++) {
    const int k = i < peaks ? bins[i] : w->deferred_bin[i - peaks];
    w->phase[i] = odd_turn(k, w->phase[i]);
  }
  for (int i = peaks; i < count; i++) {
    const int k = w->deferred_bin[i - peaks];
    previous[k] = w->phase[i];
    running[k] = previous[k] + deferred_rotation[k];
    deferred[k] = 0;
  }
  for (int i = 0; i < peaks; i++) {
    const int k = bins[i];
    w->previous[i] = previous[k];
    w->running[i] = running[k];
    w->omega_a[i] = omega_a[k];
    w->omega_s[i] = omega_s[k];
  }
  for (int i = peaks; i % N != 0; i++)
    w->phase[i] = w->previous[i] = w->running[i] = w->omega_a[i] = w->omega_s[i] = 0.0;
  for (int i = 0; i < peaks; i += N)
    advance_lanes<N>(w->phase + i, w->previous + i, w->running + i, w->omega_a + i, w->omega_s + i, hs, ha,
                     w->new_running + i, w->rotation + i);
  for (int i = 0; i < peaks; i++) {
    const int k = bins[i];
    running[k] = w->new_running[i];
    previous[k] = w->phase[i];
  }
  for (int i = 0; i < peaks; i += N) sincos_lanes<N>(w->new_running + i, w->sin + i, w->cos + i);

  uint32_t state = (uint32_t)ctx->random_state;
  out[0] = in[0];
  out[1] = in[1];
  int first_random = 1;  // the bin after a peak's upper neighbour
  for (int i = 0; i <= peaks; i++) {
    const int k = i < peaks ? bins[i] : half;
    // The bins up to the next peak take random phases.
    for (int j = first_random; j < k; j++) {
      state = state * 1103515245u + 12345u;
      const uint32_t index = (state >> 16) & 0x7fff;
      const uint32_t hi = index >> kRandomLoBits, lo = index & (kRandomLo - 1);
      const double cos_hi = ctx->random_cos_hi[hi], sin_hi = ctx->random_sin_hi[hi];
      const double cos_lo = ctx->random_cos_lo[lo], sin_lo = ctx->random_sin_lo[lo];
      const double r = mag[j] * (1.0 - 2.0 * (j & 1));  // negated on odd bins
      out[2 * j] = (cos_hi * cos_lo - sin_hi * sin_lo) * r;
      out[2 * j + 1] = -(sin_hi * cos_lo + cos_hi * sin_lo) * r;
      previous[j] = 0.0;
      running[j] = (double)index * kRandomPhaseStep;
      deferred[j] = 0;
    }
    if (k == half) break;
    first_random = k + 2;

    // The peak's own value, and the unit factor that turns a packed pair by
    // the peak's rotation: (its new pair) * conj(its analysis pair) / |X|^2,
    // written as (cos R, -sin R) * (re, -im) * sign / |X|.
    const double re = in[2 * k], im = in[2 * k + 1];
    const double cr = w->cos[i], sr = w->sin[i];
    const double sign = 1.0 - 2.0 * (k & 1);
    const double r = sign * mag[k];
    out[2 * k] = cr * r;
    out[2 * k + 1] = -sr * r;
    const double scale = sign / mag[k];
    const double ur = (cr * re - sr * im) * scale;
    const double ui = (-cr * im - sr * re) * scale;
    const double rotation = w->rotation[i];
    for (int j = k - 1; j <= k + 1; j += 2) {
      if (j < 1 || j >= half) continue;  // bins 0 and N/2 keep their analysis values
      const double xr = in[2 * j], xi = in[2 * j + 1];
      out[2 * j] = xr * ur - xi * ui;
      out[2 * j + 1] = xr * ui + xi * ur;
      deferred[j] = 1;
      deferred_re[j] = xr;
      deferred_im[j] = xi;
      deferred_rotation[j] = rotation;
    }
  }
  ctx->random_state = (int32_t)state;
}

// Inverse transform of the output spectrum, scaled, windowed and
// overlap-added into the channel's accumulator: its contents move down by
// the hop (the emitted samples drop out), the frame is added over the rest,
// and its last hop samples start the accumulator's tail.
__attribute__((always_inline)) inline void tempoHD_synthesize(tempoHD_context* ctx, int c) {
  const int n = (int)ctx->fft_size;
  const int hop = (int)ctx->hop;
  double* s = ctx->synthesis.data;
  real_fft_execute(ctx->fft, -1, s);
  const double scale = 2.0 / n;
  const double gain = ctx->output_gain;
  const double* window = ctx->window.data;
  if (gain != 1.0) {
    for (int j = 0; j < n; j++) s[j] = s[j] * scale * gain * window[j];
  } else {
    for (int j = 0; j < n; j++) s[j] = s[j] * scale * window[j];
  }
  double* acc = ctx->channel[c].accumulator.data;
  for (int j = 0; j < n - hop; j++) acc[j] = acc[j + hop] + s[j];
  for (int j = n - hop; j < n; j++) acc[j] = s[j];
}

// Makes one frame for every channel from the analysis frame at the front of
// the input queue. Samples beyond the queued ones count as silence.
template <int N>
__attribute__((always_inline)) inline void make_frame(tempoHD_context* ctx) {
  const uint64_t channels = ctx->channels;
  const int n = (int)ctx->fft_size;
  const int half = n / 2;
  const int wanted = (int)(channels * ctx->fft_size);
  const int queued = audio_fifo_size(ctx->input);
  const int32_t* source = (const int32_t*)audio_fifo_peek(ctx->input);
  if (queued < wanted) {
    memcpy(ctx->interleaved_input, source, (size_t)queued * sizeof(int32_t));
    memset(ctx->interleaved_input + queued, 0, (size_t)(wanted - queued) * sizeof(int32_t));
    source = ctx->interleaved_input;
  }
  if (channels == 2)
    deinterleave_s32((size_t)n, source, ctx->input_planes[0], ctx->input_planes[1]);
  else
    memcpy(ctx->input_planes[0], source, (size_t)n * sizeof(int32_t));

  const double* window = ctx->window.data;
  for (uint64_t c = 0; c < channels; c++) {
    double* frame = ctx->spectrum.data;
    const int32_t* plane = ctx->input_planes[c];
    for (int j = 0; j < n; j++) frame[j] = (double)plane[j] * kScaleIn * window[j];
    tempoHD_analyze(ctx);
    // Four running maxima keep the comparisons independent of each other.
    const double* mag = ctx->magnitude.data;
    double m4[4] = {kMagnitudeFloor, kMagnitudeFloor, kMagnitudeFloor, kMagnitudeFloor};
    int k = 0;
    for (; k + 4 <= half + 1; k += 4)
      for (int l = 0; l < 4; l++) m4[l] = std::max(m4[l], mag[k + l]);
    for (; k <= half; k++) m4[0] = std::max(m4[0], mag[k]);
    const double max_magnitude = std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
    tempoHD_find_peaks(ctx, max_magnitude);
    tempoHD_update_phases<N>(ctx, (int)c);
    tempoHD_synthesize(ctx, (int)c);
  }
}

void make_frame_sse2(tempoHD_context* ctx) { make_frame<2>(ctx); }

#if defined(__x86_64__) && defined(__GNUC__)
// The same routine built for AVX2, chosen at run time.
__attribute__((target("avx2"))) void make_frame_avx2(tempoHD_context* ctx) { make_frame<4>(ctx); }

bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
void make_frame_avx2(tempoHD_context* ctx) { make_frame<2>(ctx); }
bool have_avx2() { return false; }
#endif

void tempoHD_make_frame(tempoHD_context* ctx) {
  if (have_avx2())
    make_frame_avx2(ctx);
  else
    make_frame_sse2(ctx);
}

// round() for |x| below 2^31: the fraction x - trunc(x) is exact.
inline int32_t round_half_away(double x) {
  const int32_t t = (int32_t)x;
  const double f = x - (double)t;
  return t + (int32_t)(f >= 0.5) - (int32_t)(f <= -0.5);
}

// Makes one output block of block-size frames in the interleaved output
// area: emits what the accumulators hold of the current hop and synthesises
// a new frame whenever a hop has been emitted.
void tempoHD_block(tempoHD_context* ctx) {
  const uint64_t channels = ctx->channels;
  const uint64_t block = ctx->block_size;
  const uint64_t advance = (uint64_t)roundf((float)ctx->analysis_hop);
  for (uint64_t c = 0; c < channels; c++) memset(ctx->output_planes[c], 0, (size_t)block * sizeof(int32_t));
  uint64_t out_index = 0;
  uint64_t remaining = block;
  while (remaining > 0) {
    uint64_t n = std::min(remaining, ctx->hop - ctx->position);
    for (uint64_t c = 0; c < channels; c++) {
      const double* acc = ctx->channel[c].accumulator.data + ctx->position;
      int32_t* plane = ctx->output_planes[c] + out_index;
      for (uint64_t j = 0; j < n; j++) {
        double v = acc[j];
        v = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
        plane[j] = round_half_away(v * kScaleOut);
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
  if (channels == 2)
    interleave_s32((size_t)block, ctx->output_planes[0], ctx->output_planes[1], ctx->interleaved_output);
  else
    memcpy(ctx->interleaved_output, ctx->output_planes[0], (size_t)block * sizeof(int32_t));
}

int32_t tempoHD_process(audio_effect_filter_ctx* filter_ctx) {
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (!ctx->window.data) return AE_ERROR_MEMORY;  // a failed start left no vocoder
  const uint64_t channels = ctx->channels;
  const uint64_t block = ctx->block_size;
  while ((uint64_t)audio_fifo_size(ctx->input) >= channels * ctx->fft_size) {
    tempoHD_block(ctx);
    if (audio_fifo_write(ctx->output, ctx->interleaved_output, (int32_t)(block * channels)) < 0) return AE_ERROR_MEMORY;
  }
  return 0;
}

// End of the input: emits the rest of the stretched audio, so that the
// whole output is as long as the input at the vocoder's rate (hop output
// frames for every `advance` input frames). What is owed is the rest of the
// current hop plus the input still queued, converted at that rate; the last
// block is cut to it. Analysis frames that reach past the queued input read
// silence. Afterwards the vocoder starts afresh for the next input.
void tempoHD_finish(audio_effect_filter_ctx* filter_ctx) {
  tempoHD_context* ctx = (tempoHD_context*)filter_ctx->priv;
  if (tempoHD_process(filter_ctx) < 0) return;
  const uint64_t channels = ctx->channels;
  const uint64_t block = ctx->block_size;
  const uint64_t advance = (uint64_t)roundf((float)ctx->analysis_hop);
  const uint64_t queued = (uint64_t)audio_fifo_size(ctx->input) / channels;
  uint64_t owed = ctx->hop - ctx->position;  // 0 when nothing came since the last start
  if (queued > 0 && advance > 0) owed += (uint64_t)llround((double)queued * (double)ctx->hop / (double)advance);
  while (owed > 0) {
    tempoHD_block(ctx);
    uint64_t frames = std::min(owed, block);
    if (audio_fifo_write(ctx->output, ctx->interleaved_output, (int32_t)(frames * channels)) < 0) break;
    owed -= frames;
  }
  audio_fifo_read(ctx->input, NULL, audio_fifo_size(ctx->input));
  tempoHD_start(filter_ctx);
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
      result = AE_ERROR_PARAMETER;  // too many words: logged by the splitter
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
  tempoHD_finish(filter_ctx);
  sdl_mutex_unlock(ctx->lock);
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
