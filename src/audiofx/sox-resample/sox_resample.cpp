/*
 * Wraps a soxr converter for interleaved audio of one of four sample types and one or two
 * channels. sox_resample_create checks channels, types and rates, then builds the converter for
 * the input's channel count. When input and output channel counts differ, process and drain have
 * soxr write into channel_buffer and then convert mono to stereo or stereo to mono into the
 * caller's buffer. That scratch buffer grows to the largest output request and goes with
 * sox_resample_free. After the last input, drain is called until it returns 0, which also clears
 * the converter for a new signal.
 */
#include "audiofx/sox-resample/sox_resample.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "audiofx/tools/audio_effect_log.h"

// Also serves as the type check: a size of 0 makes create refuse the type.
size_t sox_resample_sample_size(int type) {
  switch (type) {
    case SOX_TYPE_FLOAT32:
    case SOX_TYPE_INT32:
      return 4;
    case SOX_TYPE_FLOAT64:
      return 8;
    case SOX_TYPE_INT16:
      return 2;
    default:
      return 0;
  }
}

bool sox_resample_rates_valid(double out_rate, double in_rate) {
  if (!isfinite(out_rate) || !isfinite(in_rate)) return false;
  // Written as negated comparisons so that NaN is rejected too.
  if (!(out_rate > 0.0) || !(in_rate > 0.0)) return false;
  if (out_rate > kSoxResampleMaxRate || in_rate > kSoxResampleMaxRate) return false;
  double ratio = out_rate / in_rate;
  // E.g. 44100 to 22050 gives a ratio of 0.5, inside [1/256, 256].
  return ratio <= kSoxResampleMaxRatio && ratio >= 1.0 / kSoxResampleMaxRatio;
}

size_t sox_resample_alloc_buffer(void** buffer, int channels, size_t frames, int type) {
  if (!buffer) {
    AE_LOG(AE_LOG_ERROR, "audio data is NULL!");
    return 0;
  }
  // The old buffer is freed first, so after every failure below *buffer is NULL.
  free(*buffer);
  *buffer = NULL;
  size_t frame_bytes = (size_t)channels * sox_resample_sample_size(type);
  // The division guards frames * frame_bytes against size_t overflow.
  if (channels <= 0 || frame_bytes == 0 || frames == 0 || frames > SIZE_MAX / frame_bytes) {
    AE_LOG(AE_LOG_ERROR, "audio data calloc error!");
    return 0;
  }
  *buffer = calloc(frames, frame_bytes);
  if (!*buffer) {
    AE_LOG(AE_LOG_ERROR, "audio data calloc error!");
    return 0;
  }
  return frame_bytes;
}

sox_resample* sox_resample_create(int out_channels, int out_type, double out_rate, int in_channels, int in_type,
                                  double in_rate) {
  if (out_channels < 1 || out_channels > 2 || in_channels < 1 || in_channels > 2 ||
      sox_resample_sample_size(out_type) == 0 || sox_resample_sample_size(in_type) == 0) {
    AE_LOG(AE_LOG_ERROR, "soxr_create error: %s", "unsupported channels or sample type");
    return NULL;
  }
  if (!sox_resample_rates_valid(out_rate, in_rate)) {
    AE_LOG(AE_LOG_ERROR, "soxr_create error: %s", "rate out of range");
    return NULL;
  }
  sox_resample* resample = (sox_resample*)calloc(1, sizeof(sox_resample));
  if (!resample) return NULL;
  resample->out_channels = out_channels;
  resample->out_type = out_type;
  resample->out_rate = out_rate;
  resample->in_channels = in_channels;
  resample->in_type = in_type;
  resample->in_rate = in_rate;

  soxr_error_t error = NULL;
  soxr_io_spec_t io = soxr_io_spec((soxr_datatype_t)in_type, (soxr_datatype_t)out_type);
  // soxr takes the input rate first and converts in_channels channels; the quality and runtime
  // specs are left NULL.
  resample->soxr = soxr_create(in_rate, out_rate, (unsigned)in_channels, &error, &io, NULL, NULL);
  if (error || !resample->soxr) {
    AE_LOG(AE_LOG_ERROR, "soxr_create error: %s", error ? error : "unknown");
    sox_resample_free(&resample);
    return NULL;
  }
  if (in_channels != out_channels) {
    // Starts with room for 1024 frames; process and drain grow it on demand.
    if (sox_resample_alloc_buffer(&resample->channel_buffer, in_channels, 1024, out_type) == 0) {
      sox_resample_free(&resample);
      return NULL;
    }
    resample->channel_capacity = 1024;
  }
  return resample;
}

void sox_resample_free(sox_resample** resample) {
  // Accepts NULL and an already freed wrapper; *resample ends NULL.
  if (!resample || !*resample) return;
  if ((*resample)->soxr) soxr_delete((*resample)->soxr);
  free((*resample)->channel_buffer);
  free(*resample);
  *resample = NULL;
}

