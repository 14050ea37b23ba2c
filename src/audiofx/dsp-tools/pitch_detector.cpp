/*
 * Estimates the fundamental frequency of one frame of double samples in roughly 60 to 500 Hz.
 * pitch_detector_detect zero-pads the frame and gates it on RMS level and zero-crossing rate. It
 * then runs two estimators: a harmonic score over Hamming-windowed FFT magnitudes, and a lag
 * search in an FFT autocorrelation of the centre-clipped raw frame. Between calls the detector
 * keeps last_spectral, which steers the spectral choice, and smoothed, which settles disagreements
 * between the two estimates.
 */
#include "audiofx/dsp-tools/pitch_detector.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "audiofx/dsp-tools/real_fft.h"

struct pitch_detector {
  double rate;
  uint32_t n;  // FFT size
  uint32_t l;  // frame length
  double bin_width;
  int32_t lowest_bin, highest_bin;
  int32_t candidate_count;
  double level_threshold, score_threshold, crossing_threshold, clipping;
  double last_spectral, smoothed;
  double* spectrum;  // n
  double* scores;    // n / 2 + 1
  int32_t* candidate_bins;
  double* candidate_scores;
  double* candidate_frequencies;
  double* frame;   // l
  double* window;  // l
  double* work;    // 2 l, the autocorrelation buffer
  int* ip;
  double* w;
};

