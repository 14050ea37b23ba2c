/*
 * Converts audio frames with libswresample and remembers the last input and output channel layout,
 * sample format and sample rate. Convert compares both sides with those values on every call. Any
 * difference frees the context, so the same call builds and initialises a new one. A null input
 * drains the samples the context still holds, which needs a context from an earlier conversion.
 * Before each conversion, out->nb_samples is set to the room the output buffers have, because
 * libswresample writes at most that many samples.
 */
#include "media/FFMpegResample.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// Number of samples per channel the frame's buffers can take, from the size
// of its first plane: planar formats hold one channel per plane, packed
// formats all channels interleaved in plane 0.
int OutputCapacity(const AVFrame* out) {
  // Worked numbers: packed S16 stereo with linesize 4096 gives 4096 / 2 = 2048, then / 2 channels
  // = 1024 samples; planar FLTP with the same linesize gives 4096 / 4 = 1024 per plane.
  int bytes = av_get_bytes_per_sample((AVSampleFormat)out->format);
  // An unknown format (byte size 0 or negative) or a frame without buffers has no capacity.
  if (bytes <= 0 || out->linesize[0] <= 0) return 0;
  int samples = out->linesize[0] / bytes;
  if (!av_sample_fmt_is_planar((AVSampleFormat)out->format)) {
    int channels = out->ch_layout.nb_channels;
    if (channels <= 0) return 0;
    samples /= channels;
  }
  return samples;
}

// Copies `src` into `dst` when they differ; true when something changed.
bool UpdateLayout(AVChannelLayout* dst, const AVChannelLayout* src) {
  if (av_channel_layout_compare(dst, src) == 0) return false;
  av_channel_layout_uninit(dst);
  // When the copy fails, dst is left as an uninitialised layout, and the call still reports a
  // change.
  if (av_channel_layout_copy(dst, src) < 0) av_channel_layout_uninit(dst);
  return true;
}

}  // namespace

CBaseResample::CBaseResample(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseResample"); }

CBaseResample::~CBaseResample() {}

int32_t CBaseResample::Convert(AVFrame*, AVFrame*) { return 0; }

int32_t CBaseResample::Close() { return 0; }

CFFMpegResample::CFFMpegResample(CBaseInst* inst)
    : CBaseResample(inst),
      m_pSwrCtx(nullptr),
      m_inLayout{},
      m_nInFormat(-1),
      m_nInRate(0),
      m_outLayout{},
      m_nOutFormat(-1),
      m_nOutRate(0) {}

CFFMpegResample::~CFFMpegResample() {
  Close();
  av_channel_layout_uninit(&m_inLayout);
  av_channel_layout_uninit(&m_outLayout);
}

int32_t CFFMpegResample::Close() {
  swr_free(&m_pSwrCtx);
  return 0;
}

int32_t CFFMpegResample::Convert(AVFrame* in, AVFrame* out) {
  if (out == nullptr) return qor::kErrArg;
  if (in == nullptr) {
    if (m_pSwrCtx == nullptr) return qor::kErrState;
    // The capacity tells libswresample how much it may write; it then replaces nb_samples with the
    // count it produced.
    out->nb_samples = OutputCapacity(out);
    int ret = swr_convert_frame(m_pSwrCtx, out, nullptr);
    // A drain that yields no samples returns kAgain before the return code is looked at.
    if (out->nb_samples <= 0) return qor::kAgain;
    return ret == 0 ? 0 : qor::kErrFailed;
  }

  bool changed = false;
  // The |= makes every update run, so the remembered values always end up matching both frames.
  changed |= UpdateLayout(&m_inLayout, &in->ch_layout);
  if (m_nInFormat != in->format || m_nInRate != in->sample_rate) {
    m_nInFormat = in->format;
    m_nInRate = in->sample_rate;
    changed = true;
  }
  changed |= UpdateLayout(&m_outLayout, &out->ch_layout);
  if (m_nOutFormat != out->format || m_nOutRate != out->sample_rate) {
    m_nOutFormat = out->format;
    m_nOutRate = out->sample_rate;
    changed = true;
  }
  // Close frees only the context, so the values just stored describe the context built below.
  if (changed) Close();

  if (m_pSwrCtx == nullptr) {
    if (swr_alloc_set_opts2(&m_pSwrCtx, &m_outLayout, (AVSampleFormat)m_nOutFormat, m_nOutRate, &m_inLayout,
                            (AVSampleFormat)m_nInFormat, m_nInRate, 0, nullptr) < 0 ||
        m_pSwrCtx == nullptr) {
      // Frees whatever swr_alloc_set_opts2 left behind, so the next call starts from a null
      // context.
      Close();
      return qor::kErrFailed;
    }
    if (swr_init(m_pSwrCtx) < 0) return qor::kErrFailed;
  }

  out->nb_samples = OutputCapacity(out);
  return swr_convert_frame(m_pSwrCtx, out, in) == 0 ? 0 : qor::kErrFailed;
}
