// Software video decoding with libavcodec (send/receive), and single-picture
// decoding of PNG and JPEG data.
#pragma once
#include <cstdint>

#include "media/BaseVideoDec.h"
#include "core/Result.h"

class CFFMpegVideoDec : public CBaseVideoDec {
 public:
  explicit CFFMpegVideoDec(CBaseInst* inst);
  ~CFFMpegVideoDec() override;

  int32_t OpenCodec(int32_t codecId) override;
  // 0, qor::kErrArg without a context, qor::kErrFailed when the decoder cannot be
  // found, filled or opened.
  int32_t Open(AVCodecContext* srcCtx) override;
  int32_t Close() override;
  AVFrame* DecodeImageFile(const char* path, int32_t codecId, int32_t pixFmt, int32_t width, int32_t height) override;
  AVFrame* Decode(AVPacket* packet) override;
  AVFrame* DecodeFrom(AVPacket* packet, int64_t minTime) override;
  AVFrame* ReceiveFrame(int64_t minTime) override;
  void Flush() override;
  AVFrame* DecodePacket(AVPacket* packet, AVCodecContext* srcCtx) override;
  AVCodecContext* GetCodecContext() override;
  AVFrame* DecodeImage(const uint8_t* data, int32_t size, int32_t codecId, int32_t pixFmt, int32_t width,
                       int32_t height) override;

  // Threads for software decoding: processors - 1, one fewer while the
  // engine edits, between 1 and 8.
  int32_t ThreadCount() const;

 protected:
  // The software paths, reachable from the hardware decoder's fallback.
  int32_t SoftOpen(AVCodecContext* srcCtx);
  // Software open from parameters the decoder owns from now on (freed on
  // failure too), so that a fallback never needs the source's context.
  int32_t SoftOpenParams(AVCodecParameters* par);
  int32_t FinishSoftOpen(const AVCodec* codec);
  void SoftClose();
  AVFrame* SoftDecode(AVPacket* packet);
  AVFrame* SoftReceiveFrame();
  // Receives into the decoder's frame after a refused send and sends the
  // refused packet again; true when a frame came out.
  bool ReceiveRefused();
  // Finds the decoder and makes the codec context from the source context's
  // parameters (with the warnings of Open). 0 or qor::kErrFailed.
  int32_t MakeContext(AVCodecContext* srcCtx, const AVCodec** codec);
  // Keeps a reference to the packet last given to Decode (or none).
  void SetPending(AVPacket* packet);
  bool HasPending() const;
  // Frame time: best-effort timestamp, else pts, else the packet dts.
  static void FixFrameTime(AVFrame* frame);
  static bool IsRefused(int32_t ret) { return ret == AVERROR(EAGAIN) || ret == AVERROR(ENOMEM); }

  AVCodecParameters* m_pCodecPar = nullptr;
  AVCodecContext* m_pSrcCtx = nullptr;  // not owned
  AVCodecContext* m_pCodecCtx = nullptr;
  AVFrame* m_pFrame = nullptr;
  // Our own reference to the packet last given to Decode, so that a packet
  // recycled or freed by its source is never sent again.
  AVPacket* m_pPending = nullptr;
  bool m_bRefused = false;
};

// A decoded picture as DecodeImage hands it out: converted to `pixFmt` (-1:
// its own) at width x height (0: its own), else a new reference to it. The
// decoded frame stays the caller's; a JPEG's YUVJ420P is relabelled YUV420P
// on it first, as the conversion expects.
AVFrame* DecodedPictureAs(AVFrame* frame, int32_t pixFmt, int32_t width, int32_t height, CBaseInst* inst);