namespace {

const int kMaxCandidates = 6;

double round_half_away(double x) { return x < 0 ? -floor(-x + 0.5) : floor(x + 0.5); }

// Index of the largest magnitude within the harmonic neighbourhood of x.
int32_t near_bin(const double* m, int32_t limit, double x) {
  // The bounds reduce to the one or two bins nearest x: x = 20.3 gives only bin 20, and x = 20.5
  // gives bins 20 and 21, where the larger magnitude wins.
  int32_t lo = (int32_t)fmax(round_half_away(0.8 * x), ceil(x - 0.5));
  int32_t hi = (int32_t)fmin(round_half_away(1.2 * x), floor(x + 0.5));
  if (lo < 0) lo = 0;
  if (hi > limit) hi = limit;
  if (lo > limit) return limit;
  if (hi < lo) return lo;
  int32_t best = lo;
  for (int32_t j = lo + 1; j <= hi; j++)
    if (m[j] > m[best]) best = j;
  return best;
}

// Parabolic peak position: magnitudes 1, 3, 2 around i give i + (1 - 2) * 0.5 / -3 = i + 0.167. A
// zero curvature returns i.
double refine(const double* m, int32_t i) {
  const double denominator = m[i - 1] - 2 * m[i] + m[i + 1];
  if (denominator == 0) return (double)i;
  return i + (m[i - 1] - m[i + 1]) * 0.5 / denominator;
}

double spectral_estimate(pitch_detector* d) {
  const uint32_t n = d->n;
  const uint32_t half = n / 2;
  double* m = d->spectrum;
  real_fft((int)n, 1, m, d->ip, d->w);
  // m[1] holds the Nyquist term and is overwritten by the first magnitude, so it is saved first.
  // The in-place loop works because m[k] is built from m[2k] and m[2k + 1], which lie above k.
  const double nyquist = fabs(m[1]);
  m[0] = fabs(m[0]) * 0.5;
  for (uint32_t k = 1; k < half; k++) {
    const double re = m[2 * k], im = m[2 * k + 1];
    m[k] = sqrt(re * re + im * im);
  }
  m[half] = nyquist;
  for (uint32_t k = half + 1; k < n; k++) m[k] = 0;

  const int32_t limit = (int32_t)half;
  memset(d->scores, 0, (half + 1) * sizeof(double));
  // A peak scores by its second and third harmonics minus the bins near 0.5, 1.5 and 2.5 times its
  // position, divided by the mean of the other bins up to the third harmonic. lowest_bin >= 1 and
  // highest_bin < half keep i - 1 and i + 1 inside m.
  for (int32_t i = d->lowest_bin; i <= d->highest_bin; i++) {
    if (!(m[i] > m[i - 1] && m[i] > m[i + 1])) continue;
    const double b = refine(m, i);
    const int32_t h2 = near_bin(m, limit, 2 * b), h3 = near_bin(m, limit, 3 * b);
    const int32_t u1 = near_bin(m, limit, 0.5 * b), u2 = near_bin(m, limit, 1.5 * b), u3 = near_bin(m, limit, 2.5 * b);
    double sum = 0;
    int count = 0;
    for (int32_t j = 0; j <= h3; j++) {
      if (j == i || j == h2 || j == h3) continue;
      sum += m[j];
      count++;
    }
    const double mean = count ? sum / count : 0;
    if (mean > 0) d->scores[i] = (m[h2] + m[i] + m[h3] - m[u1] - m[u2] - m[u3]) / mean;
  }

  // Up to six local maxima of the score, kept in ascending order of score.
  int32_t count = 0;
  for (int32_t i = d->lowest_bin + 1; i < d->highest_bin; i++) {
    const double s = d->scores[i];
    if (!(s > d->scores[i - 1] && s > d->scores[i + 1])) continue;
    // Position among the kept ones (later bins rank higher on equal scores).
    int32_t pos = 0;
    while (pos < count && d->candidate_scores[pos] <= s) pos++;
    // When the list is full, index 0 drops out. Kept scores [1, 2, 3, 4, 5, 6] and s = 3.5 give
    // pos 3; two entries shift left and the list becomes [2, 3, 3.5, 4, 5, 6].
    if (count == kMaxCandidates) {
      if (pos == 0) continue;  // lower than all six kept
      memmove(d->candidate_scores, d->candidate_scores + 1, (size_t)(pos - 1) * sizeof(double));
      memmove(d->candidate_bins, d->candidate_bins + 1, (size_t)(pos - 1) * sizeof(int32_t));
      pos--;
    } else {
      memmove(d->candidate_scores + pos + 1, d->candidate_scores + pos, (size_t)(count - pos) * sizeof(double));
      memmove(d->candidate_bins + pos + 1, d->candidate_bins + pos, (size_t)(count - pos) * sizeof(int32_t));
      count++;
    }
    d->candidate_scores[pos] = s;
    d->candidate_bins[pos] = i;
  }
  d->candidate_count = count;

  // The winner is the qualifying candidate nearest the last spectral estimate, and only within 500
  // Hz of it. After last_spectral is reset to 0, that is the lowest such frequency under 500 Hz.
  double estimate = 0, distance = 500;
  for (int32_t c = 0; c < count; c++) {
    const int32_t bin = d->candidate_bins[c];
    double f = refine(m, bin) * d->bin_width;
    if (d->candidate_scores[c] < d->score_threshold || f < 0) {
      d->candidate_scores[c] = 0;
      f = 0;
    }
    d->candidate_frequencies[c] = f;
    if (f == 0) continue;
    const double gap = fabs(f - d->last_spectral);
    if (gap < distance) {
      distance = gap;
      estimate = f;
    }
  }
  return estimate;
}

double autocorrelation_estimate(pitch_detector* d) {
  const uint32_t l = d->l;
  const uint32_t size = 2 * l;
  double* a = d->work;
  memset(a, 0, size * sizeof(double));
  double peak = 0;
  for (uint32_t i = 0; i < l; i++) peak = fmax(peak, fabs(d->frame[i]));
  // Centre clipping at 30% of the peak: with a peak of 1.0, 0.5 becomes 0.2 and 0.2 becomes 0.
  const double c = d->clipping * peak;
  for (uint32_t i = 0; i < l; i++) {
    const double v = d->frame[i];
    a[i] = v > c ? v - c : (v < -c ? v + c : 0);
  }
  // Only the first l of the 2 l entries hold samples, so the correlation taken through the power
  // spectrum does not wrap around.
  real_fft((int)size, 1, a, d->ip, d->w);
  for (uint32_t k = 1; k < l; k++) {
    const double re = a[2 * k], im = a[2 * k + 1];
    a[2 * k] = re * re + im * im;
    a[2 * k + 1] = 0;
  }
  real_fft((int)size, -1, a, d->ip, d->w);
  const double zero_lag = a[0];
  if (zero_lag != 0)
    for (uint32_t i = 0; i < size; i++) a[i] /= zero_lag;

  // At 44100 Hz the lags run from 88 to 735. A best lag of 200 returns 220.5 Hz, provided it is a
  // strict local maximum; otherwise the result is 0.
  const uint32_t shortest = (uint32_t)floor(d->rate / 500);
  uint32_t longest = (uint32_t)floor(d->rate / 60);
  // Above 122880 Hz (for 1024-sample frames) the longest lag would reach past
  // the buffer: the search stops where the neighbour test still fits.
  if (longest > size - 1) longest = size - 1;
  if (shortest < 1 || shortest >= longest) return 0;
  uint32_t best = shortest;
  for (uint32_t lag = shortest + 1; lag < longest; lag++)
    if (a[lag] > a[best]) best = lag;
  if (a[best] > a[best - 1] && a[best] > a[best + 1]) return d->rate / best;
  return 0;
}

}  // namespace