size_t sox_resample_output_size(sox_resample* resample, size_t input_frames) {
  if (!resample) return 0;
  double delay = resample->soxr ? soxr_delay(resample->soxr) : 0.0;
  // Ratio times frames, plus the soxr delay, plus 1.5, truncated. E.g. 1000 frames from 44100 to
  // 22050 with a delay of 10 give 511.
  return (size_t)(resample->out_rate / resample->in_rate * (double)input_frames + delay + 1.5);
}

namespace {

template <typename T>
void mono_to_stereo_int(const void* in, void* out, size_t frames) {
  const T* src = (const T*)in;
  T* dst = (T*)out;
  for (size_t i = 0; i < frames; i++) {
    // Both channels get the mono sample scaled by 0.707, computed in double.
    T v = (T)((double)src[i] * 0.707);
    dst[2 * i] = v;
    dst[2 * i + 1] = v;
  }
}

template <typename T>
void mono_to_stereo_float(const void* in, void* out, size_t frames) {
  const T* src = (const T*)in;
  T* dst = (T*)out;
  for (size_t i = 0; i < frames; i++) {
    T v = (T)(src[i] * (T)0.707);
    dst[2 * i] = v;
    dst[2 * i + 1] = v;
  }
}

template <typename T>
void stereo_to_mono_int(const void* in, void* out, size_t frames) {
  const T* src = (const T*)in;
  T* dst = (T*)out;
  // The pair is summed in 64 bits, so two int32 samples cannot overflow before halving.
  for (size_t i = 0; i < frames; i++) dst[i] = (T)(((int64_t)src[2 * i] + (int64_t)src[2 * i + 1]) >> 1);
}

template <typename T>
void stereo_to_mono_float(const void* in, void* out, size_t frames) {
  const T* src = (const T*)in;
  T* dst = (T*)out;
  for (size_t i = 0; i < frames; i++) dst[i] = (src[2 * i] + src[2 * i + 1]) * (T)0.5;
}

void convert_channels(int type, int in_channels, const void* in, void* out, size_t frames) {
  // Any in_channels other than 1 means stereo to mono; create lets only 1 and 2 through.
  bool up = in_channels == 1;
  switch (type) {
    case SOX_TYPE_FLOAT32:
      up ? mono_to_stereo_float<float>(in, out, frames) : stereo_to_mono_float<float>(in, out, frames);
      break;
    case SOX_TYPE_FLOAT64:
      up ? mono_to_stereo_float<double>(in, out, frames) : stereo_to_mono_float<double>(in, out, frames);
      break;
    case SOX_TYPE_INT32:
      up ? mono_to_stereo_int<int32_t>(in, out, frames) : stereo_to_mono_int<int32_t>(in, out, frames);
      break;
    default:
      // INT16 is the only type left, since create accepts only the four.
      up ? mono_to_stereo_int<int16_t>(in, out, frames) : stereo_to_mono_int<int16_t>(in, out, frames);
      break;
  }
}

}  // namespace

size_t sox_resample_process(sox_resample* resample, void* output, size_t output_frames, const void* input,
                            size_t input_frames) {
  if (!resample || !resample->soxr || !output || !input || output_frames == 0) return 0;
  size_t in_done = 0, out_done = 0;
  // Same channel counts: soxr writes straight into output, and an error gives 0.
  if (resample->in_channels == resample->out_channels) {
    soxr_error_t error = soxr_process(resample->soxr, input, input_frames, &in_done, output, output_frames, &out_done);
    return error ? 0 : out_done;
  }

  // channel_buffer holds output_frames frames of in_channels samples in the output type.
  if (resample->channel_capacity < output_frames) {
    if (sox_resample_alloc_buffer(&resample->channel_buffer, resample->in_channels, output_frames,
                                  resample->out_type) == 0) {
      resample->channel_capacity = 0;
      return 0;
    }
    resample->channel_capacity = output_frames;
  }
  soxr_error_t error =
      soxr_process(resample->soxr, input, input_frames, &in_done, resample->channel_buffer, output_frames, &out_done);
  if (error || out_done == 0) return 0;
  convert_channels(resample->out_type, resample->in_channels, resample->channel_buffer, output, out_done);
  return out_done;
}

size_t sox_resample_drain(sox_resample* resample, void* output, size_t output_frames) {
  if (!resample || !resample->soxr || !output || output_frames == 0) return 0;
  size_t out_done = 0;
  if (resample->in_channels == resample->out_channels) {
    // NULL input of length 0 tells soxr the input has ended, so it releases the frames it holds.
    if (soxr_process(resample->soxr, NULL, 0, NULL, output, output_frames, &out_done)) out_done = 0;
  } else {
    if (resample->channel_capacity < output_frames) {
      if (sox_resample_alloc_buffer(&resample->channel_buffer, resample->in_channels, output_frames,
                                    resample->out_type) == 0) {
        resample->channel_capacity = 0;
        return 0;
      }
      resample->channel_capacity = output_frames;
    }
    if (soxr_process(resample->soxr, NULL, 0, NULL, resample->channel_buffer, output_frames, &out_done)) out_done = 0;
    if (out_done)
      convert_channels(resample->out_type, resample->in_channels, resample->channel_buffer, output, out_done);
  }
  // Everything delivered: the next input starts a new signal.
  if (out_done == 0) soxr_clear(resample->soxr);
  return out_done;
}
