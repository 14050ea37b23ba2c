// Fundamental-frequency estimate of one short frame: a harmonic score on the
// magnitude spectrum and a centre-clipped autocorrelation, limited to 60 to
// 500 Hz and reconciled against a smoothed pitch track kept between frames.
#pragma once

#include <stdint.h>

typedef struct pitch_detector pitch_detector;

// fft_size: a power of two; frame_length: at most fft_size. NULL on failure.
pitch_detector* pitch_detector_create(double rate, uint32_t fft_size, uint32_t frame_length);
// Pitch in Hz; 0 for an unvoiced frame or no usable estimate; -1 for a NULL
// detector or more samples than the frame length.
double pitch_detector_detect(pitch_detector* detector, const double* samples, uint32_t count);
void pitch_detector_free(pitch_detector** detector);
