// The decoder state shared by the small video decoders of the render
// libraries (the frame loader's decoder and the effect engine's): codec
// parameters, codec context, a reusable output frame and the last packet
// handed to the decoder, with the open, close and flush operations both use.
#pragma once
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

class CVideoDecCore {
 public:
  CVideoDecCore() = default;
  virtual ~CVideoDecCore();
  CVideoDecCore(const CVideoDecCore&) = delete;
  CVideoDecCore& operator=(const CVideoDecCore&) = delete;

  // Closes, then opens the decoder of a codec id with one decoding thread
  // (frame threading) and allocates the output frame. 0 or 0x80100001.
  virtual int32_t OpenCodec(int32_t codecId);
  // Closes, then opens a decoder for a stream's codec context: the context's
  // parameters are copied into new codec parameters and from them into a new
  // context (with its packet time base), four decoding threads with frame
  // threading. 0, 0x80100004 without a context, 0x80100001 when a step fails
  // (what was made stays until the next close).
  virtual int32_t Open(AVCodecContext* streamCtx);
  // Frees the codec context, the codec parameters and the output frame. 0.
  virtual int32_t Close();
  // Forgets the last packet and flushes the decoder's buffers; nothing when
  // no decoder is open.
  virtual void Flush();

  AVCodecContext* GetContext() const { return m_pCodecCtx; }

 protected:
  // Allocates and opens m_pCodecCtx for `codec` with the thread settings.
  int32_t FinishOpen(const AVCodec* codec, int32_t threads);

  AVCodecParameters* m_pCodecPar = nullptr;
  AVCodecContext* m_pCodecCtx = nullptr;
  AVFrame* m_pFrame = nullptr;
  const AVPacket* m_pLastPacket = nullptr;  // not owned
};
