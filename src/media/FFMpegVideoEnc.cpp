/*
 * Encodes one picture at a time with libavcodec. EncodeImage builds a codec context sized to the
 * picture, converts any picture not already in YUVJ420P into a temporary frame through
 * CFFMpegResizeCC, sends it and takes one packet back. The context is kept between calls and
 * rebuilt when the picture size changes or a send fails.
 */
#include "media/FFMpegVideoEnc.h"

#include <climits>

#include "core/FrameDraw.h"
#include "media/FFMpegResizeCC.h"
#include "core/Result.h"

CFFMpegVideoEnc::CFFMpegVideoEnc(CBaseInst* inst, CPacketReciver* sink) : CBaseVideoEnc(inst, sink) {
  SetName("CFFMpegVideoEnc");
}

CFFMpegVideoEnc::~CFFMpegVideoEnc() { Close(); }

int32_t CFFMpegVideoEnc::Open(int32_t codecId, int32_t width, int32_t height) {
  return CBaseVideoEnc::Open(codecId, width, height);
}

int32_t CFFMpegVideoEnc::EncodeImage(AVFrame* frame, int32_t codecId, AVPacket** packet) {
  if (!frame || !packet) return qor::kErrArg;
  *packet = nullptr;
  // The open context cannot take a picture of another size, so it is freed here and rebuilt just
  // below.
  if (m_pCodecCtx && (m_pCodecCtx->width != frame->width || m_pCodecCtx->height != frame->height))
    avcodec_free_context(&m_pCodecCtx);
  if (!m_pCodecCtx) {
    const AVCodec* codec = avcodec_find_encoder((AVCodecID)codecId);
    if (!codec) return qor::kErrFailed;
    m_pCodecCtx = avcodec_alloc_context3(codec);
    if (!m_pCodecCtx) return qor::kErrFailed;
    // Picture sizes of any value: the rate is computed in 64 bits.
    int64_t rate = (int64_t)frame->width * frame->height * 8;
    bool still = codecId == AV_CODEC_ID_MJPEG || codecId == AV_CODEC_ID_JPEG2000;
    m_pCodecCtx->bit_rate = rate;
    m_pCodecCtx->rc_min_rate = rate;
    m_pCodecCtx->width = frame->width;
    m_pCodecCtx->height = frame->height;
    m_pCodecCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    m_pCodecCtx->time_base = AVRational{1, 25};
    m_pCodecCtx->gop_size = still ? 1 : 5;
    if (still) {
      m_pCodecCtx->global_quality = 10000;
      m_pCodecCtx->me_subpel_quality = 1;
      // bit_rate_tolerance is an int, so the 64-bit rate is clamped to INT_MAX here.
      m_pCodecCtx->bit_rate_tolerance = rate > INT_MAX ? INT_MAX : (int)rate;
    }
    m_pCodecCtx->max_b_frames = 0;
    m_pCodecCtx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    if (avcodec_open2(m_pCodecCtx, codec, nullptr) < 0) {
      avcodec_free_context(&m_pCodecCtx);
      return qor::kErrFailed;
    }
  }
  // A picture without a time (-1) takes the encoder's own counter, which then steps by 40.
  if (frame->pts == -1) {
    frame->pts = m_llNextPts;
    m_llNextPts += 40;
  }
  int r;
  if (frame->format == AV_PIX_FMT_YUVJ420P) {
    r = avcodec_send_frame(m_pCodecCtx, frame);
  } else {
    AVFrame* conv = FrameCreate(frame->width, frame->height, AV_PIX_FMT_YUVJ420P, 32);
    if (!conv) {
      r = AVERROR(ENOMEM);
    } else {
      CFFMpegResizeCC resize(nullptr);
      // A picture the converter refuses is not encoded from unset memory.
      if (resize.Convert(frame, conv) != 0) {
        r = AVERROR(EINVAL);
      } else {
        conv->pts = frame->pts;
        r = avcodec_send_frame(m_pCodecCtx, conv);
      }
      av_frame_free(&conv);
    }
  }
  // A failed conversion or send drops the context, so the next call opens a fresh one.
  if (r < 0) {
    avcodec_free_context(&m_pCodecCtx);
    return qor::kErrFailed;
  }
  *packet = av_packet_alloc();
  if (!*packet) return qor::kErrFailed;
  // Only the first packet is received. On failure *packet still holds the allocated, empty packet.
  return avcodec_receive_packet(m_pCodecCtx, *packet) < 0 ? qor::kErrFailed : 0;
}
