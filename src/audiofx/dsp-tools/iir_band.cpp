/*
 * Designs and runs second-order IIR sections. A band stores its type, rate, frequency, Q and gain,
 * iir_band_design turns them into five coefficients, and iir_band_process filters one channel in
 * place, carrying two past inputs and outputs between calls. Creation and gain changes both go
 * through the design, which writes coefficients only after every check passes, so a failed change
 * leaves the band running as before.
 */
#include "audiofx/dsp-tools/iir_band.h"

#include <math.h>
#include <stdlib.h>
#include <strings.h>

#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/sample_convert.h"

namespace {

// Indexed by the type values 0 to 7 in the order of the enum, so type and name convert both ways.
const char* const kTypeNames[] = {"low_pass", "high_pass", "band_pass",  "band_stop",
                                  "all_pass", "low_shelf", "high_shelf", "peak"};

const int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};

bool rate_supported(int32_t rate) {
  for (int32_t r : kRates)
    if (r == rate) return true;
  return false;
}

}  // namespace

const char* iir_band_type_name(int32_t type) {
  if (type < 0 || type > 7) return NULL;
  return kTypeNames[type];
}

int32_t iir_band_type_from_name(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < 8; i++)
    if (strcasecmp(name, kTypeNames[i]) == 0) return i;
  return -1;
}

int iir_band_design(iir_band* band) {
  AE_ASSERT(NULL != band);
  const int32_t type = band->type;
  if (type < 0 || type > 7 || !rate_supported(band->rate)) return -1;
  // Written as !(x > 0) so that NaN is refused too. The upper limit uses integer division: for
  // 11025 Hz it is 5512.
  if (!(band->frequency > 0.0f) || band->frequency > (float)(band->rate / 2)) return -1;
  if (!(band->q > 0.0f)) return -1;
  // Only the shelves and the peak use V; the other five types accept any gain.
  if (type >= IIR_LOW_SHELF && !(band->gain > 0.0f)) return -1;

  const float pi = 3.1415927f;
  const float Q = band->q;
  // Worked example: rate 48000, frequency 12000 and Q 0.7071 give K = tan(pi / 4) = 1 and D =
  // 3.4142, so the low pass gets b0 = b2 = 0.2929, b1 = 0.5858, a1 = 0 and a2 = 0.1716.
  const float K = tanf(pi * band->frequency / (float)band->rate);
  const float K2 = K * K;
  const float D = 1.0f + K / Q + K2;
  const float V = band->gain;
  const float s = sqrtf(V) * K / Q;
  const float a2_common = (1.0f - K / Q + K2) / D;
  float b0, b1, b2, a1, a2;

  switch (type) {
    case IIR_LOW_PASS:
      b0 = K2 / D;
      b1 = 2.0f * K2 / D;
      b2 = K2 / D;
      a1 = 2.0f * (K2 - 1.0f) / D;
      a2 = a2_common;
      break;
    case IIR_HIGH_PASS:
      b0 = 1.0f / D;
      b1 = -2.0f / D;
      b2 = 1.0f / D;
      a1 = 2.0f * (K2 - 1.0f) / D;
      a2 = a2_common;
      break;
    case IIR_BAND_PASS:
      b0 = (K / Q) / D;
      b1 = 0.0f;
      b2 = -(K / Q) / D;
      a1 = 2.0f * (K2 - 1.0f) / D;
      a2 = a2_common;
      break;
    case IIR_BAND_STOP:
      b0 = (1.0f + K2) / D;
      b1 = 2.0f * (K2 - 1.0f) / D;
      b2 = b0;
      a1 = b1;
      a2 = a2_common;
      break;
    case IIR_ALL_PASS:
      b0 = (1.0f - K / Q + K2) / D;
      b1 = 2.0f * (K2 - 1.0f) / D;
      b2 = 1.0f;
      a1 = b1;
      a2 = b0;
      break;
    case IIR_LOW_SHELF:
      // Gains of 1 or more boost over denominator D; below 1 the cut uses its own denominator E.
      // At V = 1 the boost branch gives b0 = 1, b1 = a1 and b2 = a2, so the band passes the signal
      // unchanged.
      if (V >= 1.0f) {
        b0 = (1.0f + s + V * K2) / D;
        b1 = 2.0f * (V * K2 - 1.0f) / D;
        b2 = (1.0f - s + V * K2) / D;
        a1 = 2.0f * (K2 - 1.0f) / D;
        a2 = a2_common;
      } else {
        const float E = V + s + K2;
        b0 = V * (1.0f + K / Q + K2) / E;
        b1 = 2.0f * V * (K2 - 1.0f) / E;
        b2 = V * (1.0f - K / Q + K2) / E;
        a1 = 2.0f * (K2 - V) / E;
        a2 = (V - s + K2) / E;
      }
      break;
    case IIR_HIGH_SHELF:
      if (V >= 1.0f) {
        b0 = (V + s + K2) / D;
        b1 = 2.0f * (K2 - V) / D;
        b2 = (V - s + K2) / D;
        a1 = 2.0f * (K2 - 1.0f) / D;
        a2 = a2_common;
      } else {
        const float E = 1.0f + s + V * K2;
        b0 = V * (1.0f + K / Q + K2) / E;
        b1 = 2.0f * V * (K2 - 1.0f) / E;
        b2 = V * (1.0f - K / Q + K2) / E;
        a1 = 2.0f * (V * K2 - 1.0f) / E;
        a2 = (1.0f - s + V * K2) / E;
      }
      break;
    default:  // IIR_PEAK
      if (V >= 1.0f) {
        b0 = (1.0f + V * K / Q + K2) / D;
        b1 = 2.0f * (K2 - 1.0f) / D;
        b2 = (1.0f - V * K / Q + K2) / D;
        a1 = b1;
        a2 = a2_common;
      } else {
        const float E = 1.0f + K / (Q * V) + K2;
        b0 = (1.0f + K / Q + K2) / E;
        b1 = 2.0f * (K2 - 1.0f) / E;
        b2 = (1.0f - K / Q + K2) / E;
        a1 = b1;
        a2 = (1.0f - K / (Q * V) + K2) / E;
      }
      break;
  }
  band->b0 = b0;
  band->b1 = b1;
  band->b2 = b2;
  band->a1 = a1;
  band->a2 = a2;
  return 0;
}

