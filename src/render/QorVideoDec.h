// Video and still-picture decoder of the render libraries. The frame loader
// opens it on a stream of a CQorMediaSrc and drains every frame; still
// pictures (PNG, JPEG) decode from files or memory into a new frame of a
// chosen format and size.
#pragma once
#include <cstdint>

#include "media/VideoDecCore.h"

class CQorVideoDec : public CVideoDecCore {
 public:
  CQorVideoDec() = default;
  ~CQorVideoDec() override = default;

  // (name, codec id, pixel format, width, height) -> new frame the caller
  // frees, or null. The name is read whole through CIORead; codec id 0 picks
  // PNG when the name holds ".png" or ".Png", MJPEG otherwise.
  virtual AVFrame* DecodeFile(const char* name, int32_t codecId, int32_t pixFmt, int32_t width, int32_t height);
  // Sends the packet (null drains: the first null after packets starts the
  // drain, later nulls only collect) and receives one frame: the decoder's
  // own output frame, valid until the next call, or null. A frame without a
  // pts takes its best-effort timestamp.
  virtual AVFrame* Decode(AVPacket* packet);
  // Decodes one encoded still picture from memory (the bytes are copied into
  // a padded packet). Codec id 0 picks PNG when bytes 1 to 3 read "PNG",
  // MJPEG otherwise. YUVJ420P comes out labelled YUV420P. With a pixel format
  // other than -1 and the picture's, or a width or height above 0, the
  // picture is converted into a new frame of that format (the picture's own
  // when -1) and size (the picture's where 0 or less); otherwise a clone.
  // New frame the caller frees, or null.
  virtual AVFrame* DecodeMemory(const uint8_t* data, int32_t size, int32_t codecId, int32_t pixFmt, int32_t width,
                                int32_t height);
  // Opens on first use from a stream's codec context with one decoding
  // thread, sends the packet and receives one frame. New frame the caller
  // frees, or null.
  virtual AVFrame* DecodePacket(AVPacket* packet, AVCodecContext* streamCtx);
};
