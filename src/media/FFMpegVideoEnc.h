// Single-picture encoder: one decoded picture in, one compressed picture out
// (the program asks for JPEG, FFmpeg's MJPEG encoder, codec id 7). Made as a
// local object without engine context and sink; it keeps its FFmpeg context
// while the picture size stays the same.
#pragma once
#include "media/BaseVideoEnc.h"
#include "core/Result.h"

class CFFMpegVideoEnc : public CBaseVideoEnc {
 public:
  CFFMpegVideoEnc(CBaseInst* inst = nullptr, CPacketReciver* sink = nullptr);
  ~CFFMpegVideoEnc() override;

  // Stores codec id and size; starts no thread. 0.
  int32_t Open(int32_t codecId, int32_t width, int32_t height) override;
  // Encodes one picture into a new packet that the caller frees with
  // av_packet_free (also after a failed receive). 0, qor::kErrArg for missing
  // arguments, qor::kErrFailed when the encoder cannot be set up or refuses.
  int32_t EncodeImage(AVFrame* frame, int32_t codecId, AVPacket** packet) override;
};
