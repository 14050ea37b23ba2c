// Hardware video decoding of H.264 and HEVC through FFmpeg's hardware device
// API: VAAPI, and CUDA (NVDEC) first on NVIDIA machines where a CUDA device
// exists. Decoded pictures are copied to system memory. The first time the
// hardware refuses a packet the decoder closes its hardware context, opens a
// software decoder on the same stream and stays a software decoder for the
// rest of its life.
#pragma once
#include <cstdint>

#include "media/FFMpegVideoDec.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

class CFFMpegVideoDecHwd : public CFFMpegVideoDec {
 public:
  explicit CFFMpegVideoDecHwd(CBaseInst* inst);
  ~CFFMpegVideoDecHwd() override;

  // Hardware open: 0, qor::kErrArg without a context, qor::kErrFailed when the codec
  // or the GPU has no usable hardware device (the object is then closed).
  int32_t Open(AVCodecContext* srcCtx) override;
  int32_t Close() override;
  AVFrame* Decode(AVPacket* packet) override;
  AVFrame* DecodeFrom(AVPacket* packet, int64_t minTime) override;
  AVFrame* ReceiveFrame(int64_t minTime) override;
  // Hardware send and receive with the fallback to software.
  virtual AVFrame* DecodeHw(AVPacket* packet, int64_t minTime);

  // True once the decoder has fallen back to software decoding.
  bool IsSoftware() const { return m_bSoftware; }
  const char* GetDeviceTypeName() const { return m_szDevType; }
  int32_t GetHwPixFmt() const { return m_nHwPixFmt; }

 protected:
  // Frame time, minimum-time filter and the copy to system memory; the
  // returned picture carries the decoder in data[7].
  AVFrame* FinishFrame(int64_t minTime);
  void HwClose();

  char m_szDevType[32] = {0};
  AVHWDeviceType m_eDevType = AV_HWDEVICE_TYPE_NONE;
  int32_t m_nHwPixFmt = -1;
  AVBufferRef* m_pDeviceCtx = nullptr;
  AVFrame* m_pSwFrame = nullptr;
  bool m_bSoftware = false;
};
