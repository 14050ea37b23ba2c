/*
 * Wraps one FFmpeg decoder. Either open call closes first, then builds a codec context, from a
 * codec id or by copying a stream context through codec parameters. FinishOpen sets threading,
 * opens the codec and allocates the output frame.
 */
#include "media/VideoDecCore.h"

#include "core/Result.h"

// In the destructor, the base Close runs whatever a derived class overrides.
CVideoDecCore::~CVideoDecCore() { CVideoDecCore::Close(); }

int32_t CVideoDecCore::FinishOpen(const AVCodec* codec, int32_t threads) {
  m_pCodecCtx->thread_count = threads;
  m_pCodecCtx->thread_type = FF_THREAD_FRAME;
  // When the open fails, the allocated context stays until the next Close.
  if (avcodec_open2(m_pCodecCtx, codec, nullptr) < 0) return qor::kErrFailed;
  m_pFrame = av_frame_alloc();
  return m_pFrame ? qor::kOk : qor::kErrFailed;
}

int32_t CVideoDecCore::OpenCodec(int32_t codecId) {
  Close();
  const AVCodec* codec = avcodec_find_decoder((AVCodecID)codecId);
  if (!codec) return qor::kErrFailed;
  m_pCodecCtx = avcodec_alloc_context3(codec);
  if (!m_pCodecCtx) return qor::kErrFailed;
  return FinishOpen(codec, 1);
}

int32_t CVideoDecCore::Open(AVCodecContext* streamCtx) {
  Close();
  if (!streamCtx) return qor::kErrArg;
  const AVCodec* codec = avcodec_find_decoder(streamCtx->codec_id);
  if (!codec) return qor::kErrFailed;
  m_pCodecPar = avcodec_parameters_alloc();
  if (!m_pCodecPar || avcodec_parameters_from_context(m_pCodecPar, streamCtx) < 0) return qor::kErrFailed;
  m_pCodecCtx = avcodec_alloc_context3(codec);
  if (!m_pCodecCtx || avcodec_parameters_to_context(m_pCodecCtx, m_pCodecPar) < 0) return qor::kErrFailed;
  // The packet time base is not part of AVCodecParameters, so it is copied separately.
  m_pCodecCtx->pkt_timebase = streamCtx->pkt_timebase;
  m_pLastPacket = nullptr;
  return FinishOpen(codec, 4);
}

int32_t CVideoDecCore::Close() {
  // The FFmpeg free calls null the pointers, so Close can run again or on a closed decoder.
  avcodec_free_context(&m_pCodecCtx);  // closes it first
  avcodec_parameters_free(&m_pCodecPar);
  av_frame_free(&m_pFrame);
  m_pLastPacket = nullptr;
  return qor::kOk;
}

void CVideoDecCore::Flush() {
  if (!m_pCodecCtx) return;
  m_pLastPacket = nullptr;
  avcodec_flush_buffers(m_pCodecCtx);
}
