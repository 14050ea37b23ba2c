// Wrapper around the soxr resampler used by the engine and the resample
// filter. Also converts between mono and stereo when the two sides differ.
#pragma once

#include <stddef.h>
#include <soxr.h>

// soxr's interleaved data types, by soxr's own numbering.
enum {
  SOX_TYPE_FLOAT32 = 0,
  SOX_TYPE_FLOAT64 = 1,
  SOX_TYPE_INT32 = 2,
  SOX_TYPE_INT16 = 3,
};

// Range this wrapper accepts: rates above 0 and at most kSoxResampleMaxRate,
// and a conversion ratio between 1/kSoxResampleMaxRatio and kSoxResampleMaxRatio.
// Beyond that soxr's delay and the buffers it needs grow without bound.
const double kSoxResampleMaxRate = 16384000.0;
const double kSoxResampleMaxRatio = 256.0;

typedef struct sox_resample {
  int out_channels, in_channels;  // 1 or 2
  double out_rate, in_rate;
  int out_type, in_type;  // SOX_TYPE_*
  soxr_t soxr;
  void* channel_buffer;     // input-channel frames in the output type
  size_t channel_capacity;  // frames
} sox_resample;

// true when a converter from in_rate to out_rate is within the range above.
bool sox_resample_rates_valid(double out_rate, double in_rate);

// The output side comes first. NULL on failure.
sox_resample* sox_resample_create(int out_channels, int out_type, double out_rate, int in_channels, int in_type,
                                  double in_rate);
void sox_resample_free(sox_resample** resample);
// Frames an output buffer needs for input_frames more input.
size_t sox_resample_output_size(sox_resample* resample, size_t input_frames);
// Replaces *buffer with a zero-filled one of frames * channels samples of the
// type; returns the bytes per frame, or 0.
size_t sox_resample_alloc_buffer(void** buffer, int channels, size_t frames, int type);
// Converts input_frames frames into at most output_frames frames; returns the
// frames written (0 when none yet).
size_t sox_resample_process(sox_resample* resample, void* output, size_t output_frames, const void* input,
                            size_t input_frames);
// End of the input: writes up to output_frames of the frames the converter
// still holds back and returns how many (0 once none are left, when the
// converter is also made ready for a fresh signal). Call until it returns 0.
size_t sox_resample_drain(sox_resample* resample, void* output, size_t output_frames);
// Bytes per sample of a soxr type (0 for an unknown type).
size_t sox_resample_sample_size(int type);
