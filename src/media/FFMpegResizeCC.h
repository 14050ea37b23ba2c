// Picture scaling and pixel-format conversion. CFFMpegResizeCC calls libyuv
// directly for the conversions the program uses most and falls back to
// libswscale for everything else.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

class CBaseResizeCC : public CBaseObject {
 public:
  explicit CBaseResizeCC(CBaseInst* inst);
  ~CBaseResizeCC() override;

  // Fills the pixels of `dst` (allocated by the caller with its format, size
  // and buffers) from `src`.
  virtual int32_t Convert(AVFrame* src, AVFrame* dst);
};

class CFFMpegResizeCC : public CBaseResizeCC {
 public:
  explicit CFFMpegResizeCC(CBaseInst* inst);
  ~CFFMpegResizeCC() override;

  // 0 on success; qor::kErrArg for a missing frame or one smaller than 4 x 4;
  // qor::kErrFailed when libswscale cannot convert the pair.
  int32_t Convert(AVFrame* src, AVFrame* dst) override;

 private:
  int32_t ConvertYuvToRgb(AVFrame* src, AVFrame* dst);
  int32_t ConvertSws(AVFrame* src, AVFrame* dst);

  SwsContext* m_pSwsCtx;
  int32_t m_nSrcWidth;
  int32_t m_nSrcHeight;
  int32_t m_nSrcFormat;
  int32_t m_nDstWidth;
  int32_t m_nDstHeight;
  int32_t m_nDstFormat;
  // YUV-to-RGB result at the source size, before scaling; kept between calls.
  AVFrame* m_pRgbFrame;
};

// New frame (32-byte aligned) of that size and format, scaled from the source
// by a CFFMpegResizeCC; free with av_frame_free. Null when it cannot be made.
AVFrame* FrameScale(AVFrame* source, int32_t width, int32_t height, int32_t format);
