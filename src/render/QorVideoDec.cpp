/*
 * Decodes video packets and single encoded pictures with libavcodec, on a decoder context held by
 * the base class. Decode sends to that context and receives into the shared m_pFrame. DecodeMemory
 * runs one packet through Decode, and then a drain call if needed, before it clones or converts
 * the result into a frame the caller owns. DecodeFile reads a whole file into DecodeMemory, and
 * DecodePacket opens the context from a stream when none is open.
 */
#include "render/QorVideoDec.h"

#include <cstring>

#include "core/BaseIO.h"
#include "render/QorResizeCC.h"

extern "C" {
#include <libavutil/imgutils.h>
}

AVFrame* CQorVideoDec::Decode(AVPacket* packet) {
  if (!m_pCodecCtx || !m_pFrame) return nullptr;
  m_pCodecCtx->skip_loop_filter = AVDISCARD_DEFAULT;
  m_pCodecCtx->skip_frame = AVDISCARD_DEFAULT;
  if (packet || m_pLastPacket) {
    int sent = avcodec_send_packet(m_pCodecCtx, packet);
    m_pLastPacket = packet;
    if (sent == AVERROR(EAGAIN) && packet) {
      // The decoder's output is full: hand out one frame to make room, then
      // give it the packet again so that none is lost.
      if (avcodec_receive_frame(m_pCodecCtx, m_pFrame) < 0) return nullptr;
      // The result of this resend is not checked: the frame already received is returned either
      // way.
      avcodec_send_packet(m_pCodecCtx, packet);
      if (m_pFrame->pts == AV_NOPTS_VALUE) m_pFrame->pts = m_pFrame->best_effort_timestamp;
      return m_pFrame;
    }
    if (sent < 0) return nullptr;
  }
  if (avcodec_receive_frame(m_pCodecCtx, m_pFrame) < 0) return nullptr;
  if (m_pFrame->pts == AV_NOPTS_VALUE) m_pFrame->pts = m_pFrame->best_effort_timestamp;
  return m_pFrame;
}

AVFrame* CQorVideoDec::DecodeMemory(const uint8_t* data, int32_t size, int32_t codecId, int32_t pixFmt, int32_t width,
                                    int32_t height) {
  if (!data || size <= 0) return nullptr;
  // Bytes 1 to 3 of a PNG signature read PNG; anything else, including input under 4 bytes, goes
  // to the MJPEG decoder.
  if (codecId == 0) codecId = (size >= 4 && memcmp(data + 1, "PNG", 3) == 0) ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
  if (OpenCodec(codecId) != 0) return nullptr;
  // Decoders read a little past the end of their input: the bytes go into a
  // packet with zeroed padding.
  AVPacket* pkt = av_packet_alloc();
  if (!pkt || av_new_packet(pkt, size) < 0) {
    av_packet_free(&pkt);
    return nullptr;
  }
  memcpy(pkt->data, data, (size_t)size);
  AVFrame* pic = Decode(pkt);
  // A decoder can hold a single picture back until it is drained, so a null call flushes it out.
  if (!pic) pic = Decode(nullptr);
  av_packet_free(&pkt);
  // Decode may have stored the address of the packet just freed; clearing it keeps a later null
  // call from counting that packet as a previous send.
  m_pLastPacket = nullptr;
  if (!pic || pic->width <= 0 || pic->height <= 0) return nullptr;
  // The label is changed in place on the decoder's own frame, so the clone or the conversion that
  // follows sees plain YUV420P.
  if (pic->format == AV_PIX_FMT_YUVJ420P) pic->format = AV_PIX_FMT_YUV420P;
  // Example: pixFmt -1 with width and height 0 returns a clone; width 640 alone converts to 640 by
  // the picture's height, in the picture's format.
  if ((pixFmt == -1 || pixFmt == pic->format) && width <= 0 && height <= 0) return av_frame_clone(pic);
  AVFrame* out = av_frame_alloc();
  if (!out) return nullptr;
  out->format = pixFmt == -1 ? pic->format : pixFmt;
  out->width = width > 0 ? width : pic->width;
  out->height = height > 0 ? height : pic->height;
  CQorResizeCC cc;
  if (av_frame_get_buffer(out, 32) < 0 || cc.Convert(pic, out) != 0) {
    av_frame_free(&out);
    return nullptr;
  }
  out->pts = pic->pts;
  return out;
}

AVFrame* CQorVideoDec::DecodeFile(const char* name, int32_t codecId, int32_t pixFmt, int32_t width, int32_t height) {
  if (!name) return nullptr;
  CIORead reader;
  char* bytes = nullptr;
  int32_t n = reader.Read(name, &bytes);
  if (n <= 0 || !bytes) return nullptr;
  if (codecId == 0) codecId = (strstr(name, ".png") || strstr(name, ".Png")) ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
  return DecodeMemory(reinterpret_cast<const uint8_t*>(bytes), n, codecId, pixFmt, width, height);
}

AVFrame* CQorVideoDec::DecodePacket(AVPacket* packet, AVCodecContext* streamCtx) {
  // The context is built once, from the first streamCtx given; later calls ignore streamCtx.
  if (!m_pCodecCtx) {
    if (!streamCtx) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(streamCtx->codec_id);
    if (!codec) return nullptr;
    Close();
    m_pCodecCtx = avcodec_alloc_context3(codec);
    AVCodecParameters* par = avcodec_parameters_alloc();
    bool ok = m_pCodecCtx && par && avcodec_parameters_from_context(par, streamCtx) >= 0 &&
              avcodec_parameters_to_context(m_pCodecCtx, par) >= 0;
    avcodec_parameters_free(&par);
    if (!ok || FinishOpen(codec, 1) != 0) {
      Close();
      return nullptr;
    }
  }
  // One frame is received per packet; any further frame from the same packet stays in the decoder
  // until the next call.
  if (avcodec_send_packet(m_pCodecCtx, packet) < 0) return nullptr;
  AVFrame* out = av_frame_alloc();
  if (!out) return nullptr;
  if (avcodec_receive_frame(m_pCodecCtx, out) < 0) {
    av_frame_free(&out);
    return nullptr;
  }
  if (out->pts == AV_NOPTS_VALUE) out->pts = out->best_effort_timestamp;
  return out;
}
