// Software video encoder: the encoder of last resort and the only GIF
// encoder. H.264 through FFmpeg's "libx264", HEVC through "libx265" and
// animated GIF through FFmpeg's GIF encoder. Export pictures are read back
// from GL exactly as by the hardware encoders, then converted to YUV420P;
// on a software renderer they are read back as RGBA and converted to
// YUV420P on the worker thread, beside the composition of the next picture.
// For GIF every picture is converted once more, into 8-bit RGB, on the
// worker thread. A decoded picture of the export's own size and format may
// also be queued as it stands (the direct export path).
#pragma once
#include <map>
#include <vector>

#include "media/FFMpegVideoEncHwd.h"
#include "core/Result.h"

class CFFMpegVideoEncSoft : public CFFMpegVideoEncGL {
 public:
  CFFMpegVideoEncSoft(CBaseInst* inst, CPacketReciver* sink);
  ~CFFMpegVideoEncSoft() override;

  // Base Open, then the begin step (on the worker while exporting). 0;
  // qor::kErrFailed when the encoder did not open; qor::kErrBuffer when no thread
  // started.
  int32_t Open(int32_t codecId, int32_t width, int32_t height) override;
  // Deletes the target texture, then stops the worker (the GL context must
  // be current on the calling thread).
  int32_t Close() override;
  // Queues the read-back of the frame's texture, converted to YUV420P.
  // 0 queued; qor::kAgain no free frame yet; qor::kErrArg null record (which
  // also ends the stream) or no texture; qor::kErrFailed when the read-back
  // program cannot be built; qor::kErrState when the encoder is not set up for
  // read-back (an editing engine's encoder, which takes frames).
  int32_t EncodeTexture(qorRenderFrame* frame) override;
  // Queues a copy of a decoded picture of the encoder's size, in the
  // encoder's own pixel format (YUV420P), with presentation time `pts`: the
  // direct export path, which needs no read-back. 0 queued; qor::kAgain no
  // free frame yet; qor::kErrArg a picture of another size or format.
  int32_t EncodePicture(const AVFrame* picture, int64_t pts);
  int32_t OpenEncoder() override;

  int32_t OnThreadBegin() override;
  int32_t OnThreadLoop() override;
  int32_t OnThreadEnd() override;

  int32_t GetGifFrameCount() const { return m_nGifCount; }

 private:
  // RGBA read-back buffer of each pool frame (engine thread; a queued
  // frame's `opaque` points at its buffer until the encoder thread has
  // converted it).
  std::map<AVFrame*, std::vector<uint8_t>> m_rgbaOf;
  AVFrame* m_pGifFrames[2];
  int32_t m_nGifCount;
  CFFMpegResizeCC* m_pGifResize;
};