iir_band* iir_band_create(int32_t type, int32_t rate, float frequency, float q, float gain) {
  iir_band* band = (iir_band*)calloc(1, sizeof(iir_band));
  if (!band) return NULL;
  band->type = type;
  band->rate = rate;
  band->frequency = frequency;
  band->q = q;
  band->gain = gain;
  // On a failed design the band is freed and NULL is returned.
  if (iir_band_design(band) != 0) {
    free(band);
    return NULL;
  }
  return band;
}

void iir_band_free(iir_band** band) {
  if (!band || !*band) return;
  free(*band);
  *band = NULL;
}

int iir_band_set_gain(iir_band* band, float gain) {
  AE_ASSERT(NULL != band);
  float old_gain = band->gain;
  band->gain = gain;
  int result = iir_band_design(band);
  // iir_band_design wrote nothing on failure, so restoring the gain keeps the fields and the
  // coefficients consistent.
  if (result != 0) band->gain = old_gain;
  return result;
}

void iir_band_process(iir_band* band, int32_t* samples, int count) {
  AE_ASSERT(NULL != band);
  const float b0 = band->b0, b1 = band->b1, b2 = band->b2, a1 = band->a1, a2 = band->a2;
  // The state is copied into locals for the loop and written back after it, so the next block
  // continues from the last samples of this one.
  int32_t x1 = band->x1, x2 = band->x2, y1 = band->y1, y2 = band->y2;
  for (int i = 0; i < count; i++) {
    const int32_t x = samples[i];
    // Direct form I: the feedback uses the int32 outputs, the same values that are written to
    // samples.
    const float yf = b0 * (float)x + b1 * (float)x1 + b2 * (float)x2 - a1 * (float)y1 - a2 * (float)y2;
    const int32_t y = saturate_float_to_s32(yf);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = y;
  }
  band->x1 = x1;
  band->x2 = x2;
  band->y1 = y1;
  band->y2 = y2;
}

int32_t iir_band_type(const iir_band* band) {
  AE_ASSERT(NULL != band);
  return band->type;
}

float iir_band_frequency(const iir_band* band) {
  AE_ASSERT(NULL != band);
  return band->frequency;
}

float iir_band_q(const iir_band* band) {
  AE_ASSERT(NULL != band);
  return band->q;
}

float iir_band_gain(const iir_band* band) {
  AE_ASSERT(NULL != band);
  return band->gain;
}