pitch_detector* pitch_detector_create(double rate, uint32_t fft_size, uint32_t frame_length) {
  if (!(rate > 0) || fft_size < 8 || (fft_size & (fft_size - 1)) || frame_length == 0 || frame_length > fft_size)
    return NULL;
  pitch_detector* d = (pitch_detector*)calloc(1, sizeof(pitch_detector));
  if (!d) return NULL;
  d->rate = rate;
  d->n = fft_size;
  d->l = frame_length;
  d->bin_width = rate / fft_size;
  // At 44100 Hz with 4096 points a bin is 10.767 Hz, so bins 5 to 47 are searched and the
  // candidate arrays hold 43 entries.
  d->lowest_bin = (int32_t)floor(60 / d->bin_width);
  if (d->lowest_bin < 1) d->lowest_bin = 1;
  const double high = ceil(500 / d->bin_width);
  d->highest_bin = high < fft_size / 2 ? (int32_t)high : (int32_t)(fft_size / 2 - 1);
  d->level_threshold = 0.03;
  d->score_threshold = 2.5;
  d->crossing_threshold = 0.15;
  d->clipping = 0.3;
  const int32_t candidates = d->highest_bin - d->lowest_bin + 1 > 0 ? d->highest_bin - d->lowest_bin + 1 : 1;
  const uint32_t table = 2 * frame_length > fft_size ? 2 * frame_length : fft_size;
  d->spectrum = (double*)calloc(fft_size, sizeof(double));
  d->scores = (double*)calloc(fft_size / 2 + 1, sizeof(double));
  d->candidate_bins = (int32_t*)calloc((size_t)candidates, sizeof(int32_t));
  d->candidate_scores = (double*)calloc((size_t)candidates, sizeof(double));
  d->candidate_frequencies = (double*)calloc((size_t)candidates, sizeof(double));
  d->frame = (double*)calloc(frame_length, sizeof(double));
  d->window = (double*)calloc(frame_length, sizeof(double));
  d->work = (double*)calloc(2 * (size_t)frame_length, sizeof(double));
  d->ip = (int*)calloc(2 + (size_t)sqrt((double)table) + 2, sizeof(int));
  d->w = (double*)calloc(table, sizeof(double));
  if (!d->spectrum || !d->scores || !d->candidate_bins || !d->candidate_scores || !d->candidate_frequencies ||
      !d->frame || !d->window || !d->work || !d->ip || !d->w) {
    // Freeing the partly filled struct works because calloc left each missing buffer NULL.
    pitch_detector_free(&d);
    return NULL;
  }
  for (uint32_t j = 0; j < frame_length; j++) d->window[j] = 0.53836 - 0.46164 * cos(2 * M_PI * j / frame_length);
  d->ip[0] = 0;
  return d;
}

double pitch_detector_detect(pitch_detector* d, const double* samples, uint32_t count) {
  // Longer input is refused with -1. Shorter input is zero-padded to l, and its windowed copy is
  // zero-padded to n.
  if (!d || count > d->l) return -1;
  memset(d->spectrum, 0, d->n * sizeof(double));
  memset(d->frame, 0, d->l * sizeof(double));
  if (count) memcpy(d->frame, samples, count * sizeof(double));
  for (uint32_t i = 0; i < d->l; i++) d->spectrum[i] = d->window[i] * d->frame[i];
  uint32_t crossings = 0;
  double energy = 0;
  for (uint32_t i = 0; i < d->l; i++) {
    if (i > 0 && d->frame[i - 1] * d->frame[i] < 0) crossings++;
    energy += d->frame[i] * d->frame[i];
  }
  const double z = (double)crossings / d->l;
  const double r = sqrt(energy / d->l);
  // A frame counts as voiced only with RMS above 0.03 and fewer than 0.15 crossings per sample;
  // otherwise the result is 0 and last_spectral is cleared.
  if (r > d->level_threshold && z < d->crossing_threshold) {
    const double fs = spectral_estimate(d);
    const double fa = autocorrelation_estimate(d);
    d->last_spectral = fs;
    // If either estimate is 0, the result is 0 and smoothed stays unchanged. Ratios within 0.87 to
    // 1.15 take fa; beyond that, the estimate nearer smoothed wins. Example: fs 220, fa 110 and
    // smoothed 115 pick 110, and smoothed becomes 113.35.
    if (fs * fa != 0) {
      const double q = fs / fa;
      if (q > 1.15 || q < 0.87) {
        const double pick = fabs(fa - d->smoothed) > fabs(fs - d->smoothed) ? fs : fa;
        d->smoothed = 0.33 * pick + 0.67 * d->smoothed;
        return pick;
      }
      d->smoothed = 0.67 * d->smoothed + 0.33 * fa;
      return fa;
    }
    return 0;
  }
  d->last_spectral = 0;
  return 0;
}

void pitch_detector_free(pitch_detector** detector) {
  if (!detector || !*detector) return;
  pitch_detector* d = *detector;
  free(d->spectrum);
  free(d->scores);
  free(d->candidate_bins);
  free(d->candidate_scores);
  free(d->candidate_frequencies);
  free(d->frame);
  free(d->window);
  free(d->work);
  free(d->ip);
  free(d->w);
  free(d);
  *detector = NULL;
}
