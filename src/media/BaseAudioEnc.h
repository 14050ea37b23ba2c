// Audio encoder interface: planar float audio in, encoded packets out. The
// caller sends a frame and then takes packets until none is ready; there is
// no queue and no thread of its own.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

class CBaseAudioEnc : public CBaseObject {
 public:
  explicit CBaseAudioEnc(CBaseInst* inst);
  ~CBaseAudioEnc() override;

  // (sample rate, channels, FFmpeg codec id) -> 0 or an error code.
  virtual int32_t Open(int32_t sampleRate, int32_t channels, int32_t codecId);
  virtual int32_t Close();
  // FFmpeg's result of sending one frame (null drains the encoder).
  virtual int32_t SendFrame(AVFrame* frame);
  // FFmpeg's result; *packet is the encoder's own packet when it is 0.
  virtual int32_t ReceivePacket(AVPacket** packet);
  virtual void Flush();

  // The open codec context (null when closed); the muxer takes its streams'
  // parameters from it.
  AVCodecContext* GetCodecContext() const { return m_pCodecCtx; }

 protected:
  AVCodecContext* m_pCodecCtx;
};
