// The abstract video decoder. A decoder is opened from the codec context of a
// source stream (CFFMpegSource::GetCodecContext) and then fed that source's
// packets; it can also decode a single picture (PNG or JPEG) from memory or
// from a file into a frame of a requested pixel format and size.
//
// Frames returned by Decode, DecodeFrom and ReceiveFrame belong to the
// decoder and are overwritten by its next call; DecodeImage, DecodeImageFile
// and DecodePacket return new frames that the caller frees (av_frame_free).
#pragma once
#include <cstdint>

#include "core/BaseObject.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

class CBaseVideoDec : public CBaseObject {
 public:
  explicit CBaseVideoDec(CBaseInst* inst);
  ~CBaseVideoDec() override;
  CBaseVideoDec(const CBaseVideoDec&) = delete;
  CBaseVideoDec& operator=(const CBaseVideoDec&) = delete;

  // Opens a fresh decoder of a codec id with one thread.
  virtual int32_t OpenCodec(int32_t codecId);
  // Opens a decoder for a source stream's codec context.
  virtual int32_t Open(AVCodecContext* srcCtx);
  virtual int32_t Close();
  // Reads a picture file whole and decodes it (see DecodeImage).
  virtual AVFrame* DecodeImageFile(const char* path, int32_t codecId, int32_t pixFmt, int32_t width, int32_t height);
  // (packet, or null to drain) -> frame or null.
  virtual AVFrame* Decode(AVPacket* packet);
  // As Decode; a hardware decoder drops frames earlier than the minimum time.
  virtual AVFrame* DecodeFrom(AVPacket* packet, int64_t minTime);
  // One more frame after a send was refused, or null.
  virtual AVFrame* ReceiveFrame(int64_t minTime);
  virtual void Flush();
  // Decodes one packet into a new frame with a decoder made from the codec
  // context on first use.
  virtual AVFrame* DecodePacket(AVPacket* packet, AVCodecContext* srcCtx);
  virtual int32_t GetWidth();
  virtual int32_t GetHeight();
  virtual AVCodecContext* GetCodecContext();
  // Decodes an in-memory picture (codec id 7 MJPEG, 61 PNG, 0 = PNG when
  // bytes 1 to 3 read "PNG", else MJPEG) into a new frame of the asked pixel
  // format (-1 as decoded) and size (0 or less as decoded). Base: null.
  virtual AVFrame* DecodeImage(const uint8_t* data, int32_t size, int32_t codecId, int32_t pixFmt, int32_t width,
                               int32_t height);

 protected:
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
};
