// The abstract audio decoder. It is opened from the codec context of a
// source's audio stream (CFFMpegSource::GetCodecContext(1)) and decodes that
// source's packets into frames whose times are the packets' millisecond
// times. Returned frames belong to the decoder and are overwritten by its
// next call.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

class CBaseAudioDec : public CBaseObject {
 public:
  explicit CBaseAudioDec(CBaseInst* inst);
  ~CBaseAudioDec() override;
  CBaseAudioDec(const CBaseAudioDec&) = delete;
  CBaseAudioDec& operator=(const CBaseAudioDec&) = delete;

  virtual int32_t Open(AVCodecContext* srcCtx);
  virtual int32_t Close();
  // (packet, or null for what the earlier packets still hold) -> frame or null.
  virtual AVFrame* Decode(AVPacket* packet);
  virtual void Flush();
  virtual int32_t SendPacket(AVPacket* packet);
  virtual AVFrame* ReceiveFrame();
  virtual AVCodecContext* GetCodecContext();
};
