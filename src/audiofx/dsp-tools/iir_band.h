// Second-order IIR section (biquad) with its design for eight filter types.
// One band filters one channel of int32 samples in place.
#pragma once

#include <stdint.h>

enum {
  IIR_LOW_PASS = 0,
  IIR_HIGH_PASS = 1,
  IIR_BAND_PASS = 2,
  IIR_BAND_STOP = 3,
  IIR_ALL_PASS = 4,
  IIR_LOW_SHELF = 5,
  IIR_HIGH_SHELF = 6,
  IIR_PEAK = 7,
};

typedef struct iir_band {
  float a1, a2;
  float b0, b1, b2;
  int32_t x1, x2;
  int32_t y1, y2;
  int32_t rate;
  int32_t type;
  float frequency;
  float q;
  float gain;  // linear amplitude gain, types 5 to 7
} iir_band;

const char* iir_band_type_name(int32_t type);
int32_t iir_band_type_from_name(const char* name);

// A band with zero state and designed coefficients, or NULL when the design fails.
iir_band* iir_band_create(int32_t type, int32_t rate, float frequency, float q, float gain);
void iir_band_free(iir_band** band);
// 0, or -1 (coefficients unchanged) for a type outside 0..7, an unsupported
// rate, a frequency of 0 or less or above rate / 2, a Q of 0 or less, or a
// gain of 0 or less for the shelves and the peak.
int iir_band_design(iir_band* band);
// Stores the gain and redesigns; the filter state stays.
int iir_band_set_gain(iir_band* band, float gain);
void iir_band_process(iir_band* band, int32_t* samples, int count);

int32_t iir_band_type(const iir_band* band);
float iir_band_frequency(const iir_band* band);
float iir_band_q(const iir_band* band);
float iir_band_gain(const iir_band* band);
