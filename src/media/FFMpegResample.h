// Audio resampling: converts audio frames between channel layouts, sample
// formats and sample rates. CFFMpegResample does the work with libswresample
// and rebuilds its context only when either side's parameters change.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

struct SwrContext;

class CBaseResample : public CBaseObject {
 public:
  explicit CBaseResample(CBaseInst* inst);
  ~CBaseResample() override;

  // Converts `in` (null: drain what the resampler still holds) into `out`,
  // which the caller has allocated with its format, layout, rate and buffers.
  virtual int32_t Convert(AVFrame* in, AVFrame* out);
  virtual int32_t Close();
};

class CFFMpegResample : public CBaseResample {
 public:
  explicit CFFMpegResample(CBaseInst* inst);
  ~CFFMpegResample() override;

  // 0 on success (out->nb_samples holds the converted count); qor::kAgain when
  // a drain produced nothing; qor::kErrState when asked to drain before any
  // conversion; qor::kErrFailed when libswresample refuses.
  int32_t Convert(AVFrame* in, AVFrame* out) override;
  // Frees the resampler context; the remembered parameters stay.
  int32_t Close() override;

 private:
  SwrContext* m_pSwrCtx;
  AVChannelLayout m_inLayout;
  int32_t m_nInFormat;
  int32_t m_nInRate;
  AVChannelLayout m_outLayout;
  int32_t m_nOutFormat;
  int32_t m_nOutRate;
};
